#pragma once

#include "chatview/Element.h"
#include "chatview/ElementPainter.h"
#include "chatview/LongTextLayout.h"
#include "chatview/MarkdownDocument.h"
#include "chatview/PlainText.h"
#include "chatview/SlicedText.h"

#include <memory>

// The view's record of one element, and what measuring and painting hold for it.

struct Measured {
    int width = -1; // -1: not measured
    ElementGeometry geo;
    std::shared_ptr<SlicedText> flow; // a long text's pieces
};

// What an item holds once it is measured or laid out; most items of a long chat never are.
struct ItemState {
    Measured now;                     // at the current width, when measured; a long text's partial geometry
    Measured before;                  // at the width before, kept for a width that comes back
    std::unique_ptr<PlainText> plain; // the text laid out as it is written
    std::unique_ptr<MarkdownDocument> doc; // the text laid out as Markdown
    // A long text being laid out at the current width, a slice at a time.
    std::shared_ptr<SlicedText> pending;
    int pendingWidth = -1;
};

// One element of the panel, small enough for a chat of a hundred thousand messages.
struct Item {
    ElementPtr el; // null until the panel's element is made
    TextStats stats;
    qsizetype statsChars = 0; // how much of the text the stats count
    int height = 0;           // the slot height in use: measured at the current width, or a guess
    bool held = false;        // among the holders of layouts for painting
    bool isLong = false;
    bool markdownSyntax = false; // shown as Markdown while Markdown is on
    bool expanded = false;       // a long text shown whole
    bool grows = false;          // its text has grown in place (a streamed answer)
    std::unique_ptr<ItemState> state;

    ItemState& x() {
        if (!state)
            state = std::make_unique<ItemState>();
        return *state;
    }
    int measuredWidth() const { return state ? state->now.width : -1; }
    // The geometry at the current width; empty when never measured.
    const ElementGeometry& geo() const {
        static const ElementGeometry none;
        return state ? state->now.geo : none;
    }
};

// The layout of a long text at a width, finished or not.
inline const SlicedText* flowOf(const Item& it, int width) {
    if (!it.state)
        return nullptr;
    if (it.state->now.width == width)
        return it.state->now.flow.get();
    return it.state->pendingWidth == width ? it.state->pending.get() : nullptr;
}
