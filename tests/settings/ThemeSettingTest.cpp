// «Тема» in the settings dialog's «Дополнительно»: a choice shows at once, in the page and in
// the dialog itself; «Сохранить» keeps it for the next start, «Отмена» goes back.
#include "DialogFixture.h"
#include "app/Theme.h"
#include "chatview/ConversationView.h"
#include "platform/ThemeColors.h"
#include "view/ThemeSwitch.h"

#include <QComboBox>
#include <QSettings>
#include <QToolButton>

class ThemeSettingTest : public DialogFixture {
protected:
    QPalette before;
    void SetUp() override {
        before = QApplication::palette();
        Theme::apply(*qApp);
        DialogFixture::SetUp();
    }
    void TearDown() override {
        page.reset();
        ThemeColors::setCurrent(ThemeColors::Dark);
        QApplication::setPalette(before);
    }

    std::optional<QString> storedTheme() {
        QSettings s(ctx.settingsFile, QSettings::IniFormat);
        const QVariant v = s.value(QStringLiteral("Theme"));
        return v.isValid() ? std::optional<QString>(v.toString()) : std::nullopt;
    }
    // The settings dialog with its «Дополнительно» section open, and the theme's box in it.
    QComboBox* openThemeBox(ContentDialog*& d) {
        page->SettingsBtn->click();
        d = waitForDialog();
        if (!d)
            return nullptr;
        auto* toggle = d->content()->findChild<QToolButton*>(QStringLiteral("advancedToggle"));
        EXPECT_TRUE(toggle);
        if (!toggle)
            return nullptr;
        QTest::mouseClick(toggle, Qt::LeftButton);
        auto* box = d->content()->findChild<QComboBox*>(QStringLiteral("themeBox"));
        EXPECT_TRUE(box && box->isVisible());
        return box;
    }
    // Picks an item by the keyboard, as a user does with the box focused.
    static void pick(QComboBox* box, int index) {
        box->setFocus(Qt::TabFocusReason);
        while (box->currentIndex() < index)
            QTest::keyClick(box, Qt::Key_Down);
        while (box->currentIndex() > index)
            QTest::keyClick(box, Qt::Key_Up);
    }
    // The colours in use, as far as the dialog, the page and the conversation show them.
    bool shows(const ThemeColors& c, QWidget* dialog) {
        return waitUntil([&] {
            const QImage view = page->ChatScroll->viewport()->grab().toImage();
            return &ThemeColors::current() == &c &&
                   dialog->palette().color(QPalette::Window).rgba() == c.window &&
                   page->palette().color(QPalette::Base).rgba() == c.base && view.pixel(2, 2) == c.view;
        });
    }
};

TEST_F(ThemeSettingTest, TheChoicesShowAtOnceAndOnlyASaveKeepsOne) {
    makePage();
    page->resize(900, 600);
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    ContentDialog* d = nullptr;
    QComboBox* box = openThemeBox(d);
    ASSERT_TRUE(box);
    ASSERT_EQ(box->count(), 3);
    EXPECT_EQ(box->itemText(0), QStringLiteral("Тёмная"));
    EXPECT_EQ(box->itemText(1), QStringLiteral("Светлая"));
    EXPECT_EQ(box->itemText(2), QStringLiteral("Как в системе"));
    EXPECT_EQ(box->currentIndex(), 0); // the default
    EXPECT_TRUE(shows(ThemeColors::Dark, d));

    // Light at once, while the dialog is still open; then «Как в системе» (no portal: dark).
    pick(box, 1);
    EXPECT_TRUE(shows(ThemeColors::Light, d));
    auto* help = d->content()->findChild<QPushButton*>(QStringLiteral("helpLink"));
    ASSERT_TRUE(help);
    EXPECT_TRUE(waitUntil([&] {
        return help->styleSheet().contains(QColor::fromRgba(ThemeColors::Light.action).name().toUpper());
    }));
    pick(box, 2);
    EXPECT_TRUE(shows(ThemeColors::Dark, d));
    pick(box, 1);
    EXPECT_TRUE(shows(ThemeColors::Light, d));

    // «Отмена»: back to what is stored, nothing written.
    QTest::mouseClick(d->secondaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForNoDialog());
    EXPECT_TRUE(waitUntil([&] { return &ThemeColors::current() == &ThemeColors::Dark; }));
    EXPECT_TRUE(waitUntil(
        [&] { return page->palette().color(QPalette::Window).rgba() == ThemeColors::Dark.window; }));
    EXPECT_EQ(storedTheme(), std::nullopt);

    // «Сохранить»: kept, and the next start comes up light with the box on «Светлая».
    box = openThemeBox(d);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->currentIndex(), 0);
    pick(box, 1);
    EXPECT_TRUE(shows(ThemeColors::Light, d));
    QTest::mouseClick(d->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForNoDialog());
    ASSERT_TRUE(waitUntil([&] { return storedTheme().has_value(); }));
    EXPECT_EQ(storedTheme(), QStringLiteral("light"));
    EXPECT_EQ(&ThemeColors::current(), &ThemeColors::Light);

    page.reset();
    ThemeColors::setCurrent(ThemeColors::Dark);
    makePage();
    EXPECT_EQ(page->themeSwitch->choice(), ThemeChoice::Light);
    EXPECT_EQ(&ThemeColors::current(), &ThemeColors::Light);
    box = openThemeBox(d);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->currentIndex(), 1);
    QTest::mouseClick(d->secondaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForNoDialog());
    EXPECT_EQ(&ThemeColors::current(), &ThemeColors::Light); // a cancel keeps the stored one
}
