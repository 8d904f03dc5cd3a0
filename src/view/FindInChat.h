#pragma once

#include "chatview/Element.h"

#include <QDeadlineTimer>
#include <QString>
#include <functional>
#include <unordered_map>
#include <vector>

// Finding a text in the conversation on screen: the matches of a query in the messages' texts
// as shown, ignoring case and the difference of "ё" and "е". A find goes a slice at a time, so
// that typing never waits for a long chat; the folded text of each element is kept between
// finds (elements never change), so the next keystroke only scans.
class FindInChat {
public:
    struct Match {
        ElementPtr element;
        int from = 0;
        int length = 0;
        bool operator==(const Match&) const = default;
    };
    // An element's text as it is shown, in the positions its marks use.
    using ShownText = std::function<QString(const Element&)>;

    explicit FindInChat(ShownText shown);

    // Starts a find of `query` in the messages among `elements` (bubbles, not label lines),
    // dropping the find before. An empty query finds nothing, but the texts are worked out.
    void start(std::vector<ElementPtr> elements, const QString& query);
    // Goes on until the deadline has passed (at least one element); true once every element
    // has been looked at.
    bool advance(const QDeadlineTimer& deadline);
    bool isDone() const { return m_next >= m_elements.size(); }
    const QString& query() const { return m_query; }
    // In the order of the elements, and within one in the order of the text.
    const std::vector<Match>& matches() const { return m_matches; }
    // The texts kept are no longer shown so (the Markdown look changed).
    void forgetTexts() { m_texts.clear(); }

    // The match `by` steps from `current` among `count`, going round at either end.
    static int step(int current, int count, int by);
    // What the bar shows: «3 из 17» for the third of seventeen, «Не найдено» for none, nothing
    // for no query.
    static QString countText(const QString& query, int current, int count);

private:
    struct Text {
        ElementPtr element; // held, so the key is never reused while the entry lives
        QString folded;
        unsigned generation = 0;
    };
    ShownText m_shown;
    std::vector<ElementPtr> m_elements;
    size_t m_next = 0;
    QString m_query;
    QString m_folded;
    std::vector<Match> m_matches;
    std::unordered_map<const Element*, Text> m_texts;
    unsigned m_generation = 0;
};
