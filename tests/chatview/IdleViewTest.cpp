#include "TestSupport.h"
#include "chatview/ConversationPanel.h"
#include "chatview/ConversationView.h"
#include "chatview/ElementPainter.h"

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

ElementPtr bubble(int i) {
    auto e = std::make_shared<Element>();
    e->kind = Element::Kind::Border;
    e->textBlock.text =
        QStringLiteral("Сообщение %1: ").arg(i) + QStringLiteral("слово ").repeated(5 + (i * 37) % 90);
    if (i % 7 == 0)
        e->textBlock.text += QStringLiteral("\n\nвторой абзац\nи строка");
    e->textBlock.wrap = true;
    e->padding = {10, 10, 10, 10};
    e->margin = {0, 6, 0, 0};
    e->cornerRadius = 10;
    e->background = 0xFF303030;
    e->align = i % 2 ? HAlign::Right : HAlign::Left;
    e->maxWidth = 700;
    return e;
}

// Counts the paints of a widget and of everything inside it.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* w) : m_root(w) { qApp->installEventFilter(this); }
    ~PaintCounter() override { qApp->removeEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject* o, QEvent* event) override {
        if (event->type() == QEvent::Paint && o->isWidgetType() &&
            (o == m_root || m_root->isAncestorOf(static_cast<QWidget*>(o))))
            ++paints;
        return false;
    }

private:
    QWidget* m_root;
};

class IdleViewTest : public ::testing::Test {
protected:
    ConversationPanel panel;
    ConversationView view;

    void SetUp() override {
        view.setPanel(&panel);
        view.resize(800, 600);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    // A chat opened as the page opens one: elements made only when asked for.
    void open(int n) {
        panel.assign(
            n, [](int i) { return bubble(i); },
            [](int i) { return ElementPainter::statsOf(bubble(i)->textBlock.text); });
        view.updateLayout();
        view.changeView(view.scrollableHeight());
    }
    bool measuringEnded() {
        return waitUntil([&] { return !view.isMeasuringInBackground() && !view.isPlacePending(); }, 60000);
    }
};

} // namespace

// Measuring in the background changes only guesses away from what is shown: the screen stays
// as it is, so nothing is painted for it, and once it is done nothing is painted at all.
TEST_F(IdleViewTest, ALongChatOpenedIsPaintedOnlyWhileSomethingShownChanges) {
    PaintCounter window(&view);
    open(30000);
    ASSERT_TRUE(waitUntil([&] { return window.paints > 0; }));
    const int firstFrame = window.paints;
    ASSERT_TRUE(view.isMeasuringInBackground());
    ASSERT_TRUE(measuringEnded());
    // The first frame may find the end's heights off their guesses once and be painted again.
    EXPECT_LE(window.paints - firstFrame, 4);
    const int measured = window.paints;
    QTest::qWait(2000);
    EXPECT_EQ(window.paints, measured);
}

// What the scroll bar skips must never leave it stale: after a jump into guessed heights, while
// measuring moves the handle and once it ends, the bar on screen is what a fresh paint draws.
TEST_F(IdleViewTest, TheScrollBarOnScreenFollowsItsHandle) {
    open(30000);
    ASSERT_TRUE(measuringEnded());
    QScrollBar* sb = view.verticalScrollBar();
    QScreen* screen = view.windowHandle()->screen();
    const auto onScreen = [&] {
        const QPoint at = sb->mapTo(&view, QPoint(0, 0));
        return screen->grabWindow(view.winId(), at.x(), at.y(), sb->width(), sb->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    // A bar of its own at the same values: a grab of the view's bar would paint it anew.
    QScrollBar reference(Qt::Vertical);
    reference.resize(sb->size());
    const auto fresh = [&] {
        reference.setRange(sb->minimum(), sb->maximum());
        reference.setPageStep(sb->pageStep());
        reference.setValue(sb->value());
        return reference.grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    // At the end the handle stays on the end's pixels, whatever the style's rounding of a
    // grown range would draw; elsewhere it is where the value puts it.
    const QImage atEnd = onScreen();
    for (const double at : {0.5, 0.1, 0.0}) {
        SCOPED_TRACE(at);
        view.changeView(at * view.scrollableHeight());
        ASSERT_TRUE(measuringEnded());
        // A paint the bar put off to the next frame comes within it.
        EXPECT_TRUE(waitUntil([&] { return onScreen() == fresh(); }));
        EXPECT_NE(onScreen(), atEnd);
    }
}

// Elements put in or taken out above what is shown keep the view's place: the screen shows the
// same, so the conversation is not painted again, however often it happens.
TEST_F(IdleViewTest, ChangesAboveTheViewThatKeepItsPlaceAreNotPainted) {
    for (int i = 0; i < 400; ++i)
        panel.append(bubble(i));
    view.updateLayout();
    view.changeView(view.scrollableHeight() / 2);
    ASSERT_TRUE(measuringEnded());
    PaintCounter viewport(view.viewport());
    const QImage before = view.viewport()->grab().toImage();
    const int painted = viewport.paints;
    for (int i = 0; i < 10; ++i) {
        panel.insert(0, {bubble(1000 + i)});
        ASSERT_TRUE(measuringEnded());
        ASSERT_TRUE(panel.remove(panel.at(3)));
        ASSERT_TRUE(measuringEnded());
    }
    QTest::qWait(50);
    EXPECT_EQ(viewport.paints - painted, 0);
    EXPECT_EQ(view.viewport()->grab().toImage(), before);
    // A change among the shown elements is painted.
    const int shown = view.elementAt(QPoint(view.viewport()->width() / 2, view.viewport()->height() / 2));
    ASSERT_GE(shown, 0);
    panel.insert(shown, {bubble(2000)});
    EXPECT_TRUE(waitUntil([&] { return viewport.paints > painted; }));
}
