#pragma once

#include <QTextBlockFormat>

// What MarkdownDocument's parts share of its looks.
namespace MarkdownLooks {

// The spacing, in ems of the body text.
inline constexpr double BlockGap = 0.75;     // between paragraphs, lists, quotes, code and tables
inline constexpr double ItemGap = 0.25;      // between the items of a list
inline constexpr double HeadingAbove = 1.1;  // before a heading
inline constexpr double HeadingBelow = 0.45; // between a heading and what it heads
inline constexpr double QuoteIndent = 1.1;   // a quote's text from its bar, per level
inline constexpr double CodePad = 0.6;       // the code from its background's edges
inline constexpr double HeaderPad = 0.3;     // the header row's text from its top and bottom
inline constexpr double CellPadX = 0.5, CellPadY = 0.25;

inline bool isCodeBlock(const QTextBlockFormat& bf) {
    return bf.hasProperty(QTextFormat::BlockCodeFence) || bf.nonBreakableLines();
}

} // namespace MarkdownLooks
