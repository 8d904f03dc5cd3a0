#pragma once

#include <QPalette>
#include <QRgb>
#include <QString>
#include <optional>

// Every colour of the window in one place: the conversation's elements, the input row and the
// palette the widgets and dialogs are drawn with. Two instances, the dark look the window has
// always had and a light one; the one in use is chosen at run time.
struct ThemeColors {
    // The conversation.
    QRgb view;         // its background
    QRgb text;         // a bubble's text
    QRgb label;        // the lines over the bubbles («Вы», «Quillet», …), shown at 0.6 or 0.7 opacity
    QRgb userBubble;   // the user's question
    QRgb modelBubble;  // the model's answer, «Печатает…»
    QRgb systemBubble; // a notice of the program, the results card
    QRgb errorBubble;
    QRgb errorOutline;
    QRgb hintBubble;
    QRgb dimText; // the hint's and «Печатает…»'s text
    QRgb cardOutline;
    QRgb action; // the clickable lines «Остановить» and «Повторить», the help link
    QRgb link;   // an address inside a text
    QRgb codeBackground; // a Markdown code block and inline code
    QRgb copyAction;     // a code block's «Копировать» and its language
    QRgb codeHeader;     // the row above a code block that holds them
    QRgb rule;           // a Markdown horizontal rule and table lines
    QRgb tableHeader;    // a Markdown table's header row
    // Code's tokens, on the code's background.
    QRgb codeKeyword;
    QRgb codeType;
    QRgb codeString;
    QRgb codeComment;
    QRgb codeNumber;
    QRgb codePreprocessor;
    QRgb codeFunction;
    // Found text: every match, and the current one standing out, each with a text colour
    // that reads on it.
    QRgb findMatch;
    QRgb findMatchText;
    QRgb findCurrent;
    QRgb findCurrentText;
    // The input row's icons (the mode and the send icon); the send icon while there is
    // nothing to send.
    QRgb icon;
    QRgb iconDisabled;
    // The widgets' palette.
    QRgb window;
    QRgb base;
    QRgb button;
    QRgb windowText;
    QRgb placeholder;
    QRgb highlight;
    QRgb highlightedText;
    QRgb brightText;
    QRgb visitedLink;
    QRgb shadow;
    bool dark;

    static const ThemeColors Dark;
    static const ThemeColors Light;

    // The colours in use (Dark until set). Setting them sets their palette as the
    // application's, so every widget and dialog is told (QEvent::PaletteChange) and repaints.
    static const ThemeColors& current();
    static void setCurrent(const ThemeColors& colours);

    QPalette palette() const;
};

// What the user chose in the settings, kept as `Theme` in Quillet.ini.
enum class ThemeChoice { Dark, Light, System };

namespace themeChoice {

inline const QString SettingKey = QStringLiteral("Theme");
// The stored form: "dark", "light", "system".
QString text(ThemeChoice choice);
// Nothing for a value that names no choice.
std::optional<ThemeChoice> parse(const QString& text);
// The kept choice; dark when none is kept or it names none.
ThemeChoice fromSetting(const std::optional<QString>& kept);

} // namespace themeChoice
