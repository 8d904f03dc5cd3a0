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
    // are let go of on another thread when the panel is cleared. When the elements are the
    // messages of a chat, `chat` names it: element i then shows its message i.
    void assign(int n, Maker make, SizeHint size, const void* chat = nullptr);

    // Changes in place: the view keeps its place (or its end, when it is at the end).
    // Elements at an index, the element at an index for another, elements taken out.
    void insert(int index, std::vector<ElementPtr> elements);
    void replace(int index, ElementPtr e);
    void removeAt(int index, int n = 1);
    // The element at the index now holds a longer text that begins with the one it held; only
    // what follows the old end is laid out anew.
    void textGrown(int index);

    // The panel index of a message's bubble, or -1 when it is not shown; makes no element.
    int indexOfMessage(const void* chat, int message) const;
    // A chat's messages from `from` on have moved by `by` (1 after one was inserted before
    // them, -1 after one was removed); the elements that show them follow.
    void messagesMoved(const void* chat, int from, int by);
    // A message inserted into its chat at `message`: the later ones move down and its elements
    // (its label line and bubble) go where it belongs: before the next message's, else after
    // the one before's, else at the end.
    void insertMessage(const void* chat, int message, std::vector<ElementPtr> elements);
    // A message removed from its chat: its bubble and label line go, the later ones move up.
    bool removeMessage(const void* chat, int message);
    // A new bubble for a message in place of its old one; the label line stays, now the new one's.
    bool replaceMessage(const void* chat, int message, ElementPtr bubble);

Q_SIGNALS:
    void appended(int index);
    void removedAt(int index);
    void cleared();
    // After `assign`: the children are new.
    void assigned();
    // `removed` children at the index gave way to `inserted` ones; one replaced by itself:
    // its text grew (textGrown).
    void splicedAt(int index, int removed, int inserted);

private:
    void retireSlice();
    // The message index of a child the maker makes, as moved since the panel was assigned.
    int movedIndex(int source) const;
    MessageOf messageAt(int i) const;
    // Where a message's elements start (its label line, else its bubble), or -1.
    int firstOfMessage(const void* chat, int message) const;

    // Elements let go of by a clear, freed a slice at a time: a long chat's laid-out texts take
    // longer than a frame to free.
    std::vector<ElementPtr> m_retired;
    bool m_retiring = false;
    // An element not made yet is null here; `m_source` maps indexes back to the maker's.
    mutable std::vector<ElementPtr> m_children;
    std::vector<int> m_source; // the maker's index of each child, while any is not made
    Maker m_make;
    SizeHint m_size;
    // The assigned chat, and the moves of its messages since (applied to each element made).
    const void* m_chat = nullptr;
    struct Move {
        int from, by;
    };
    std::vector<Move> m_moves;
};
