/*
 * Drives the chat view by mouse, keys, context menu and accessible interface, and checks which
 * text ends up selected or copied. The tests add messages, call settle() so that the rectangles
 * are final, and then turn element, line and offset into viewport points with inText() and
 * pastLineEnd(). Copies are read back from the clipboard, which SetUp() fills with a known text.
 * Expected strings are the text as shown, without Markdown signs, except where the stored message
 * itself is copied.
 */
#include "ViewFixture.h"
#include "chatview/MarkdownDocument.h"

#include <QAccessible>
#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QStyleHints>
#include <QTest>
#include <memory>

namespace {

// Matches the exact label among the menu's own actions, not those of submenus; null if there is
// none.
QAction* actionNamed(QMenu& menu, const QString& text) {
    for (QAction* a : menu.actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

} // namespace

class SelectionTest : public ViewFixture {
protected:
    // The base class goes first, since the panel used next is its work. Emptying the panel lets
    // the tests count elements from 0, and the clipboard's text tells a copy that did nothing from
    // one that worked.
    void SetUp() override {
        ViewFixture::SetUp();
        panel().clear();
        QGuiApplication::clipboard()->setText(QStringLiteral("прежнее"));
    }
    void settle() {
        page->ScrollToEnd();
        // A failed ASSERT leaves this method but not the test that called it.
        ASSERT_TRUE(settled());
        view().viewport()->repaint();
    }
    // A point inside an element's text: `x` from the text's left, on the line of `line`.
    QPoint inText(int index, int x, int line = 0) {
        const int lineHeight = QFontMetrics(view().font()).height();
        const QRect r = view().viewportRect(index);
        return r.topLeft() + QPoint(10 + x, 10 + lineHeight / 2 + line * lineHeight);
    }
    // Lies 30 pixels outside the element's right edge, at the height of the line, so a drag that
    // ends here takes the line to its end whatever its width.
    QPoint pastLineEnd(int index, int line = 0) {
        return QPoint(view().viewportRect(index).right() + 30, inText(index, 0, line).y());
    }
    void drag(QPoint from, QPoint to, Qt::KeyboardModifiers mods = {}) {
        QWidget* vp = view().viewport();
        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50); // not a double click
        QTest::mousePress(vp, Qt::LeftButton, mods, from);
        // A move names no button as its cause but has the left one among those held down, and that
        // is what makes it a drag.
        QMouseEvent move(QEvent::MouseMove, QPointF(to), vp->mapToGlobal(QPointF(to)), Qt::NoButton,
                         Qt::LeftButton, mods);
        QCoreApplication::sendEvent(vp, &move);
        QTest::mouseRelease(vp, Qt::LeftButton, mods, to);
    }
    QString copied() {
        QTest::keyClick(&view(), Qt::Key_C, Qt::ControlModifier);
        return QGuiApplication::clipboard()->text();
    }
    QString clickAndCopy(int clicks, QPoint at) {
        QWidget* vp = view().viewport();
        // Clicks far apart in time stay single ones.
        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
        // These clicks follow each other at once and at one point, so two make a double click and
        // three a triple one.
        for (int i = 0; i < clicks; ++i)
            QTest::mouseClick(vp, Qt::LeftButton, {}, at);
        return copied();
    }
};

TEST_F(SelectionTest, DragsClicksAndSelectAllCopyThePlainTextAsShown) {
    page->AddOnlyToView(Speaker::User, QStringLiteral("первая строка\nвторая строка"));
    page->AddOnlyToView(Speaker::Model, QStringLiteral("**Жирный** ответ\nи ещё строка"));
    page->AddOnlyToView(Speaker::System, QStringLiteral("слово другое\nабзац два"));
    settle();
    // The second element must be a document for the drag across three bubbles to pass through both
    // kinds of text.
    ASSERT_NE(view().markdownDocument(1), nullptr);

    // Within one bubble: its first line.
    drag(inText(0, -4), pastLineEnd(0));
    EXPECT_EQ(copied(), QStringLiteral("первая строка"));

    // Across three bubbles, a Markdown answer in the middle, separated by blank lines.
    drag(inText(0, -4), pastLineEnd(2, 1));
    EXPECT_EQ(copied(), QStringLiteral("первая строка\nвторая строка\n\nЖирный ответ\nи ещё строка\n\n"
                                       "слово другое\nабзац два"));

    // Double click: a word; triple click: the paragraph.
    EXPECT_EQ(clickAndCopy(2, inText(2, 8)), QStringLiteral("слово"));
    // The paragraph ends at the line feed: the line above it in the same message is not taken.
    EXPECT_EQ(clickAndCopy(3, inText(2, 8, 1)), QStringLiteral("абзац два"));
    EXPECT_EQ(clickAndCopy(2, inText(1, 8)), QStringLiteral("Жирный"));

    // Shift+click extends the selection from where it was started.
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
    QTest::mouseClick(view().viewport(), Qt::LeftButton, {}, inText(1, -4, 1));
    QTest::mouseClick(view().viewport(), Qt::LeftButton, Qt::ShiftModifier, pastLineEnd(2));
    EXPECT_EQ(copied(), QStringLiteral("и ещё строка\n\nслово другое"));

    // Ctrl+A with the focus in the conversation, label lines included; it survives a scroll.
    page->AddMessage(Speaker::User, QStringLiteral("вопрос"));
    settle();
    view().setFocus();
    QTest::keyClick(&view(), Qt::Key_A, Qt::ControlModifier);
    view().changeView(0);
    // The last message came through AddMessage(), which puts a label line above it, and the label
    // is part of the text like any other element. AddOnlyToView() gave the others none.
    const QString all = QStringLiteral("первая строка\nвторая строка\n\nЖирный ответ\nи ещё строка\n\n"
                                       "слово другое\nабзац два\n\nВы\nвопрос");
    EXPECT_EQ(copied(), all);
    view().resize(view().width() - 120, view().height()); // measured again at a new width
    ASSERT_TRUE(settled());
    // The new width moves the lines, but the selection must still cover the same text.
    EXPECT_EQ(view().selectedText(), all);
}

TEST_F(SelectionTest, TheContextMenuCopiesTheStoredMessageAndSwitchesTheLookForGood) {
    const QString source = QStringLiteral("## План\n\n1. **раз**\n2. `два`");
    page->AddMessage(Speaker::Model, source);
    settle();
    const int answer = panel().count() - 1;
    ASSERT_NE(view().markdownDocument(answer), nullptr);

    // The menu also has the view as its parent. Holding it here lets it be replaced by a new one
    // and deleted before the page is.
    std::unique_ptr<QMenu> menu(view().makeContextMenu(answer));
    ASSERT_NE(actionNamed(*menu, QStringLiteral("Копировать")), nullptr);
    EXPECT_FALSE(actionNamed(*menu, QStringLiteral("Копировать"))->isEnabled()); // nothing selected
    actionNamed(*menu, QStringLiteral("Копировать сообщение"))->trigger();
    // The whole source is copied with its Markdown signs, though nothing is selected; the other
    // copy action gives the text as shown.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), source);

    actionNamed(*menu, QStringLiteral("Выделить всё"))->trigger();
    menu.reset(view().makeContextMenu(answer));
    ASSERT_TRUE(actionNamed(*menu, QStringLiteral("Копировать"))->isEnabled());
    actionNamed(*menu, QStringLiteral("Копировать"))->trigger();
    // The hashes, asterisks and backquotes are missing, and so are the list's numbers, which are
    // drawn beside the items and are no part of their text.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Quillet\nПлан\nраз\nдва"));

    QAction* look = actionNamed(*menu, QStringLiteral("Оформление Markdown"));
    ASSERT_NE(look, nullptr);
    ASSERT_TRUE(look->isCheckable());
    EXPECT_TRUE(look->isChecked());
    look->trigger();
    EXPECT_EQ(view().markdownDocument(answer), nullptr);
    // The file is read while the page is still alive, so the choice has to be on disk right after
    // the action, not just at exit.
    QFile ini(ctx.settingsFile);
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_TRUE(ini.readAll().contains("[General]\nRenderMarkdown=false")) << ctx.settingsFile.toStdString();

    // The choice is read at start-up.
    menu.reset(); // before the view that is its parent
    page.reset();
    makePage();
    EXPECT_FALSE(view().renderMarkdown());
    // With -1 the menu belongs to no message, so there is none to copy, while the switch of the
    // look is still offered.
    menu.reset(view().makeContextMenu(-1));
    EXPECT_FALSE(actionNamed(*menu, QStringLiteral("Оформление Markdown"))->isChecked());
    EXPECT_FALSE(actionNamed(*menu, QStringLiteral("Копировать сообщение"))->isEnabled());
}

TEST_F(SelectionTest, UpAndDownMoveBetweenMessagesThatExposeTheirTextAndSelection) {
    page->AddMessage(Speaker::User, QStringLiteral("вопрос"));
    page->AddMessage(Speaker::Model, QStringLiteral("**ответ** здесь\nвторая"));
    page->AddError(QStringLiteral("сбой"));
    settle();
    // The labels are at 0, 2 and 4 and the bubbles at 1, 3 and 5, which gives the numbers used
    // below.
    ASSERT_EQ(panel().count(), 6); // three label lines, three bubbles
    view().setFocus();
    struct Step {
        Qt::Key key;
        int focused;
    };
    // The first Up goes to the last bubble, the next ones skip the labels, and at the first bubble
    // Up stays where it is.
    for (const Step& s : {Step{Qt::Key_Up, 5}, Step{Qt::Key_Up, 3}, Step{Qt::Key_Up, 1}, Step{Qt::Key_Up, 1},
                          Step{Qt::Key_Down, 3}}) {
        QTest::keyClick(&view(), s.key);
        EXPECT_EQ(view().focusedIndex(), s.focused);
    }

    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&view());
    ASSERT_NE(list, nullptr);
    QAccessibleTextInterface* answer = list->child(3)->textInterface();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->text(0, answer->characterCount()), QStringLiteral("ответ здесь\nвторая"));
    EXPECT_EQ(answer->selectionCount(), 0);
    QTest::keyClick(&view(), Qt::Key_A, Qt::ControlModifier);
    int from = -1, to = -1;
    answer->selection(0, &from, &to);
    EXPECT_EQ(answer->selectionCount(), 1);
    // The selection covers the whole conversation, but each element reports its own part, from 0
    // to its length.
    EXPECT_EQ(QPair(from, to), QPair(0, answer->characterCount()));
    // A selection set through the interface is the view's selection.
    answer->setSelection(0, 0, 5);
    // Offsets count the shown text: 0 to 5 is the bold word without its asterisks.
    EXPECT_EQ(view().selectedText(), QStringLiteral("ответ"));
    // The new selection replaces the one made by Ctrl+A, so the first message has no part in it
    // any more.
    EXPECT_EQ(list->child(1)->textInterface()->selectionCount(), 0);
}
