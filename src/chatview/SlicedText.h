#pragma once

#include "chatview/LaidOutText.h"

#include <QDeadlineTimer>
#include <QString>

// A text laid out a slice at a time by its owner (a long plain text's pieces, a long or growing
// answer's Markdown blocks): what is laid out so far is shown, with a guess for the rest.
class SlicedText : public LaidOutText {
public:
    // Shows the text up to where `showUpTo` falls (not less than before).
    virtual void showUpTo(qsizetype showUpTo) = 0;
    // The text grew at its end: `longer` begins with the text laid out so far. Only what saw
    // the old end is laid out again.
    virtual void grow(QString longer, qsizetype showUpTo) = 0;
    // Lays out further slices until the deadline has passed (at least one when `atLeastOne`);
    // returns whether any was laid out.
    virtual bool layoutUntil(const QDeadlineTimer& deadline, bool atLeastOne) = 0;
    // Everything to be shown is laid out.
    virtual bool isDone() const = 0;
    // The text goes on past what is shown.
    virtual bool isCut() const = 0;
    // The height laid out so far with a guess for the rest.
    virtual double estimatedHeight() const = 0;
    // Forgets the layouts kept for painting.
    virtual void releaseCache() const = 0;
    // Whether it shows the text's Markdown rendered.
    virtual bool rendersMarkdown() const { return false; }
};
