#include "view/TextStatsOf.h"

#include "TestSupport.h"
#include "platform/Json.h"
#include "store/ChatFileCodec.h"

#include <gtest/gtest.h>

namespace {

// One message object as the chat file's writer writes it.
std::string writtenMessage(const QString& content) {
    ChatFileCodec::ChatSnapshot chat{QStringLiteral("t"), {MakeMsg(QStringLiteral("user"), content)}};
    const std::string file = ChatFileCodec::encode({chat});
    const std::string open = "\"messages\":[";
    const size_t from = file.find(open) + open.size();
    return file.substr(from, file.size() - from - std::string("]}]").size());
}

} // namespace

// A chat kept as the file's text guesses its heights from that text: the figures must be those
// of the decoded text, whatever the writer escapes.
TEST(TextStatsTest, AWrittenMessageCountsAsItsDecodedText) {
    const QString contents[] = {
        QString(),
        QStringLiteral("привет"),
        QStringLiteral("две\nстроки\r\nи ещё\rодна"),
        QStringLiteral("кавычки \" и \\ обратная черта / и\tтаб"),
        QStringLiteral("управляющие \x01\x08\x0c\x1f\x7f"),
        QStringLiteral("эмодзи 😀👨‍👩‍👧 и 🇷🇺"),
        QString::fromUtf8("U+2028 \u2028 и U+2029 \u2029"),
        QStringLiteral("\n\n\n"),
        QString(300, QLatin1Char('x')) + QStringLiteral("\"content\":\"не имя\""),
    };
    for (const QString& content : contents) {
        SCOPED_TRACE(content.toStdString());
        const std::string written = writtenMessage(content);
        const TextStats want = textStats::ofUtf8(content.toStdString());
        const TextStats got = textStats::ofWrittenMessage(written);
        EXPECT_EQ(got.paragraphs, want.paragraphs) << written;
        EXPECT_EQ(got.chars, want.chars) << written;
    }
    // Figures of the text as shown: UTF-16 units, line feeds apart.
    const TextStats two = textStats::ofUtf8("a😀\nb");
    EXPECT_EQ(two.paragraphs, 2);
    EXPECT_EQ(two.chars, 4);
    // A message with no text to show.
    EXPECT_EQ(textStats::ofWrittenMessage(R"({"role":"user","content":null})").chars, 0);
}
