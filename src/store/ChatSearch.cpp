#include "store/ChatSearch.h"

#include "platform/FileMapping.h"
#include "platform/TextFold.h"

#include <QByteArrayView>
#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

namespace {

constexpr int LineContext = 40;
constexpr int LineLength = 120;

// glibc's memmem scans at memory speed; QByteArray::indexOf is several times slower on a
// short needle.
bool containsBytes(const QByteArray& haystack, const QByteArray& needle) {
#if defined(__GLIBC__)
    return ::memmem(haystack.constData(), size_t(haystack.size()), needle.constData(),
                    size_t(needle.size())) != nullptr;
#else
    return std::string_view(haystack.constData(), size_t(haystack.size()))
               .find(std::string_view(needle.constData(), size_t(needle.size()))) != std::string_view::npos;
#endif
}

// The line of text around pos, shortened to about LineLength characters around the match.
ChatSearch::Hit lineAt(const QString& text, qsizetype pos, qsizetype length) {
    qsizetype start = text.lastIndexOf(QLatin1Char('\n'), pos) + 1;
    qsizetype end = text.indexOf(QLatin1Char('\n'), pos + length);
    if (end < 0)
        end = text.size();
    QString prefix, suffix;
    if (pos - start > LineContext) {
        start = pos - LineContext;
        prefix = QStringLiteral("…");
    }
    if (end - start > LineLength && end > pos + length) {
        end = std::max(pos + length, start + LineLength);
        suffix = QStringLiteral("…");
    }
    ChatSearch::Hit hit;
    hit.line = prefix + text.mid(start, end - start) + suffix;
    hit.matchStart = int(prefix.size() + pos - start);
    hit.matchLength = int(length);
    return hit;
}

} // namespace

QString ChatSearch::fold(const QString& text) {
    return foldForFind(text);
}

const QByteArray& ChatSearch::folded(const Message& message) {
    Folded& entry = m_folded[message.get()];
    if (!entry.message) {
        entry.message = message;
        entry.utf8 = fold(messageContent(*message)).toUtf8();
    }
    entry.generation = m_generation;
    return entry.utf8;
}

const std::vector<QByteArray>& ChatSearch::folded(const EncodedPtr& encoded) {
    FoldedText& entry = m_foldedText[encoded.get()];
    if (!entry.encoded) {
        m_foldedNew = true;
        entry.encoded = encoded;
        entry.utf8.reserve(encoded->count());
        // Each message is made, folded and dropped: the chat stays as compact as it was read.
        for (size_t i = 0; i < encoded->count(); ++i)
            entry.utf8.push_back(fold(messageContent(*encoded->decodeOne(i))).toUtf8());
    }
    entry.generation = m_generation;
    return entry.utf8;
}

std::optional<std::vector<ChatSearch::Hit>> ChatSearch::run(const std::vector<Source>& sources,
                                                            const QString& query,
                                                            const std::atomic<bool>& cancelled) {
    const std::lock_guard lock(m_mutex);
    if (cancelled)
        return std::nullopt;
    // Folding reads every message of the chats kept as their text, in the mapped file's pages.
    struct HandBack {
        bool& folded;
        ~HandBack() {
            if (std::exchange(folded, false))
                fileMapping::handBackAll();
        }
    } handBack{m_foldedNew};
    ++m_generation;
    const QString foldedQuery = fold(query);
    const QByteArray needle = foldedQuery.toUtf8();
    std::vector<Hit> hits;
    for (const Source& source : sources) {
        if (cancelled)
            return std::nullopt;
        const bool titleMatches = fold(source.title).contains(foldedQuery);
        std::optional<Hit> hit;
        const std::vector<QByteArray>* foldedText = source.encoded ? &folded(source.encoded) : nullptr;
        const size_t count = foldedText ? foldedText->size() : source.messages.size();
        for (size_t i = 0; i < count; ++i) {
            // One chat may hold most of the history: the next keystroke must not wait for it.
            if (i % 256 == 255 && cancelled)
                return std::nullopt;
            // UTF-8 is self-synchronising: a match of the bytes is a match of the characters.
            if (!containsBytes(foldedText ? (*foldedText)[i] : folded(source.messages[i]), needle))
                continue;
            const QString text =
                messageContent(foldedText ? *source.encoded->decodeOne(i) : *source.messages[i]);
            const QString foldedText = fold(text);
            const qsizetype pos = foldedText.indexOf(foldedQuery);
            // Folding keeps the length of all but a few rare letters; without it there is no
            // place to mark, and the line is the message's start.
            hit = foldedText.size() == text.size() && pos >= 0 ? lineAt(text, pos, foldedQuery.size())
                                                               : lineAt(text, 0, 0);
            hit->message = int(i);
            break;
        }
        // Then the chat's other versions: a hit there counts on from the shown messages.
        for (size_t k = 0; !hit && k < source.others.size(); ++k) {
            if (!containsBytes(folded(source.others[k]), needle))
                continue;
            const QString text = messageContent(*source.others[k]);
            const QString foldedText = fold(text);
            const qsizetype pos = foldedText.indexOf(foldedQuery);
            hit = foldedText.size() == text.size() && pos >= 0 ? lineAt(text, pos, foldedQuery.size())
                                                               : lineAt(text, 0, 0);
            hit->message = int(count + k);
        }
        if (!hit && titleMatches)
            hit = Hit{};
        if (hit) {
            hit->chat = source.chat;
            hits.push_back(std::move(*hit));
        }
    }
    // A whole search has seen every message still there; the rest are gone from the chats.
    std::erase_if(m_folded, [this](const auto& entry) { return entry.second.generation != m_generation; });
    std::erase_if(m_foldedText,
                  [this](const auto& entry) { return entry.second.generation != m_generation; });
    return hits;
}
