/*
 * Finds the bounds of a word or a paragraph in a string; a paragraph runs between line feeds or
 * line separators, and a word comes from Qt's word boundaries.
 */
#include "chatview/LaidOutText.h"

#include <QTextBoundaryFinder>
#include <algorithm>

std::pair<int, int> LaidOutText::unitOf(const QString& text, int pos, bool paragraph) {
    const int n = int(text.size());
    pos = std::clamp(pos, 0, n);
    if (paragraph) {
        auto isBreak = [](QChar c) { return c == QChar::LineSeparator || c == u'\n'; };
        int from = pos, to = pos;
        while (from > 0 && !isBreak(text[from - 1]))
            --from;
        while (to < n && !isBreak(text[to]))
            ++to;
        return {from, to};
    }
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
    words.setPosition(pos);
    // A position just after a word still picks that word: in "ab cd", 2 is an end, not a start, so
    // the search steps back to 0 and gives [0, 2).
    int from = words.isAtBoundary() && (words.boundaryReasons() & QTextBoundaryFinder::StartOfItem)
                   ? pos
                   : int(words.toPreviousBoundary());
    words.setPosition(std::max(0, from));
    int to = int(words.toNextBoundary());
    if (from < 0)
        from = 0;
    if (to < 0)
        to = n;
    return {from, to};
}
