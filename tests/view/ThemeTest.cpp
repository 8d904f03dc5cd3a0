// The two themes: every text readable on what it stands on, every kind of element painted in
// each theme's colours (and in the new ones when the theme changes), and «Как в системе» following the
// desktop's preference from a portal stand-in on a session bus of this program's own.
#include "app/Theme.h"
#include "NotificationStandIn.h"
#include "PortalStandIn.h"
#include "ViewFixture.h"
#include "chatview/ElementLook.h"
#include "chatview/MarkdownDocument.h"
#include "platform/ColorSchemePortal.h"
#include "platform/FontIcon.h"
#include "platform/ThemeColors.h"
#include "settings/LocalSettings.h"
#include "view/ThemeSwitch.h"
#include "view/ViewElements.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDialog>
#include <QImage>
#include <QListView>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>
#include <cmath>
#include <iomanip>
#include <iostream>

// The portal's stand-in and every page of this program meet on a bus of their own.
static const bool ownBus = (NotificationStandIn::useOwnSessionBus(), true);

namespace {

using Colour = QRgb ThemeColors::*;

// Turns an sRGB channel of 0 to 255 into linear light of 0 to 1. Values up to 10 take the straight
// part of the curve (10 / 255 is about 0.039), and from 11 on the power applies.
double channel(int c) {
    const double s = c / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
}

// The weights add up to 1, so black gives 0 and white gives 1.
double luminance(QRgb c) {
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

// The contrast ratio (WCAG 2) of a text drawn at an opacity over an opaque background.
double contrast(QRgb text, double opacity, QRgb background) {
    // Blends the encoded channel values, not linear light: black at opacity 0.6 over white gives 0
    // * 0.6 + 255 * 0.4 = 102. The contrast is then that of the blended colour, so a faint text
    // scores lower than its own colour would.
    const auto mix = [&](int t, int b) { return int(std::lround(t * opacity + b * (1 - opacity))); };
    const QRgb shown = qRgb(mix(qRed(text), qRed(background)), mix(qGreen(text), qGreen(background)),
                            mix(qBlue(text), qBlue(background)));
    // The lighter one always goes on top of the fraction, so light text on dark and dark text on
    // light are measured alike and the result is never below 1. White and black give 1.05 / 0.05 =
    // 21.
    const double a = luminance(shown) + 0.05, b = luminance(background) + 0.05;
    return a > b ? a / b : b / a;
}

// Colours are compared as #AARRGGBB texts, so a failed check prints something readable, and a
// difference in alpha alone fails too.
QString hex(QRgb c) {
    return QColor::fromRgba(c).name(QColor::HexArgb);
}

// Ties a theme's colours to the choice that selects it. The pointer matters as well as the values:
// tests compare it with the address of ThemeColors::current().
struct Named {
    const char* name;
    const ThemeColors* colours;
    ThemeChoice choice;
};
// Light comes first because the page starts dark, so the first round of a loop over this table is
// already a real change.
const Named Themes[] = {{"light", &ThemeColors::Light, ThemeChoice::Light},
                        {"dark", &ThemeColors::Dark, ThemeChoice::Dark}};

} // namespace

// Works on the colour tables alone, with no page: each pair of text and background is measured in
// both themes.
TEST(ThemeColorsTest, EveryTextIsReadableOnWhatItStandsOn) {
    using T = ThemeColors;
    // Text and background are pointers to members, so one row serves both themes once c.*p.text is
    // applied to the theme at hand. A text that is painted half transparent must be listed with
    // its opacity, or its ratio comes out too high.
    struct Pair {
        const char* name;
        Colour text;
        double opacity;
        Colour background;
        // The dark look's own values, kept as they always were, are below 4.5:1 here.
        bool darkKeptBelow = false;
    } pairs[] = {
        {"question", &T::text, 1, &T::userBubble},
        {"answer", &T::text, 1, &T::modelBubble},
        {"notice, results card", &T::text, 1, &T::systemBubble},
        {"error", &T::text, 1, &T::errorBubble},
        {"hint", &T::dimText, 0.85, &T::hintBubble},
        {"«Печатает…»", &T::dimText, 1, &T::modelBubble},
        {"label line", &T::label, 0.6, &T::view},
        {"error and results caption", &T::label, 0.7, &T::view},
        {"«Остановить», «Повторить»", &T::action, 1, &T::view},
        {"address in an answer", &T::link, 1, &T::modelBubble},
        {"address in a results card", &T::link, 1, &T::systemBubble},
        {"code", &T::text, 1, &T::codeBackground},
        {"«Копировать», a code block's language", &T::copyAction, 1, &T::codeHeader},
        {"code: keyword", &T::codeKeyword, 1, &T::codeBackground},
        {"code: type", &T::codeType, 1, &T::codeBackground},
        {"code: string", &T::codeString, 1, &T::codeBackground},
        {"code: comment", &T::codeComment, 1, &T::codeBackground},
        {"code: number", &T::codeNumber, 1, &T::codeBackground},
        {"code: preprocessor", &T::codePreprocessor, 1, &T::codeBackground},
        {"code: function", &T::codeFunction, 1, &T::codeBackground},
        {"table header", &T::text, 1, &T::tableHeader},
        {"selected text", &T::highlightedText, 1, &T::highlight, true},
        {"window text", &T::windowText, 1, &T::window},
        {"text in a box, chat titles", &T::windowText, 1, &T::base},
        {"button text", &T::windowText, 1, &T::button},
        {"placeholder", &T::placeholder, 1, &T::base, true},
        {"help link", &T::action, 0.85, &T::window},
        {"chat list snippet", &T::windowText, 0.7, &T::base},
        {"mode and send icons", &T::icon, 1, &T::button},
        {"found text", &T::findMatchText, 1, &T::findMatch},
        {"the current found text", &T::findCurrentText, 1, &T::findCurrent},
    };
    std::cout << std::fixed << std::setprecision(2);
    for (const Named& theme : Themes) {
        const ThemeColors& c = *theme.colours;
        for (const Pair& p : pairs) {
            SCOPED_TRACE(testing::Message() << theme.name << ": " << p.name);
            const double ratio = contrast(c.*p.text, p.opacity, c.*p.background);
            // The full table goes to the output even when everything passes, so the ratios can be
            // read after a colour is changed.
            std::cout << theme.name << "  " << std::left << std::setw(34) << p.name
                      << hex(c.*p.text).toStdString() << " @" << p.opacity << " on "
                      << hex(c.*p.background).toStdString() << "  " << std::fixed << std::setprecision(2)
                      << ratio << ":1" << std::endl;
            // The lower limit needs both the dark theme and a marked row. The same rows must still
            // reach 4.5 in the light theme.
            if (c.dark && p.darkKeptBelow)
                EXPECT_GE(ratio, 3.0); // still the level for large text and controls
            else
                EXPECT_GE(ratio, 4.5);
        }
    }
    // The function itself, on the extremes and a known pair.
    EXPECT_NEAR(contrast(0xFF000000, 1, 0xFFFFFFFF), 21.0, 1e-9);
    // At opacity 0 the text takes on the background's colour, whatever its own, so the ratio is 1.
    EXPECT_NEAR(contrast(0xFFFFFFFF, 0, 0xFF123456), 1.0, 1e-9);
    // This grey falls just short of 4.5, so it also shows that the function tells apart values
    // close to the limit.
    EXPECT_NEAR(contrast(0xFF777777, 1, 0xFFFFFFFF), 4.48, 0.01);
}

TEST(ThemeColorsTest, ThePaletteCarriesTheThemesColoursAndTheDarkOneIsTheWindowsOwn) {
    for (const Named& theme : Themes) {
        SCOPED_TRACE(theme.name);
        const ThemeColors& c = *theme.colours;
        // Several roles share one colour: WindowText, Text, ButtonText and ToolTipText all come
        // from windowText, and ToolTipBase is the same as Base.
        const QPalette p = c.palette();
        const struct {
            QPalette::ColorRole role;
            QRgb want;
        } roles[] = {{QPalette::Window, c.window},
                     {QPalette::WindowText, c.windowText},
                     {QPalette::Base, c.base},
                     {QPalette::Text, c.windowText},
                     {QPalette::Button, c.button},
                     {QPalette::ButtonText, c.windowText},
                     {QPalette::PlaceholderText, c.placeholder},
                     {QPalette::Highlight, c.highlight},
                     {QPalette::HighlightedText, c.highlightedText},
                     {QPalette::Link, c.action},
                     {QPalette::ToolTipBase, c.base},
                     {QPalette::ToolTipText, c.windowText}};
        for (const auto& r : roles)
            EXPECT_EQ(hex(p.color(QPalette::Active, r.role).rgba()), hex(r.want)) << r.role;
    }
    // The dark palette as the window always had it.
    const QPalette dark = ThemeColors::Dark.palette();
    // Written out as numbers and not taken from ThemeColors::Dark, since the loop above would
    // follow any change to that table and still pass.
    EXPECT_EQ(hex(dark.color(QPalette::Window).rgba()), hex(0xFF1E1F22));
    EXPECT_EQ(hex(dark.color(QPalette::Base).rgba()), hex(0xFF2B2D31));
    EXPECT_EQ(hex(dark.color(QPalette::Button).rgba()), hex(0xFF313338));
    EXPECT_EQ(hex(dark.color(QPalette::Text).rgba()), hex(0xFFE8E8E8));
    EXPECT_EQ(hex(dark.color(QPalette::Highlight).rgba()), hex(0xFF3B82F6));
    EXPECT_EQ(hex(dark.color(QPalette::Link).rgba()), hex(0xFF00BFFF));
    // The loop looks only at the active group, so the disabled text needs a check of its own.
    EXPECT_EQ(hex(dark.color(QPalette::Disabled, QPalette::Text).rgba()), hex(0xFF8A8D93));
}

// Case and surrounding spaces don't matter. A missing, empty or unknown value gives the dark
// theme, so a damaged setting never leaves the choice undefined.
TEST(ThemeColorsTest, TheKeptChoiceIsReadLeniently) {
    const struct {
        std::optional<QString> kept;
        ThemeChoice want;
    } cases[] = {
        {std::nullopt, ThemeChoice::Dark},
        {QStringLiteral("dark"), ThemeChoice::Dark},
        {QStringLiteral("light"), ThemeChoice::Light},
        {QStringLiteral(" System "), ThemeChoice::System},
        {QStringLiteral("LIGHT"), ThemeChoice::Light},
        {QStringLiteral("blue"), ThemeChoice::Dark},
        {QString(), ThemeChoice::Dark},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kept.value_or(QStringLiteral("<none>")).toStdString());
        EXPECT_EQ(themeChoice::fromSetting(c.kept), c.want);
    }
}

// Base for tests that switch themes on a live page. The current theme and the application's
// palette are global to the program, so TearDown puts both back, or the next test would start with
// this one's colours.
class ThemeTest : public ViewFixture {
protected:
    // The application's palette from before the test. A subclass with its own SetUp must fill it
    // too, because TearDown restores it.
    QPalette before;
    void SetUp() override {
        before = QApplication::palette();
        Theme::apply(*qApp); // the look the application starts with
        ViewFixture::SetUp();
    }
    void TearDown() override {
        // The page goes first, so no live page is there to react when the theme and the palette
        // are put back.
        page.reset();
        ThemeColors::setCurrent(ThemeColors::Dark);
        QApplication::setPalette(before);
    }
    // Takes a point in viewport coordinates and maps it into the image of the whole page, as the
    // image must come from page->grab().
    QRgb pixelAt(const QImage& img, QPoint viewportPoint) {
        return img.pixel(view().viewport()->mapTo(page.get(), viewportPoint));
    }
    // A point at the given offset from the box's left edge, at half its height: 0 is the outline,
    // 4 the fill, and a negative offset lies outside the box.
    QRgb pixelAt(const QImage& img, int index, int dx) {
        const QRect box = view().viewportRect(index);
        return pixelAt(img, QPoint(box.left() + dx, box.center().y()));
    }
};

// Checks each element twice, by the colours lookColours gives for it and by pixels of the grabbed
// page, so that both the choice of colour and the painting are covered.
TEST_F(ThemeTest, EveryKindOfElementWearsTheThemesColoursAndTheShownOnesChangeWithIt) {
    page->resize(1100, 1150);
    ASSERT_TRUE(waitUntil([&] { return view().viewport()->height() > 900; }));
    page->AddMessage(QStringLiteral("Вы"), QStringLiteral("Как посчитать строки?"));
    const int user = panel().count() - 1;
    page->AddMessage(QStringLiteral("Quillet"),
                     QStringLiteral("Так:\n\n```bash\nwc -l *.txt\nwc -l *.md\nwc -l *.csv\n```\n\nи всё."));
    const int answer = panel().count() - 1;
    page->AddMessage(QStringLiteral("Система"), QStringLiteral("Ключ API сохранён."));
    const int notice = panel().count() - 1;
    page->AddError(QStringLiteral("Ошибка выполнения запроса."));
    const int error = panel().count() - 1;
    page->AddSearchResults(QStringLiteral("• Погода\nhttps://example.org/a"));
    const int card = panel().count() - 1;
    const int hint = panel().indexOf(page->searchHintBubble);
    ASSERT_GE(hint, 0);
    ASSERT_TRUE(settled());
    // Pixels can be read only for what is in view, so the whole conversation must fit.
    ASSERT_EQ(view().scrollableHeight(), 0);

    using T = ThemeColors;
    // Expected colours as pointers to members, looked up in the theme of the round. A null one
    // means that the element must have no such part, which is checked as well.
    struct Kind {
        const char* name;
        int index;
        Colour text;
        Colour background; // null: none
        Colour outline;    // null: none
    } kinds[] = {
        {"user's label", user - 1, &T::label, nullptr, nullptr},
        {"question", user, &T::text, &T::userBubble, nullptr},
        {"answer", answer, &T::text, &T::modelBubble, nullptr},
        {"notice", notice, &T::text, &T::systemBubble, nullptr},
        {"error label", error - 1, &T::label, nullptr, nullptr},
        {"error", error, &T::text, &T::errorBubble, &T::errorOutline},
        {"results caption", card - 1, &T::label, nullptr, nullptr},
        {"results card", card, &T::text, &T::systemBubble, &T::cardOutline},
        {"hint", hint, &T::dimText, &T::hintBubble, nullptr},
    };
    // Back and forth: what is shown takes the colours of each theme in turn.
    const Named order[] = {Themes[0], Themes[1], Themes[0]};
    for (const Named& theme : order) {
        SCOPED_TRACE(theme.name);
        const ThemeColors& c = *theme.colours;
        page->themeSwitch->choose(theme.choice);
        // The current theme must have changed by the time choose returns, so this isn't waited
        // for, unlike the widgets' palettes below.
        EXPECT_EQ(&ThemeColors::current(), theme.colours);
        // The widgets learn of the palette through the event loop.
        ASSERT_TRUE(waitUntil([&] { return view().palette().color(QPalette::Window).rgba() == c.window; }));
        const QImage img = page->grab().toImage();
        for (const Kind& k : kinds) {
            SCOPED_TRACE(k.name);
            // The text's colour is compared here only, since the pixels of smoothed letters are
            // blends of text and background.
            const LookColours painted = lookColours(at(k.index), c);
            EXPECT_EQ(hex(painted.text), hex(c.*k.text));
            EXPECT_EQ(painted.background.has_value(), k.background != nullptr);
            EXPECT_EQ(painted.outline.has_value(), k.outline != nullptr);
            if (k.background) {
                EXPECT_EQ(hex(*painted.background), hex(c.*k.background));
                EXPECT_EQ(hex(pixelAt(img, k.index, 4)), hex(c.*k.background));
            }
            if (k.outline) {
                EXPECT_EQ(hex(*painted.outline), hex(c.*k.outline));
                EXPECT_EQ(hex(pixelAt(img, k.index, 0)), hex(c.*k.outline));
            }
        }
        EXPECT_EQ(hex(pixelAt(img, user - 1, -8)), hex(c.view)) << "the view's background";
        // The answer's code block, laid out again in the theme's colours.
        const MarkdownDocument* doc = view().markdownDocument(answer);
        ASSERT_TRUE(doc);
        ASSERT_FALSE(doc->codeBlocks().empty());
        // The document starts 10 pixels right of and below the bubble's corner. From the code
        // block's bottom right corner the point steps 6 left and 3 up, to a spot inside the block
        // that its short lines don't reach. With a bubble at (20, 100) and a block ending at (300,
        // 90) it is (324, 197).
        const QPoint code = view().viewportRect(answer).topLeft() + QPoint(10, 10) +
                            doc->codeBlocks().front().rect.bottomRight().toPoint() - QPoint(6, 3);
        EXPECT_EQ(hex(pixelAt(img, code)), hex(c.codeBackground)) << "a code block";
        // The input row, the chat list and any dialog.
        EXPECT_EQ(hex(page->SendIcon->Foreground()), hex(c.iconDisabled));
        EXPECT_EQ(hex(page->ModeIcon->Foreground()), hex(c.icon));
        EXPECT_EQ(hex(page->ChatsList->palette().color(QPalette::Base).rgba()), hex(c.base));
        EXPECT_EQ(hex(page->palette().color(QPalette::Window).rgba()), hex(c.window));
        // Made after the switch and without a parent, so its colours can come only from the
        // application's palette.
        QDialog dialog;
        EXPECT_EQ(hex(dialog.palette().color(QPalette::Window).rgba()), hex(c.window));
    }
    // The loop ended in the light theme, and the typed letter enables sending. The switch after it
    // then checks that an enabled icon takes the new theme's normal colour, not the disabled one.
    typeText(page->InputBox, QStringLiteral("x"));
    EXPECT_EQ(hex(page->SendIcon->Foreground()), hex(ThemeColors::Light.icon));
    page->themeSwitch->choose(ThemeChoice::Dark);
    EXPECT_EQ(hex(page->SendIcon->Foreground()), hex(ThemeColors::Dark.icon));
}

// An answer measured away from the view keeps its laid-out document for a while, so that it is
// not parsed again when it comes into view; a change of theme must not show it in the colours
// it was laid out in.
TEST_F(ThemeTest, AnAnswerMeasuredAwayFromTheViewShowsTheNewThemeWhenScrolledTo) {
    // A low window, so that the lines added after the answer push it well out of view.
    page->resize(900, 500);
    page->AddMessage(QStringLiteral("Quillet"),
                     QStringLiteral("Так:\n\n```bash\nwc -l *.txt\nwc -l *.md\n```\n\nи всё."));
    const int answer = panel().count() - 1;
    for (int i = 0; i < 60; ++i)
        page->AddOnlyToView(QStringLiteral("Система"), QStringLiteral("Строка %1").arg(i));
    page->ScrollToEnd();
    ASSERT_TRUE(settled());
    // More than three screens of scrolling, so the answer at the top is far from what is painted
    // at the end.
    ASSERT_GT(view().scrollableHeight(), 3 * view().viewport()->height());
    // Another width: the answer, far above the view, is measured again in the background only.
    const int width = view().panelWidth();
    // Heights depend on the width, so a wider page makes the answer's old measure useless and
    // forces a new one while it is out of view.
    page->resize(1000, 500);
    ASSERT_TRUE(waitUntil([&] { return view().panelWidth() != width; }));
    ASSERT_TRUE(settled());
    // Confirms that the measuring has reached the answer; otherwise the rounds below would not
    // start from a document laid out away from the view.
    ASSERT_TRUE(view().isMeasured(answer));

    for (const Named& theme : Themes) {
        SCOPED_TRACE(theme.name);
        // The theme changes while the view stands at the end. Only afterwards does the view go to
        // the top, where the answer must appear in the new colours.
        page->themeSwitch->choose(theme.choice);
        ASSERT_TRUE(waitUntil(
            [&] { return view().palette().color(QPalette::Window).rgba() == theme.colours->window; }));
        view().changeView(0);
        ASSERT_TRUE(settled());
        const QImage img = page->grab().toImage();
        const MarkdownDocument* doc = view().markdownDocument(answer);
        ASSERT_TRUE(doc);
        ASSERT_FALSE(doc->codeBlocks().empty());
        const QPoint code = view().viewportRect(answer).topLeft() + QPoint(10, 10) +
                            doc->codeBlocks().front().rect.bottomRight().toPoint() - QPoint(6, 3);
        EXPECT_EQ(hex(pixelAt(img, code)), hex(theme.colours->codeBackground)) << "a code block";
        EXPECT_EQ(hex(pixelAt(img, answer, 4)), hex(theme.colours->modelBubble)) << "the bubble";
        // Back to the end, so that the next round's switch also finds the answer out of view.
        view().changeView(view().scrollableHeight());
        ASSERT_TRUE(settled());
    }
}

TEST_F(ThemeTest, ElementsKeptAsideWearTheThemeInUseWhenShownAgain) {
    using ViewLook::Kind;
    // Made in the dark theme, as «Печатает…» and «Повторить» are made once with the page.
    const ElementPtr typing = ViewElements::framedText(QStringLiteral("Печатает…"), Kind::Typing);
    // The callback is empty because the line is only painted here and never clicked.
    const ElementPtr action = ViewElements::actionLine(QStringLiteral("Повторить"), [] {});
    for (const Named& theme : Themes) {
        SCOPED_TRACE(theme.name);
        page->themeSwitch->choose(theme.choice);
        ASSERT_TRUE(waitUntil(
            [&] { return view().palette().color(QPalette::Window).rgba() == theme.colours->window; }));
        // The same two elements come back in each round. They were outside the panel when the
        // theme changed, so going through the panel's elements could not have updated them.
        panel().append(typing);
        panel().append(action);
        ASSERT_TRUE(settled());
        const QImage img = page->grab().toImage();
        EXPECT_EQ(hex(pixelAt(img, panel().indexOf(typing), 4)), hex(theme.colours->modelBubble));
        // The action line has no bubble to sample, so its colour, like that of the typing text, is
        // checked through lookColours.
        EXPECT_EQ(hex(lookColours(*typing, ThemeColors::current()).text), hex(theme.colours->dimText));
        EXPECT_EQ(hex(lookColours(*action, ThemeColors::current()).text), hex(theme.colours->action));
        // Taken out again, so that the next switch happens while both are kept aside.
        panel().remove(typing);
        panel().remove(action);
    }
}

// «Как в системе» with the desktop portal's stand-in on the bus.
class ThemePortalTest : public ThemeTest {
protected:
    // Belongs to one test's fixture, so its scheme and its counters start afresh with each test.
    PortalStandIn portal;
    // Set only by startPortal. A test that never calls it has nothing for TearDown to undo.
    std::optional<QDBusConnection> bus;
    // Shared by all the tests, unlike the other fields: connectToBus hands back an existing
    // connection when its name is already in use, so each connection needs a name of its own.
    inline static int connections = 0;

    void SetUp() override {
        // Repeats two steps of ThemeTest::SetUp, which is not called because it would make the
        // page too early. The palette must be saved here for the inherited TearDown to restore.
        before = QApplication::palette();
        Theme::apply(*qApp);
        PageFixture::SetUp(); // the page is made by each test, after the portal is up
    }
    void startPortal() {
        bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                            QStringLiteral("portal-stand-in-%1").arg(++connections));
        ASSERT_TRUE(bus->isConnected()) << "no session bus";
        // The object is registered before the service name, so whoever sees the name on the bus
        // can already reach the object.
        ASSERT_TRUE(bus->registerObject(QString::fromLatin1(PortalStandIn::Path), &portal,
                                        QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        ASSERT_TRUE(bus->registerService(QString::fromLatin1(PortalStandIn::Service)));
    }
    void TearDown() override {
        // Destroys the page first, while the portal is still on the bus, and only then are the
        // name, the object and the connection given up.
        ThemeTest::TearDown();
        if (bus) {
            bus->unregisterService(QString::fromLatin1(PortalStandIn::Service));
            bus->unregisterObject(QString::fromLatin1(PortalStandIn::Path));
            QDBusConnection::disconnectFromBus(bus->name());
        }
    }
    // A start with «Как в системе» kept in the settings.
    void startFollowingTheDesktop() {
        // Must be saved before makePage, since the page takes its choice from the settings when it
        // is made.
        LocalSettings(ctx.settingsFile).save(themeChoice::SettingKey, QStringLiteral("system"));
        makePage();
        ASSERT_EQ(page->themeSwitch->choice(), ThemeChoice::System);
    }
    // True once both the global theme and the page's own palette are those of c. The palette
    // arrives later through the event loop, so the theme alone would not be enough, and a wait
    // that runs out gives false.
    bool inUse(const ThemeColors& c) {
        return waitUntil([&] {
            return &ThemeColors::current() == &c &&
                   page->palette().color(QPalette::Window).rgba() == c.window;
        });
    }
};

TEST_F(ThemePortalTest, TheDesktopsPreferenceIsFollowedAtStartAndWhenItChanges) {
    // In the desktop's setting 2 means light, 1 dark and 0 no preference, which counts as dark
    // here. With onlyRead the value must come through the portal's Read call, without it through
    // ReadOne.
    struct Case {
        const char* name;
        bool onlyRead;
        uint atStart;
    } cases[] = {
        {"prefers light", false, 2},
        {"prefers dark", false, 1},
        {"no preference", false, 0},
        {"older portal, prefers light", true, 2},
        {"older portal, prefers dark", true, 1},
    };
    startPortal();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One portal serves all the cases, so its answers are set and its counters cleared before
        // the next page is made and asks.
        portal.onlyRead = c.onlyRead;
        portal.scheme = c.atStart;
        portal.readOneCalls = portal.readCalls = 0;
        startFollowingTheDesktop();
        // Exactly one call of the expected kind: the preference is asked for once at the start,
        // and later changes come as signals.
        ASSERT_TRUE(waitUntil([&] { return (c.onlyRead ? portal.readCalls : portal.readOneCalls) == 1; }));
        EXPECT_TRUE(inUse(c.atStart == 2 ? ThemeColors::Light : ThemeColors::Dark));
        // While running: each change of the desktop's preference, at once.
        for (uint next : {2u, 1u, 2u, 0u}) {
            SCOPED_TRACE(next);
            portal.change(next);
            EXPECT_TRUE(inUse(next == 2 ? ThemeColors::Light : ThemeColors::Dark));
        }
        page.reset();
        // Each case starts from dark, so a case that expects light can't pass on the theme left by
        // the one before.
        ThemeColors::setCurrent(ThemeColors::Dark);
    }
}

TEST_F(ThemePortalTest, AChosenThemeIsKeptWhateverTheDesktopPrefers) {
    startPortal();
    portal.scheme = 2;
    startFollowingTheDesktop();
    ASSERT_TRUE(inUse(ThemeColors::Light));
    // The page's own listener. Its scheme shows when a change on the bus has actually arrived in
    // the page.
    auto* desktop = page->themeSwitch->findChild<ColorSchemePortal*>();
    ASSERT_TRUE(desktop);
    // The later rows set the desktop against the choice: light is chosen while the desktop goes to
    // 1, then dark while it goes to 2. The chosen theme must stay in both.
    const struct {
        ThemeChoice chosen;
        uint desktopNow;
        const ThemeColors* kept;
    } cases[] = {
        {ThemeChoice::Dark, 2, &ThemeColors::Dark},
        {ThemeChoice::Light, 1, &ThemeColors::Light},
        {ThemeChoice::Dark, 2, &ThemeColors::Dark},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desktopNow);
        page->themeSwitch->choose(c.chosen);
        ASSERT_TRUE(inUse(*c.kept));
        portal.change(c.desktopNow);
        // Without this wait the next check could pass simply because the signal had not come yet.
        ASSERT_TRUE(waitUntil([&] { return uint(desktop->scheme()) == c.desktopNow; }));
        EXPECT_EQ(&ThemeColors::current(), c.kept);
    }
    // «Как в системе» again: the desktop's last word at once.
    page->themeSwitch->choose(ThemeChoice::System);
    // The last row left the desktop at 2. No new signal is sent, so the light theme has to come
    // from the value remembered while the choice was fixed.
    EXPECT_TRUE(inUse(ThemeColors::Light));
}

TEST_F(ThemePortalTest, WithoutAPortalTheDesktopsThemeIsDarkAndNothingIsSaid) {
    // startPortal is not called, so nobody on the bus owns the portal's name.
    startFollowingTheDesktop();
    // The number of elements before the bus has answered. An error or a notice added to the
    // conversation would raise it.
    const int shown = panel().count();
    EXPECT_EQ(&ThemeColors::current(), &ThemeColors::Dark);
    // The bus answers that no one has the portal's name; the theme stays dark and the
    // conversation shows nothing about it.
    QTest::qWait(300);
    // Checked after a fixed pause, as there is no event to wait for when nothing is meant to
    // happen.
    EXPECT_EQ(&ThemeColors::current(), &ThemeColors::Dark);
    EXPECT_EQ(panel().count(), shown);
}

TEST_F(ThemeTest, ALongChatsBubblesMadeAfterASwitchWearTheNewTheme) {
    auto chat = std::make_shared<Chat>();
    chat->Title = QStringLiteral("Длинный");
    // Even numbers are the user's and odd ones the assistant's, so number 5999 at the end is an
    // answer, and the first two elements are a question and an answer.
    for (int i = 0; i < 6000; ++i)
        chat->Messages.push_back(MakeMsg(i % 2 ? QStringLiteral("assistant") : QStringLiteral("user"),
                                         QStringLiteral("Сообщение %1").arg(i)));
    addAndShowChat(chat);
    // Painting makes the bubbles in view, so there are some in the dark theme before the switch.
    view().grab();
    // Held as an element and not as an index, which is looked up again when its pixel is read.
    const ElementPtr shown = panel().at(panel().count() - 1);
    page->themeSwitch->choose(ThemeChoice::Light);
    ASSERT_TRUE(waitUntil(
        [&] { return view().palette().color(QPalette::Window).rgba() == ThemeColors::Light.window; }));
    // The shown ones change at once; the switch makes none of the rest.
    EXPECT_EQ(hex(pixelAt(page->grab().toImage(), panel().indexOf(shown), 4)),
              hex(ThemeColors::Light.modelBubble));
    // Far fewer than the 6000 messages: a switch that walked through all the elements would make
    // them and exceed this.
    EXPECT_LT(panel().madeCount(), 200);
    // Those made later, far up the chat, are shown in the theme in use.
    view().changeView(0);
    // The bubbles at the top are made for this grab, after the switch, so nothing of the dark
    // theme may show in them.
    const QImage top = page->grab().toImage();
    EXPECT_EQ(hex(pixelAt(top, 0, 4)), hex(ThemeColors::Light.userBubble));
    EXPECT_EQ(hex(pixelAt(top, 1, 4)), hex(ThemeColors::Light.modelBubble));
    page->themeSwitch->choose(ThemeChoice::Dark);
}
