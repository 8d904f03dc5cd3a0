/*
 * Opens the real window, changes it, closes it and opens it again on the same settings file, to
 * check what a start brings back and how the split view's pane behaves in wide and narrow windows.
 * launch() fills app, and shown() and split() look up the current window through it, so they
 * follow a restart while a Frame reference from before closeForReal() is dead. Layout follows a
 * resize with a delay, so sizes are mostly polled with waitUntil.
 */
#include "app/WindowMemory.h"
#include "PageFixture.h"
#include "app/App.h"
#include "chatview/ConversationView.h"
#include "platform/SplitView.h"

#include <QGuiApplication>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTest>

// The window of a real launch (App, Frame and page) on the fixture's settings file: a second
// launch after the first one's window closed for real is the next start of the program.
class WindowMemoryTest : public PageFixture {
protected:
    std::unique_ptr<App> app;

    Frame& launch() {
        // The new App is built before the old one would be destroyed, so closeForReal() has to
        // come first or two would live at once.
        app = std::make_unique<App>(ctx);
        app->OnLaunched({false, QString()});
        Frame* frame = app->rootFrame();
        // EXPECT, not ASSERT, because the function returns a value. The page counts as ready once
        // a chat is current, which comes after the window is shown.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(frame));
        EXPECT_TRUE(waitUntil([&] { return shown().Current() != nullptr; }));
        return *frame;
    }
    // Needs a live app whose content is a MainPage; the cast is not checked.
    MainPage& shown() const { return *qobject_cast<MainPage*>(app->rootFrame()->Content()); }
    SplitView& split() const { return *shown().Split; }
    void closeForReal() {
        Frame* frame = app->rootFrame();
        frame->close();
        // close() can return while the window is still up, so the App is destroyed only after the
        // window has gone. If it stays, the ASSERT returns early and the fixture's destructor ends
        // the App.
        ASSERT_TRUE(waitUntil([&] { return !frame->isVisible(); })) << "the window stayed open";
        app.reset();
    }
    // The pane's and the conversation's places in the split view.
    QRect paneRect() const { return split().pane()->geometry(); }
    // Mapped into the split view's coordinates, since the view's own geometry() is relative to its
    // direct parent and could not be compared with the pane's.
    QRect conversationRect() const {
        const QWidget* view = shown().ChatScroll;
        return QRect(view->mapTo(&split(), QPoint(0, 0)), view->size());
    }

    ~WindowMemoryTest() override { app.reset(); }
};

// The second case starts from the settings the first one left, so each value has to be
// overwritten, not just written once.
TEST_F(WindowMemoryTest, SizePlaceAndPaneComeBackAtTheNextStart) {
    struct Case {
        const char* name;
        QRect geometry;
        bool paneOpen;
        int paneWidth;
    } cases[] = {
        {"pane closed", QRect(30, 40, 700, 500), false, 330},
        {"pane open, wider", QRect(10, 20, 760, 540), true, 220},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame& frame = launch();
        frame.setGeometry(c.geometry);
        split().setOpenPaneLength(c.paneWidth);
        split().setIsPaneOpen(c.paneOpen);
        ASSERT_TRUE(waitUntil([&] { return frame.geometry() == c.geometry; }));
        closeForReal();

        Frame& again = launch();
        EXPECT_EQ(again.geometry(), c.geometry);
        EXPECT_EQ(split().IsPaneOpen(), c.paneOpen);
        EXPECT_EQ(split().pane()->isVisible(), c.paneOpen);
        EXPECT_EQ(split().openPaneLength(), c.paneWidth);
        // A closed pane shows no width. Opening it proves that the saved 330 is really used, not
        // just reported.
        split().setIsPaneOpen(true);
        EXPECT_TRUE(waitUntil([&] { return split().pane()->width() == c.paneWidth; }))
            << split().pane()->width();
        closeForReal();
    }
}

TEST_F(WindowMemoryTest, AMaximisedWindowStartsMaximised) {
    Frame& frame = launch();
    frame.showMaximized();
    ASSERT_TRUE(waitUntil([&] { return frame.isMaximized(); }));
    closeForReal();
    Frame& again = launch();
    EXPECT_TRUE(again.isMaximized());
    closeForReal();
}

TEST_F(WindowMemoryTest, AFirstStartKeepsTheDefaultsAndWritesTheWindowOnlyAtTheClose) {
    Frame& frame = launch();
    EXPECT_EQ(frame.size(), QSize(960, 680));
    EXPECT_TRUE(split().IsPaneOpen());
    EXPECT_EQ(split().openPaneLength(), SplitView::DefaultPaneLength);
    // Looked up before the close as well, so a window written at the start or while running would
    // be caught.
    EXPECT_FALSE(
        QSettings(ctx.settingsFile, QSettings::IniFormat).contains(QStringLiteral("Window/Geometry")));
    closeForReal();
    EXPECT_TRUE(
        QSettings(ctx.settingsFile, QSettings::IniFormat).contains(QStringLiteral("Window/Geometry")));
}

TEST_F(WindowMemoryTest, AWindowLeftOffEveryScreenComesBackOnOne) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        const char* name;
        QPoint offset;
    } cases[] = {{"far right and down", {50000, 40000}}, {"far left and up", {-50000, -40000}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A screen that was there when the window closed: the saved place lies off this one.
        QWidget window;
        window.setGeometry(QRect(screen.topLeft() + c.offset, QSize(400, 300)));
        QSettings(ctx.settingsFile, QSettings::IniFormat)
            .setValue(QStringLiteral("Window/Geometry"), window.saveGeometry());

        Frame& frame = launch();
        // Part of the window may hang over the edge; a piece of 120 by 32 on the screen is enough.
        // Rectangles that do not meet give an empty one, which fails both checks.
        const QRect shared = frame.frameGeometry().intersected(screen);
        EXPECT_GE(shared.width(), 120) << frame.frameGeometry().x();
        EXPECT_GE(shared.height(), 32) << frame.frameGeometry().y();
        closeForReal();
    }
}

// Below the width the pane closes by itself, lies over the conversation when asked for, and
// goes away with a click beside it or Escape; wide again, it is back beside the conversation.
TEST_F(WindowMemoryTest, ANarrowWindowLaysThePaneOverTheConversation) {
    Frame& frame = launch();
    frame.resize(760, 500);
    ASSERT_TRUE(waitUntil([&] { return split().width() == 760; }));
    EXPECT_TRUE(split().IsPaneOpen());
    // QRect::right() is the last column inside: a pane at 0 with width 260 ends at 259, and a
    // conversation from 260 on passes.
    EXPECT_LE(paneRect().right(), conversationRect().left());

    frame.resize(520, 500);
    ASSERT_TRUE(waitUntil([&] { return split().isCompact(); }));
    EXPECT_FALSE(split().IsPaneOpen());
    EXPECT_FALSE(split().pane()->isVisible());
    // More than 480 of the 520 pixels: the conversation has taken over the pane's room. The same
    // bound after the pane opens shows that it covers the conversation and does not push it.
    EXPECT_TRUE(waitUntil([&] { return conversationRect().width() > 480; })) << conversationRect().width();

    QTest::mouseClick(shown().ChatsBtn, Qt::LeftButton);
    EXPECT_TRUE(split().IsPaneOpen());
    EXPECT_TRUE(split().pane()->isVisible());
    EXPECT_TRUE(paneRect().intersects(conversationRect())) << "the pane lies over the conversation";
    EXPECT_GT(conversationRect().width(), 480) << "the conversation keeps its width";
    const QRect button(shown().ChatsBtn->mapTo(&split(), QPoint(0, 0)), shown().ChatsBtn->size());
    EXPECT_FALSE(paneRect().intersects(button)) << "the pane button stays uncovered";

    // A click beside it closes it; the pane button opens it again, and closes it itself.
    QTest::mouseClick(shown().ChatScroll->viewport(), Qt::LeftButton, {}, QPoint(400, 100));
    EXPECT_FALSE(split().IsPaneOpen());
    QTest::mouseClick(shown().ChatsBtn, Qt::LeftButton);
    EXPECT_TRUE(split().IsPaneOpen());
    QTest::mouseClick(shown().ChatsBtn, Qt::LeftButton);
    EXPECT_FALSE(split().IsPaneOpen());
    // Escape closes it; a click inside it keeps it.
    QTest::mouseClick(shown().ChatsBtn, Qt::LeftButton);
    QTest::mouseClick(shown().ChatsList->viewport(), Qt::LeftButton, {}, QPoint(5, 200));
    EXPECT_TRUE(split().IsPaneOpen());
    // Sent to the input box, so Escape has to work while the keyboard is outside the pane.
    QTest::keyClick(shown().InputBox, Qt::Key_Escape);
    EXPECT_FALSE(split().IsPaneOpen());

    // Wide again: open beside the conversation, as it was in the wide window.
    frame.resize(900, 500);
    ASSERT_TRUE(waitUntil([&] { return !split().isCompact() && split().pane()->isVisible(); }));
    // Escape closed it in the narrow window, yet it is open here: closing the pane while narrow
    // does not change the choice made while wide.
    EXPECT_TRUE(split().IsPaneOpen());
    EXPECT_TRUE(waitUntil([&] { return paneRect().right() < conversationRect().left(); }))
        << paneRect().right() << " " << conversationRect().left();

    // Closed in the wide window, it stays closed through a narrow spell, and at the next start.
    split().setIsPaneOpen(false);
    frame.resize(520, 500);
    ASSERT_TRUE(waitUntil([&] { return split().isCompact(); }));
    // Opened in the narrow window and left so at the close. The next start must bring back the
    // wide window's choice, closed, and not this one.
    QTest::mouseClick(shown().ChatsBtn, Qt::LeftButton);
    EXPECT_TRUE(split().IsPaneOpen());
    closeForReal();
    Frame& again = launch();
    // The window was closed at a width of 520, so it is widened first; in a narrow one a closed
    // pane would prove nothing.
    again.resize(900, 500);
    ASSERT_TRUE(waitUntil([&] { return split().width() == 900; }));
    EXPECT_FALSE(split().IsPaneOpen());
    closeForReal();
}

TEST_F(WindowMemoryTest, DraggingThePanesEdgeSetsItsWidthWithinBounds) {
    launch();
    QWidget* edge = split().findChild<QWidget*>(QStringLiteral("PaneEdge"));
    ASSERT_NE(edge, nullptr);
    // The edge can be grabbed once the layout has put it at the pane's right side.
    ASSERT_TRUE(waitUntil([&] { return edge->isVisible() && edge->x() >= split().pane()->width(); }));
    const int before = split().openPaneLength();
    // The drags build on each other: 60 wider, then 40 back leaves 20 over the start. The two long
    // ones run into the bounds.
    const struct Case {
        int dx;
        int expected;
    } cases[] = {{60, before + 60},
                 {-40, before + 20},
                 {1000, SplitView::MaxPaneLength},
                 {-1000, SplitView::MinPaneLength}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dx);
        const QPoint at(2, 50);
        QTest::mousePress(edge, Qt::LeftButton, {}, at);
        QTest::mouseMove(edge, at + QPoint(c.dx, 0));
        QTest::mouseRelease(edge, Qt::LeftButton, {}, at + QPoint(c.dx, 0));
        // The length is set during the drag itself, while the pane's real width follows with the
        // layout and is waited for.
        EXPECT_EQ(split().openPaneLength(), c.expected);
        EXPECT_TRUE(waitUntil([&] { return split().pane()->width() == c.expected; }));
    }
}
