#pragma once

#include "chatview/Element.h"

#include <QObject>
#include <functional>
#include <vector>

// The conversation's ordered list of visual children. Cheap to append to and to clear;
// the view (ConversationView) listens to its signals. A long chat fills it with `assign`:
// its elements are made when first asked for, so opening it costs no text of its own.
class ConversationPanel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Makes the element at an index of an assigned panel.
    using Maker = std::function<ElementPtr(int)>;
    // What a height guess needs of that element's text, counted without making the element.
    using SizeHint = std::function<TextStats(int)>;

    int count() const { return int(m_children.size()); }
    // Makes the element when it is not made yet.
    const ElementPtr& at(int i) const;
    // Every element, each made.
    const std::vector<ElementPtr>& children() const;
    int indexOf(const ElementPtr& e) const;
    bool isMade(int i) const { return m_children[size_t(i)] != nullptr; }
    // How many elements are made (the rest wait to be asked for).
    int madeCount() const;
    // The hint's figures of the text of an element not made yet.
    TextStats textStatsHint(int i) const;

    // Whether the element at an index is the maker's, so it can be let go of and made again.
    bool canRemake(int i) const { return !m_source.empty() && m_source[size_t(i)] >= 0; }
    // Lets go of such an element when nothing else holds it; the next `at` makes it again.
    void release(int i);

    void append(ElementPtr e);
    // Removal by identity; an element that is not a child changes nothing.
    bool remove(const ElementPtr& e);
    void clear();
    // Clears, then holds `n` elements that `make` makes when first asked for. `make` and `size`
    // are let go of on another thread when the panel is cleared.
    void assign(int n, Maker make, SizeHint size);

Q_SIGNALS:
    void appended(int index);
    void removedAt(int index);
    void cleared();
    // After `assign`: the children are new.
    void assigned();

private:
    void retireSlice();

    // Elements let go of by a clear, freed a slice at a time: a long chat's laid-out texts take
    // longer than a frame to free.
    std::vector<ElementPtr> m_retired;
    bool m_retiring = false;
    // An element not made yet is null here; `m_source` maps indexes back to the maker's.
    mutable std::vector<ElementPtr> m_children;
    std::vector<int> m_source; // the maker's index of each child, while any is not made
    Maker m_make;
    SizeHint m_size;
};
