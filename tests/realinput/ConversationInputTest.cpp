#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMenu>
#include <QStyleHints>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

#include "AccessibilityEvents.h"
#include "PageFixture.h"
#include "RealInput.h"
#include "chatview/ConversationView.h"
#include "view/ViewElements.h"

// The conversation driven by clicks and keys that the X server itself makes, as a person's.
class ConversationInput : public PageFixture {
protected:
    void SetUp() override {
        PageFixture::SetUp();
        makePage();
        ASSERT_TRUE(RealInput::showAndActivate(page.get()));
        page->ChatPanel->clear();
    }
    ConversationView& view() const { return *page->ChatScroll; }

    void settle() {
        page->ScrollToEnd();
        ASSERT_TRUE(waitUntil(
            [&] { return !view().isAnimating() && view().staleCount() == 0 && !view().isPlacePending(); }));
        view().viewport()->repaint();
        ASSERT_TRUE(RealInput::sync());
    }
    // A point inside an element's text: `x` from the text's left, on the given line.
    QPoint inText(int index, int x, int line = 0) {
        const int lineHeight = QFontMetrics(view().font()).height();
        const QRect r = view().viewportRect(index);
        return r.topLeft() + QPoint(10 + x, 10 + lineHeight / 2 + line * lineHeight);
    }
    // Clicks far apart in time stay single ones: waits out the double-click time first.
    QString clickAndSelect(int clicks, QPoint at) {
        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 100);
        RealInput::click(view().viewport(), at, clicks, 60);
        EXPECT_TRUE(RealInput::sync());
        return view().selectedText();
    }
};

TEST_F(ConversationInput, DoubleAndTripleClicksSelectAWordAndAParagraph) {
    page->AddOnlyToView(Speaker::User, QStringLiteral("слово другое\nабзац два"));
    page->AddOnlyToView(Speaker::Model, QStringLiteral("**Жирный** ответ\nи ещё строка"));
    settle();
    ASSERT_NE(view().markdownDocument(1), nullptr);

    struct Case {
        int index, line, clicks;
        QString selected;
    };
    const Case cases[] = {
        {0, 0, 2, QStringLiteral("слово")},
        {0, 1, 3, QStringLiteral("абзац два")},
        {1, 0, 2, QStringLiteral("Жирный")},
        {1, 1, 3, QStringLiteral("и ещё строка")},
        {0, 0, 1, QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(clickAndSelect(c.clicks, inText(c.index, 8, c.line)), c.selected)
            << c.clicks << " clicks on line " << c.line << " of element " << c.index;
}

// A line that acts when clicked («Остановить» before «Повторить» in its place) acts once for a
// double click: its second press is no second action.
TEST_F(ConversationInput, ADoubleClickOnAnActionLineActsOnce) {
    int acted = 0;
    page->ChatPanel->append(ViewElements::actionLine(QStringLiteral("Остановить"), [&] { ++acted; }));
    settle();
    const int line = page->ChatPanel->count() - 1;
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 100);
    RealInput::click(view().viewport(), view().viewportRect(line).center(), 2, 60);
    ASSERT_TRUE(RealInput::sync());
    EXPECT_EQ(acted, 1);
}

namespace {

// The popup menu found by walking the accessibility tree down from the application, as a
// screen reader's bridge walks it; null when it is not in the tree.
QAccessibleInterface* menuInTree(QAccessibleInterface* node, int depth = 0) {
    if (!node || depth > 12)
        return nullptr;
    if (node->role() == QAccessible::PopupMenu)
        return node;
    if (node->role() == QAccessible::List) // the conversation's messages hold no menus
        return nullptr;
    for (int i = 0; i < node->childCount(); ++i)
        if (QAccessibleInterface* found = menuInTree(node->child(i), depth + 1))
            return found;
    return nullptr;
}

QAccessibleInterface* itemNamed(QAccessibleInterface* menu, const QString& name) {
    for (int i = 0; i < menu->childCount(); ++i)
        if (menu->child(i)->text(QAccessible::Name) == name)
            return menu->child(i);
    return nullptr;
}

} // namespace

TEST_F(ConversationInput, TheKeyboardsContextMenuOpensAtTheClickedOrFocusedMessageAndActsOnIt) {
    AccessibilityEvents reader; // the accessibility layer on, as a screen reader has it
    for (int i = 0; i < 12; ++i)
        page->AddMessage(Speaker::User, QStringLiteral("вопрос %1").arg(i));
    page->AddMessage(Speaker::Model, QStringLiteral("ответ **первый**"));
    page->AddMessage(Speaker::User, QStringLiteral("вопрос последний"));
    settle();
    const int answer = page->ChatPanel->count() - 3;
    const int last = page->ChatPanel->count() - 1;
    const int answerLabel = answer - 1;
    const QString answerText = QStringLiteral("ответ **первый**");
    struct Case {
        const char* name;
        std::function<void()> act; // puts the message in hand
        const char* key;
        Qt::KeyboardModifiers modifiers;
        int message;
        QString copied;
    };
    const std::vector<Case> cases = {
        {"a click, then Shift+F10", [&] { RealInput::click(view().viewport(), inText(answer, 8)); }, "F10",
         Qt::ShiftModifier, answer, answerText},
        {"a click, then the Menu key",
         [&] { RealInput::click(view().viewport(), inText(last, 8)); },
         "Menu",
         {},
         last,
         QStringLiteral("вопрос последний")},
        {"a click on a label line acts on its message",
         [&] { RealInput::click(view().viewport(), view().viewportRect(answerLabel).center()); }, "F10",
         Qt::ShiftModifier, answer, answerText},
        {"a click, Up, then the Menu key",
         [&] {
             RealInput::click(view().viewport(), inText(last, 8));
             RealInput::key("Up");
         },
         "Menu",
         {},
         answer,
         answerText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 100); // single clicks
        c.act();
        ASSERT_TRUE(RealInput::sync());
        RealInput::key(c.key, c.modifiers);
        ASSERT_TRUE(RealInput::sync());
        ASSERT_TRUE(waitUntil([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }));
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_TRUE(RealInput::sync());

        // A screen reader finds it from the application down, and its items with their state.
        QAccessibleInterface* tree = menuInTree(QAccessible::queryAccessibleInterface(qApp));
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(tree->object(), menu);
        EXPECT_GE(tree->parent()->indexOfChild(tree), 0);
        QAccessibleInterface* copyMessage = itemNamed(tree, QStringLiteral("Копировать сообщение"));
        ASSERT_NE(copyMessage, nullptr);
        EXPECT_FALSE(copyMessage->state().disabled);

        // At the message it acts on.
        const QRect r = view().viewportRect(c.message);
        const QRect box(view().viewport()->mapToGlobal(r.topLeft()), r.size());
        EXPECT_TRUE(box.contains(menu->geometry().topLeft()))
            << "menu at " << menu->geometry().x() << "," << menu->geometry().y() << ", message at " << box.x()
            << "," << box.y() << " " << box.width() << "x" << box.height();

        // Chosen from the keyboard: it copies that message as stored.
        QGuiApplication::clipboard()->setText(QStringLiteral("до"));
        for (int step = 0; step < 6 && !(menu->activeAction() && menu->activeAction()->text() ==
                                                                     QStringLiteral("Копировать сообщение"));
             ++step) {
            RealInput::key("Down");
            ASSERT_TRUE(RealInput::sync());
        }
        RealInput::key("Return");
        ASSERT_TRUE(RealInput::sync());
        ASSERT_TRUE(waitUntil([] { return QApplication::activePopupWidget() == nullptr; }));
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.copied);
    }
}
