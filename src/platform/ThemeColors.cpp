/*
 * Holds the two colour sets, remembers which one is in use and turns a set into a Qt palette.
 * Drawing code reads the set through current(), while standard widgets get theirs from the palette
 * that setCurrent installs. The themeChoice functions are separate from this: they convert between
 * the stored word and the enum and do not switch colours themselves.
 */
#include "platform/ThemeColors.h"

#include <QApplication>
#include <QColor>

// Values are 0xAARRGGBB, all with alpha FF, so opaque. Designated initialisers must follow the
// order of the members in the struct, and a member left out becomes 0, which is fully transparent
// black; a new colour therefore needs an entry in both sets.
const ThemeColors ThemeColors::Dark{
    .view = 0xFF1E1E1E,
    .text = 0xFFFFFFFF,
    .label = 0xFFFFFFFF,
    .userBubble = 0xFF303030,
    .modelBubble = 0xFF212121,
    .systemBubble = 0xFF373737,
    .errorBubble = 0xFF401010,
    .errorOutline = 0xFFA03C3C,
    .hintBubble = 0xFF282828,
    .dimText = 0xFFD3D3D3,
    .cardOutline = 0xFF6E6E6E,
    .action = 0xFF00BFFF,
    .link = 0xFF8AB4F8,
    .codeBackground = 0xFF121212,
    .copyAction = 0xFFB0B0B0,
    .codeHeader = 0xFF262626,
    .rule = 0xFF6E6E6E,
    .tableHeader = 0xFF2E2E2E,
    .codeKeyword = 0xFFC792EA,
    .codeType = 0xFF4EC9B0,
    .codeString = 0xFFC3E88D,
    .codeComment = 0xFF8F969E,
    .codeNumber = 0xFFF78C6C,
    .codePreprocessor = 0xFFFF9CAC,
    .codeFunction = 0xFF82AAFF,
    .findMatch = 0xFF7A6A1C,
    .findMatchText = 0xFFFFFFFF,
    .findCurrent = 0xFFFFD54A,
    .findCurrentText = 0xFF101010,
    .icon = 0xFFFFFFFF,
    .iconDisabled = 0xFF808080,
    .window = 0xFF1E1F22,
    .base = 0xFF2B2D31,
    .button = 0xFF313338,
    .windowText = 0xFFE8E8E8,
    .placeholder = 0xFF8A8D93,
    .highlight = 0xFF3B82F6,
    .highlightedText = 0xFFFFFFFF,
    .brightText = 0xFFFFFFFF,
    .visitedLink = 0xFF9F7AEA,
    .shadow = 0xFF000000,
    .dark = true,
};

// Designed for a light desktop rather than inverted: near-white surfaces told apart by a
// slight tint, near-black text, links and actions in a deep blue; every text at least 4.5:1
// against what it stands on.
const ThemeColors ThemeColors::Light{
    .view = 0xFFF4F5F7,
    .text = 0xFF1C1D21,
    .label = 0xFF101114,
    .userBubble = 0xFFDCE6F7,
    .modelBubble = 0xFFFFFFFF,
    .systemBubble = 0xFFE6E8EC,
    .errorBubble = 0xFFFCE8E8,
    .errorOutline = 0xFFC0392B,
    .hintBubble = 0xFFEBEDF0,
    .dimText = 0xFF3E4248,
    .cardOutline = 0xFF9AA0A6,
    .action = 0xFF0B4FB3,
    .link = 0xFF1A56C4,
    .codeBackground = 0xFFEEF0F3,
    .copyAction = 0xFF4D5259,
    .codeHeader = 0xFFE2E5E9,
    .rule = 0xFFB8BCC2,
    .tableHeader = 0xFFF0F2F5,
    .codeKeyword = 0xFF7A1FA2,
    .codeType = 0xFF00616B,
    .codeString = 0xFF1B6E20,
    .codeComment = 0xFF595F68,
    .codeNumber = 0xFF9C3D00,
    .codePreprocessor = 0xFF9C2A6B,
    .codeFunction = 0xFF1A4FB0,
    .findMatch = 0xFFFFE58F,
    .findMatchText = 0xFF1C1D21,
    .findCurrent = 0xFFF2A900,
    .findCurrentText = 0xFF101010,
    .icon = 0xFF1C1D21,
    .iconDisabled = 0xFF9AA0A6,
    .window = 0xFFF4F5F7,
    .base = 0xFFFFFFFF,
    .button = 0xFFE6E8EC,
    .windowText = 0xFF1C1D21,
    .placeholder = 0xFF5F6570,
    .highlight = 0xFF0B57D0,
    .highlightedText = 0xFFFFFFFF,
    .brightText = 0xFFFFFFFF,
    .visitedLink = 0xFF6A3AB2,
    .shadow = 0xFF8A8F96,
    .dark = false,
};

namespace {

// Points at a set rather than copying it, and starts with a constant address, so current() works
// even before main runs.
const ThemeColors* inUse = &ThemeColors::Dark;

} // namespace

const ThemeColors& ThemeColors::current() {
    return *inUse;
}

void ThemeColors::setCurrent(const ThemeColors& colours) {
    // The pointer is switched before the palette is set, so a widget that handles the palette
    // change already reads the new colours from current(). The set passed in must outlive its use,
    // as Dark and Light do; a temporary would leave the pointer dangling.
    inUse = &colours;
    // Without an application object, or with one that has no widgets, only the pointer changes.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        QApplication::setPalette(colours.palette());
}

QPalette ThemeColors::palette() const {
    // The locals share names with members, hence this->. Note that the local text comes from
    // windowText, not from the member text, which colours the bubbles.
    const QColor window = QColor::fromRgba(this->window);
    const QColor base = QColor::fromRgba(this->base);
    const QColor button = QColor::fromRgba(this->button);
    const QColor text = QColor::fromRgba(windowText);
    const QColor dim = QColor::fromRgba(placeholder);

    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, button);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, dim);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, QColor::fromRgba(brightText));
    // The bevels: lighter and darker shades of the surfaces, as the style expects them.
    p.setColor(QPalette::Light, dark ? button.lighter(130) : QColor(Qt::white));
    // The factors are percentages of the colour's HSV value: the dark set's button has 0x38 = 56,
    // so lighter(115) gives about 64 and darker(120) about 47. The light set's button is already
    // at 236, so a small step of 104 takes it to about 245, still below 255.
    p.setColor(QPalette::Midlight, dark ? button.lighter(115) : button.lighter(104));
    p.setColor(QPalette::Mid, button.darker(120));
    p.setColor(QPalette::Dark, dark ? window.darker(130) : button.darker(150));
    p.setColor(QPalette::Shadow, QColor::fromRgba(shadow));
    p.setColor(QPalette::Highlight, QColor::fromRgba(highlight));
    p.setColor(QPalette::HighlightedText, QColor::fromRgba(highlightedText));
    // Palette links use the action colour; the member link is not part of the palette.
    p.setColor(QPalette::Link, QColor::fromRgba(action));
    p.setColor(QPalette::LinkVisited, QColor::fromRgba(visitedLink));
    // setColor without a group writes all groups, so the disabled colours have to come after the
    // calls above or they would be overwritten.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, dim);
    p.setColor(QPalette::Disabled, QPalette::Button, window);
    return p;
}

namespace themeChoice {

QString text(ThemeChoice choice) {
    switch (choice) {
    case ThemeChoice::Light:
        return QStringLiteral("light");
    case ThemeChoice::System:
        return QStringLiteral("system");
    case ThemeChoice::Dark:
        // Dark leaves the switch and shares the final return, which also covers a value outside
        // the enum.
        break;
    }
    return QStringLiteral("dark");
}

std::optional<ThemeChoice> parse(const QString& text) {
    // Compares with the words text() produces, so reading and writing cannot drift apart; a new
    // choice must be added to this list too. " Light " gives Light, while an empty string or
    // "blue" gives nothing.
    for (ThemeChoice c : {ThemeChoice::Dark, ThemeChoice::Light, ThemeChoice::System})
        if (text.trimmed().compare(themeChoice::text(c), Qt::CaseInsensitive) == 0)
            return c;
    return std::nullopt;
}

ThemeChoice fromSetting(const std::optional<QString>& kept) {
    // A missing setting and an unreadable one end the same way, without an error being reported.
    return kept ? parse(*kept).value_or(ThemeChoice::Dark) : ThemeChoice::Dark;
}

} // namespace themeChoice
