#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QStyleHints>
#include <QTest>
#include <gtest/gtest.h>

#include "PageFixture.h"
#include "RealInput.h"
#include "platform/ConversationView.h"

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
        ASSERT_TRUE(waitUntil([&] { return !view().isAnimating() && view().staleCount() == 0; }));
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
