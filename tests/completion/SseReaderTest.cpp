/*
 * Feeds SseReader bodies cut into chunks of several sizes and checks the text and the state it
 * ends in. Rows hold event streams, including broken ones, and one plain JSON body. The reader has
 * to join lines and characters that a chunk boundary splits.
 */
#include "completion/SseReader.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

QByteArray piece(const char* text) {
    return QByteArray(R"(data: {"choices":[{"delta":{"content":")") + text + "\"}}]}\n\n";
}

struct Row {
    const char* name;
    QByteArray body;
    size_t chunk; // bytes per feed; 0: all at once
    QString text;
    bool done;
    bool plain;
};

TEST(SseReaderTest, ReadsTheAnswerWhateverTheChunks) {
    const QByteArray two = piece("При") + piece("вет") + "data: [DONE]\n\n";
    const QByteArray crlf = QByteArray(piece("a")).replace("\n", "\r\n") + "data: [DONE]\r\n\r\n";
    const QByteArray noise = ": keep-alive\n\nevent: ping\ndata: not json\n\n" +
                             QByteArray(R"(data: {"choices":[{"delta":{"role":"assistant"}}]})") + "\n\n" +
                             piece("x") + "data:[DONE]\n\n" + piece("after");
    // clang-format off
    const Row rows[] = {
        {"whole",                 two,   0, QStringLiteral("Привет"), true,  false},
        {"a byte at a time",      two,   1, QStringLiteral("Привет"), true,  false},
        {"seven bytes at a time", two,   7, QStringLiteral("Привет"), true,  false},
        {"CRLF lines",            crlf,  3, QStringLiteral("a"),      true,  false},
        {"noise and after DONE",  noise, 5, QStringLiteral("x"),      true,  false},
        {"cut before DONE",       piece("на") + "data: {\"cho", 4, QStringLiteral("на"), false, false},
        // Read as the chat file is, one byte at a time so no character meets a whole line.
        {"lone surrogates",       piece("a\\ud800b") + piece("\\udc00") + "data: [DONE]\n", 1,
         QStringLiteral("a\uFFFDb\uFFFD"), true, false},
        {"invalid UTF-8",         piece("д\xff\xd0") + piece("ё") + "data: [DONE]\n", 1,
         QStringLiteral("д\uFFFD\uFFFDё"), true, false},
        {"four-byte characters",  piece("\xf0\x9f\x98\x80\\ud83d\\ude00") + "data: [DONE]\n", 3,
         QStringLiteral("\U0001F600\U0001F600"), true, false},
        {"plain JSON",            R"( {"choices":[{"message":{"content":"ok"}}]})", 2, QString(), false, true},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SseReader reader;
        // With a chunk of 7, a body of 20 bytes is fed as 7, 7 and 6; the min below cuts the last
        // piece.
        const size_t step = row.chunk ? row.chunk : size_t(row.body.size());
        QString seen;
        for (qsizetype at = 0; at < row.body.size(); at += qsizetype(step))
            if (reader.feed(
                    QByteArrayView(row.body).sliced(at, std::min<qsizetype>(step, row.body.size() - at))))
                seen = reader.text();
        EXPECT_EQ(reader.text(), row.text);
        // seen is refreshed only when feed returns true, so a feed that added text without
        // reporting it would leave the two different.
        EXPECT_EQ(seen, row.text);
        EXPECT_EQ(reader.done(), row.done);
        EXPECT_EQ(reader.isPlain(), row.plain);
        EXPECT_EQ(reader.isStream(), !row.plain);
    }
}

} // namespace
