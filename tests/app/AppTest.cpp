/*
 * Launches an App over the fixture's context, one or more times per test, and reads the root frame
 * to see what came of it. A launch takes a prelaunch flag and a text; the frame it makes is reused
 * by the launches after it, and the page is made by the factory in mainPageType, which the tests
 * swap to count pages or to make navigation fail. The last test goes through the real first-run
 * prompt to see which window a repeated launch brings forward.
 */
#include "app/App.h"
#include "PageFixture.h"
#include "platform/ContentDialog.h"

#include <QApplication>
#include <QTest>

class AppTest : public PageFixture {
protected:
    // Google Test builds a new fixture object for each test, so the count starts from zero every
    // time.
    int made = 0;
    // The real page, counted.
    void countPages(App& app) {
        // The factory has to be replaced before the launch that makes the page, or that page goes
        // uncounted.
        app.mainPageType.create = [this]() -> QWidget* {
            ++made;
            return new MainPage(ctx);
        };
    }
};

TEST_F(AppTest, AFirstLaunchMakesOneFrameWithThePageAndActivatesIt) {
    App app(ctx);
    EXPECT_TRUE(app._contentLoaded);
    EXPECT_EQ(app.mainPageType.fullName, QStringLiteral("Quillet_Legacy.MainPage"));
    EXPECT_EQ(app.rootFrame(), nullptr);
    countPages(app);
    app.OnLaunched({false, QStringLiteral("")});
    Frame* frame = app.rootFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_NE(qobject_cast<MainPage*>(frame->Content()), nullptr);
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(frame->isVisible());
    EXPECT_TRUE(QTest::qWaitForWindowActive(frame));

    // A launch while the page is shown only activates the window.
    QWidget* page = frame->Content();
    // Minimised first, so that the isMinimized check below shows the second launch restoring the
    // window.
    frame->showMinimized();
    app.OnLaunched({false, QStringLiteral("again")});
    EXPECT_EQ(app.rootFrame(), frame);
    EXPECT_EQ(frame->Content(), page);
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(frame->isVisible());
    EXPECT_FALSE(frame->isMinimized());
}

TEST_F(AppTest, APrelaunchMakesTheFrameOnlyAndTheNextLaunchShowsThePage) {
    App app(ctx);
    countPages(app);
    app.OnLaunched({true, QString()});
    Frame* frame = app.rootFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->Content(), nullptr);
    EXPECT_FALSE(frame->isVisible());
    EXPECT_EQ(made, 0);

    app.OnLaunched({false, QString()});
    EXPECT_EQ(app.rootFrame(), frame);
    EXPECT_NE(qobject_cast<MainPage*>(frame->Content()), nullptr);
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(frame->isVisible());
}

TEST_F(AppTest, AFailedNavigationStopsWithThePageTypesName) {
    // A page can fail to appear in two ways: its factory throws, or it returns null. Both must end
    // in the same error, and the text "markup" of the thrown one does not show in it.
    for (bool throws : {true, false}) {
        SCOPED_TRACE(throws);
        App app(ctx);
        app.mainPageType.create = [throws]() -> QWidget* {
            if (throws)
                throw std::runtime_error("markup");
            return nullptr;
        };
        try {
            app.OnLaunched({false, QString()});
            ADD_FAILURE() << "the launch went on";
        } catch (const NavigationFailedError& e) {
            EXPECT_STREQ(e.what(), "Failed to load Page Quillet_Legacy.MainPage");
        }
        // The frame is made before the navigation, so it outlives the failure, still without
        // content.
        ASSERT_NE(app.rootFrame(), nullptr);
        EXPECT_EQ(app.rootFrame()->Content(), nullptr);
    }
}

// A later start while a dialog of the page is open brings that dialog up, not the window
// behind it, which cannot take input while the dialog is open.
TEST_F(AppTest, ALaunchWhileADialogIsOpenActivatesTheDialog) {
    keys->entries.clear(); // no key: the first-run prompt opens
    App app(ctx);
    app.OnLaunched({false, QString()});
    ContentDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<ContentDialog*>(w); d && d->isVisible())
                dialog = d;
        return dialog != nullptr;
    }));
    // The first launch's own activation must be over before the focus moves away, or it could pass
    // for the second launch's work.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));

    // The user is in another program's window when the program is started again.
    QWidget elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
    app.OnLaunched({false, QStringLiteral("again")});
    EXPECT_TRUE(waitUntil([&] { return QApplication::activeWindow() == dialog; }, 5000))
        << "active: "
        << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className() : "none");
    EXPECT_TRUE(app.rootFrame()->isVisible());
    EXPECT_TRUE(dialog->isVisible());
}
