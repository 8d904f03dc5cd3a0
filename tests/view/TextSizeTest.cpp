// The conversation's text size: Ctrl+= / Ctrl++ / Ctrl+- in steps within limits, Ctrl+0 back
// to the usual size, Ctrl+wheel over the conversation, kept for the next start.
#include "view/TextSize.h"
#include "ViewFixture.h"
#include "settings/LocalSettings.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTest>
#include <QWheelEvent>

// Sends key and wheel events to a shown page and follows the text size through the page's
// percentage, the view's scale, the kept setting and the height of one long answer. SetUp makes
// the page, and showAndFill shows it, adds the answer and gives the input box the focus. The last
// test runs showAndFill again on a second page over the same settings file, which stands for the
// next start. Heights are read only after the view has settled.
class TextSizeTest : public ViewFixture {
protected:
    // Index of the answer whose height is watched, -1 until showAndFill has run. It belongs to the
    // page filled last.
    int bubble = -1;

    void SetUp() override {
        ViewFixture::SetUp();
        showAndFill();
    }
    void showAndFill() {
        page->resize(900, 700);
        page->show();
        page->activateWindow();
        // Without an active window there may be no focus widget for the keys to go to.
        ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
        page->AddMessage(
            QStringLiteral("Quillet"),
            QStringLiteral("Ответ в несколько строк, чтобы его высота зависела от размера текста. ")
                .repeated(6));
        bubble = panel().count() - 1;
        ASSERT_TRUE(settled());
        page->InputBox->setFocus();
    }
    void press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::ControlModifier) {
        // Keys go where a user's would, to the widget with the focus; the input box stands in when
        // nothing has it.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : page->InputBox;
        QTest::keyClick(target, key, mods);
    }
    void wheel(int delta, Qt::KeyboardModifiers mods = Qt::ControlModifier) {
        QWidget* vp = view().viewport();
        const QPointF at(vp->width() / 2.0, vp->height() / 2.0);
        // The angle delta counts eighths of a degree, so 120 is one notch of a usual wheel, and a
        // positive value turns it away from the user. The pixel delta is left empty.
        QWheelEvent e(at, vp->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, mods,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(vp, &e);
    }
    std::optional<QString> kept() {
        QSettings s(ctx.settingsFile, QSettings::IniFormat);
        const QVariant v = s.value(TextSize::SettingKey);
        // A setting never written gives nullopt, which differs from one written as an empty text.
        return v.isValid() ? std::optional<QString>(v.toString()) : std::nullopt;
    }
    int bubbleHeight() {
        // EXPECT and not ASSERT, since ASSERT returns without a value and can't stand in a
        // function that returns int.
        EXPECT_TRUE(settled());
        return view().elementRect(bubble).height();
    }
};

TEST_F(TextSizeTest, KeysStepTheSizeWithinItsLimitsAndCtrl0Resets) {
    const int usual = bubbleHeight();
    EXPECT_EQ(page->textSize->percent(), 100);
    // The rows build on each other, each starting at the percentage the last one left. Twelve
    // steps of 10 from 120 would give 240 but stop at 200; eight down from 100 would give 20 but
    // stop at 60.
    struct Step {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int times;
        int percent;
    } steps[] = {
        {"Ctrl+=", Qt::Key_Equal, Qt::ControlModifier, 1, 110},
        {"Ctrl++ (with Shift, as typed)", Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier, 1, 120},
        {"Ctrl++ (keypad)", Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier, 1, 130},
        {"Ctrl+-", Qt::Key_Minus, Qt::ControlModifier, 1, 120},
        {"up to the largest", Qt::Key_Equal, Qt::ControlModifier, 12, 200},
        {"Ctrl+0", Qt::Key_0, Qt::ControlModifier, 1, 100},
        {"down to the smallest", Qt::Key_Minus, Qt::ControlModifier, 8, 60},
        {"Ctrl+0 again", Qt::Key_0, Qt::ControlModifier, 1, 100},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        const int before = page->textSize->percent();
        const int heightBefore = bubbleHeight();
        for (int i = 0; i < s.times; ++i)
            press(s.key, s.mods);
        EXPECT_EQ(page->textSize->percent(), s.percent);
        EXPECT_DOUBLE_EQ(view().textScale(), s.percent / 100.0);
        EXPECT_EQ(kept(), QString::number(s.percent));
        // Every height measured anew: the answer grows and shrinks with its text.
        const int height = bubbleHeight();
        if (s.percent > before) {
            EXPECT_GT(height, heightBefore);
        } else if (s.percent < before) {
            EXPECT_LT(height, heightBefore);
        }
    }
    // Back at 100 the height must be exactly the first one, so no rounding has piled up on the
    // way.
    EXPECT_EQ(bubbleHeight(), usual);
    // The keys change nothing while they type: the box stays empty.
    EXPECT_TRUE(page->InputBox->toPlainText().isEmpty());
}

TEST_F(TextSizeTest, CtrlWheelOverTheConversationStepsAndAPlainWheelScrolls) {
    // Enough lines to overflow the window, and the view is put at their end, so a plain wheel
    // turned up has somewhere to scroll.
    for (int i = 0; i < 40; ++i)
        page->AddOnlyToView(QStringLiteral("Система"), QStringLiteral("Строка %1").arg(i));
    page->ScrollToEnd();
    ASSERT_TRUE(settled());
    // These rows also build on each other. Two 60s in one row take 90 to 100; then a lone 60
    // leaves 100 but is remembered, and the 60 of the next row completes the step to 110.
    struct Turn {
        const char* name;
        std::vector<int> deltas;
        Qt::KeyboardModifiers mods;
        int percent;
    } turns[] = {
        {"a notch up", {120}, Qt::ControlModifier, 110},
        {"two notches down", {-240}, Qt::ControlModifier, 90},
        {"a touchpad's halves make one step", {60, 60}, Qt::ControlModifier, 100},
        {"a half alone makes none", {60}, Qt::ControlModifier, 100},
        {"and its other half does", {60}, Qt::ControlModifier, 110},
        {"without Ctrl", {120}, Qt::NoModifier, 110},
    };
    for (const Turn& t : turns) {
        SCOPED_TRACE(t.name);
        const double offset = view().verticalOffset();
        for (int d : t.deltas)
            wheel(d, t.mods);
        EXPECT_EQ(page->textSize->percent(), t.percent);
        if (t.mods == Qt::NoModifier) {
            // The offset may move only after the event has been handled, so the test waits for it
            // to fall below its value before the turn.
            EXPECT_TRUE(waitUntil([&] { return view().verticalOffset() < offset; }))
                << "a plain wheel scrolls";
        }
    }
}

TEST_F(TextSizeTest, TheSizeIsKeptForTheNextStartAndAnOddValueIsTheUsualOne) {
    press(Qt::Key_Equal);
    press(Qt::Key_Equal);
    press(Qt::Key_Equal);
    ASSERT_EQ(kept(), QStringLiteral("130"));
    const int large = bubbleHeight();
    // The first page is gone before the second is made, so the size can reach the new one only
    // through what was kept.
    page.reset();
    makePage();
    showAndFill();
    EXPECT_EQ(page->textSize->percent(), 130);
    EXPECT_DOUBLE_EQ(view().textScale(), 1.3);
    EXPECT_EQ(bubbleHeight(), large);

    // Spaces around the number are accepted. 55 and 210 lie outside 60 to 200, and 115 lies inside
    // but is no step of ten, so all three give 100.
    const struct {
        const char* kept;
        int percent;
    } cases[] = {{"130", 130}, {" 60 ", 60}, {"200", 200}, {"55", 100}, {"210", 100},
                 {"115", 100}, {"abc", 100}, {"", 100},    {"1e2", 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kept);
        EXPECT_EQ(TextSize::parse(QString::fromLatin1(c.kept)), c.percent);
    }
    EXPECT_EQ(TextSize::parse(std::nullopt), 100);
}
