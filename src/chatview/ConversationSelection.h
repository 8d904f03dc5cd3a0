#pragma once

#include <utility>

// A selection in the conversation: from an anchor to a focus, each a text position inside an
// element, as a web page selects across paragraphs. Held by element index and text position,
// so it does not depend on where the elements are laid out (it survives scrolling, measuring
// and a change of width).
struct ConversationSelection {
    struct End {
        int index = -1;
        int pos = 0;
        auto operator<=>(const End&) const = default;
    };
    End anchor, focus;

    bool isEmpty() const { return anchor.index < 0 || anchor == focus; }
    void clear() { anchor = focus = End{}; }
    std::pair<End, End> ordered() const {
        return anchor <= focus ? std::pair{anchor, focus} : std::pair{focus, anchor};
    }
    // The range [from, to) of the element that is selected, or false when none of it is.
    bool rangeIn(int index, int length, int* from, int* to) const {
        if (isEmpty())
            return false;
        const auto [lo, hi] = ordered();
        if (index < lo.index || index > hi.index)
            return false;
        *from = index == lo.index ? lo.pos : 0;
        *to = index == hi.index ? hi.pos : length;
        return *to > *from;
    }
    // An element was removed: later indices move up; a selection that held it is dropped.
    void removed(int index) {
        if (anchor.index == index || focus.index == index) {
            clear();
            return;
        }
        for (End* e : {&anchor, &focus})
            if (e->index > index)
                --e->index;
    }
    // Elements were inserted at an index: that one and later ones move down.
    void inserted(int index, int n) {
        for (End* e : {&anchor, &focus})
            if (e->index >= index)
                e->index += n;
    }
};
