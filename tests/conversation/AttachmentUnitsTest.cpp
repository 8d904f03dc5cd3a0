/*
 * Turns bytes and files into attachments, builds questions from them and reads those questions
 * back, checking the outcome at each step. The helpers encode pictures in memory, and only the
 * test of bad files works on disk. A refused item arrives as a UserError, whose Russian message is
 * searched for a phrase and for the item's quoted name. The later tests follow an attachment
 * onward: questionMessage or questionText joins it to the typed text, and splitQuestion,
 * messageContent or contentParts::shownOf takes the content apart again.
 */
#include "conversation/Attachment.h"
#include "platform/Json.h"
#include "platform/UserError.h"
#include "store/ChatExport.h"
#include "store/ContentParts.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The buffer writes straight into bytes, so nothing has to be flushed before the return. A failed
// write is reported with the format's name but does not stop the test; the caller then gets
// whatever was written, possibly nothing.
QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(QImageWriter(&buffer, format).write(image)) << format;
    return bytes;
}

// A picture with many colours, as a photo has.
QImage photo(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    // The fixed seed gives the same pixels on every run. The noise in blue lies over slopes of red
    // and green, so even neighbouring pixels mostly differ in colour.
    QRandomGenerator random(7);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb((x * 255) / w, (y * 255) / h, int(random.bounded(256))));
    return image;
}

QImage decoded(const Attachment& a) {
    // The format is guessed from the data and not from a.mime, so the mime needs a check of its
    // own. Data that does not decode leaves a null image, whose 0 by 0 size fails the size checks.
    QImage out;
    out.loadFromData(a.data);
    return out;
}

// The reason a refused item gives, or "" when it was taken.
QString refusalOf(const QByteArray& bytes, const QString& name = QStringLiteral("f")) {
    // Only a UserError counts as a refusal; another exception leaves the helper and fails the
    // test. An item that was taken gives "", in which the caller's search for a phrase fails too.
    try {
        attachments::fromBytes(bytes, name);
        return QString();
    } catch (const UserError& e) {
        return e.message();
    }
}

TEST(AttachmentUnits, TextsDecodeFromUtf8AndUtf16WithTheirMark) {
    const QString text = QStringLiteral("строка 1\n\tстрока 2 ✓");
    QByteArray utf16le("\xFF\xFE", 2), utf16be("\xFE\xFF", 2);
    for (const QChar c : text) {
        // Splitting each unit by hand keeps the result free of the machine's byte order: U+0441
        // goes out as 41 04 here and as 04 41 in the next statement.
        utf16le.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
        utf16be.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
    }
    for (const QByteArray& bytes :
         {text.toUtf8(), QByteArray("\xEF\xBB\xBF") + text.toUtf8(), utf16le, utf16be}) {
        const Attachment a = attachments::fromBytes(bytes, QStringLiteral("заметки.txt"));
        EXPECT_EQ(a.kind, Attachment::Kind::Text);
        EXPECT_EQ(a.text, text) << bytes.toHex().constData();
        // The size counts the bytes given, mark included, while the text must come out without the
        // mark. These 20 characters take 34 bytes as UTF-8, 37 with its mark and 42 as marked
        // UTF-16.
        EXPECT_EQ(a.size, bytes.size());
    }
}

TEST(AttachmentUnits, WhatIsNeitherTextNorASupportedImageIsRefusedByName) {
    // The explicit length 6 keeps the zero byte and what follows it. \xC3 opens a two-byte
    // sequence that \x28 cannot finish. The row of letters is valid text one byte over TextLimit,
    // so only its size can get it refused.
    const struct {
        QByteArray bytes;
        const char* says;
    } cases[] = {
        {QByteArray(), "пуст"},
        {QByteArray("ELF\0\x01\x02", 6), "не текст"},
        {QByteArray("\xC3\x28 broken utf-8"), "не текст"},
        {QByteArray(int(attachments::TextLimit) + 1, 'a'), "больше 1 МБ"},
        {encoded(photo(8, 8), "bmp"), "не поддерживается"},
        // A PNG cut after its header: known by content, but it does not decode.
        {encoded(photo(64, 64), "png").left(60), "повреждено"},
        {QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(40, '\0'), "повреждено"},
    };
    for (const auto& c : cases) {
        const QString why = refusalOf(c.bytes, QStringLiteral("данные.bin"));
        EXPECT_TRUE(why.contains(QString::fromUtf8(c.says))) << why.toStdString() << " for " << c.says;
        EXPECT_TRUE(why.contains(QStringLiteral("«данные.bin»"))) << why.toStdString();
    }
}

TEST(AttachmentUnits, ImagesAreScaledToTheLongSideAndReencoded) {
    // A photo becomes a JPEG no larger than 2048 on its long side.
    const Attachment big = attachments::fromBytes(encoded(photo(3000, 1000), "png"), QStringLiteral("p.png"));
    EXPECT_EQ(big.kind, Attachment::Kind::Image);
    EXPECT_EQ(big.mime, "image/jpeg");
    // The width meets the limit exactly, and 1000 * 2048 / 3000 is 682.67, so the height may land
    // a pixel to either side of 683.
    EXPECT_EQ(decoded(big).width(), 2048);
    EXPECT_NEAR(decoded(big).height(), 683, 1);
    EXPECT_FALSE(big.thumbnail.isNull());
    EXPECT_LE(std::max(big.thumbnail.width(), big.thumbnail.height()), attachments::ThumbnailSide);

    // Transparency and few colours stay PNG; a small image keeps its size.
    QImage clear(300, 200, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels until it is filled. The rectangle starts at 10, 10,
    // which leaves the corner at 0, 0 fully transparent for the last check.
    clear.fill(Qt::transparent);
    // The painter is a temporary that ends with this statement, so the painting is finished before
    // the image is copied or encoded.
    QPainter(&clear).fillRect(10, 10, 50, 50, QColor(255, 0, 0, 128));
    QImage flat(400, 100, QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter(&flat).fillRect(0, 0, 200, 100, Qt::blue);
    for (const QImage& image : {clear, flat}) {
        const Attachment a = attachments::fromBytes(encoded(image, "png"), QStringLiteral("i.png"));
        EXPECT_EQ(a.mime, "image/png");
        EXPECT_EQ(decoded(a).size(), image.size());
    }
    const QImage back = decoded(attachments::fromBytes(encoded(clear, "png"), QStringLiteral("i.png")));
    // The mime alone would not prove this, as a PNG can also be opaque.
    EXPECT_EQ(qAlpha(back.pixel(0, 0)), 0);
}

TEST(AttachmentUnits, WebpJpegAndTheFirstFrameOfAGifAreRead) {
    // Stops here when the plugin is absent, since the failures that would follow in the loop say
    // less about the cause.
    ASSERT_TRUE(QImageReader::supportedImageFormats().contains("webp")) << "the WebP image plugin is missing";
    for (const char* format : {"webp", "jpeg"}) {
        const Attachment a = attachments::fromBytes(encoded(photo(120, 80), format), QStringLiteral("x"));
        EXPECT_EQ(a.kind, Attachment::Kind::Image) << format;
        // Only the kind and the size are compared, because lossy formats do not give back the same
        // pixels.
        EXPECT_EQ(decoded(a).size(), QSize(120, 80)) << format;
    }
    // Two frames of one pixel: red, then green (Qt writes no GIF, so it is written here).
    const QByteArray frame =
        QByteArray("!\xF9\x04\x00\x0A\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00", 18);
    // The lengths are spelled out because the pieces hold zero bytes, at which a plain literal
    // would end. Both frames share one header and differ only in their data.
    const QByteArray gif = QByteArray("GIF89a\x01\x00\x01\x00\x80\x00\x00\xFF\x00\x00\x00\xFF\x00", 19) +
                           frame + QByteArray("\x02\x02\x44\x01\x00", 5) + frame +
                           QByteArray("\x02\x02\x4C\x01\x00", 5) + ";";
    const Attachment a = attachments::fromBytes(gif, QStringLiteral("anim.gif"));
    // Must hold before the next line, as a null image has no pixel to read.
    ASSERT_EQ(decoded(a).size(), QSize(1, 1));
    EXPECT_EQ(decoded(a).pixel(0, 0), qRgb(255, 0, 0));
}

TEST(AttachmentUnits, BadFilesAreRefusedWithoutWaiting) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString device = dir.filePath(QStringLiteral("zero"));
    // A link to the device needs no root rights, unlike making a device node. The expected message
    // speaks of a device, so the link has to be followed. Reading it would never reach an end.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), device));
    const QString huge = dir.filePath(QStringLiteral("huge.png"));
    {
        // The inner scope closes the file, so its contents and its length are on disk before
        // readFile looks at it.
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(encoded(photo(16, 16), "png"));
        ASSERT_TRUE(f.resize(attachments::ImageLimit + 1)); // sparse: nothing written
    }
    const QString empty = dir.filePath(QStringLiteral("empty.txt"));
    QFile(empty).open(QIODevice::WriteOnly);
    const QString unreadable = dir.filePath(QStringLiteral("secret.txt"));
    {
        QFile f(unreadable);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    ::chmod(QFile::encodeName(unreadable).constData(), 0);
    // Mode 0 does not stop root from reading, so that row gets an empty phrase and is skipped
    // below.
    const bool root = ::geteuid() == 0;
    const struct {
        QString path;
        const char* says;
    } cases[] = {
        {dir.path(), "папка"},
        {fifo, "канал"},
        {device, "устройство"},
        {huge, "слишком большой"},
        {empty, "пуст"},
        {dir.filePath(QStringLiteral("missing.txt")), "открыть"},
        {unreadable, root ? "" : "открыть"},
    };
    for (const auto& c : cases) {
        if (!*c.says)
            continue; // root reads any file
        try {
            // Opening a fifo that has no writer normally blocks, and the test sets no time limit,
            // so a regression there would show as a hang and not as a failed check.
            attachments::readFile(c.path, QStringLiteral("файл"));
            ADD_FAILURE() << "taken: " << c.path.toStdString();
        } catch (const UserError& e) {
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.says))) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QStringLiteral("«файл»"))) << e.message().toStdString();
        }
    }
}

TEST(AttachmentUnits, AQuestionWithoutItemsIsTheMessageOfToday) {
    const Message plain = attachments::questionMessage(QStringLiteral("привет"), {});
    // The content is a plain string and not an array of parts. The whole dump is compared, so the
    // order of the keys counts as well.
    EXPECT_EQ(json::dump(*plain), QByteArray(R"({"role":"user","content":"привет"})"));
}

// The file's last newline also ends the line before the closing fence, so "a\nb\n" gains no empty
// line. The fence must be longer than a run of backticks in the text: three in code.txt call for
// four.
TEST(AttachmentUnits, TextFilesBecomeFencedBlocksHeadedByTheirName) {
    Attachment notes = attachments::fromBytes("a\nb\n", QStringLiteral("notes.md"));
    Attachment ticks = attachments::fromBytes("x ``` y\n", QStringLiteral("code.txt"));
    const Message m = attachments::questionMessage(QStringLiteral("Что здесь?"), {notes, ticks});
    EXPECT_EQ(json::dump(*m),
              QByteArray(R"({"role":"user","content":"Что здесь?\n\n📎 notes.md\n```\na\nb\n```)"
                         R"(\n\n📎 code.txt\n````\nx ``` y\n````"})"));
}

TEST(AttachmentUnits, AQuestionsTextFilesAreFoundAgainInItsText) {
    const Attachment a = attachments::fromBytes("первый\n", QStringLiteral("a.txt"));
    // A file that itself holds what looks like a block of a file.
    const Attachment fake =
        attachments::fromBytes("x\n\n📎 b.txt\n```\nnot a file\n```", QStringLiteral("c.md"));
    const Attachment empty{
        Attachment::Kind::Text, QStringLiteral("e.txt"), 1, QStringLiteral("\n"), {}, {}, {}};
    // The typed texts imitate blocks too: one has a heading and a fence but runs on after the
    // closing backticks, the other has a fence without a heading. Both must stay in the typed
    // part.
    const struct {
        QString typed;
        std::vector<Attachment> files;
    } cases[] = {
        {QStringLiteral("Вопрос"), {a}},
        {QString(), {a, fake}},
        {QStringLiteral("текст\n\n📎 набрано\n```\nкод\n``` и дальше"), {fake, empty}},
        {QStringLiteral("Вот код\n```\nint x;\n```"), {}},
    };
    for (const auto& c : cases) {
        const QString text = attachments::questionText(c.typed, c.files);
        const attachments::QuestionParts parts = attachments::splitQuestion(text);
        EXPECT_EQ(parts.typed, c.typed) << text.toStdString();
        ASSERT_EQ(parts.files.size(), c.files.size()) << text.toStdString();
        for (size_t i = 0; i < c.files.size(); ++i) {
            EXPECT_EQ(parts.files[i].name, c.files[i].name);
            // One final newline is lost on the round trip, since it merges with the one before the
            // fence: "первый\n" comes back as "первый" and "\n" as "". The fake file has none and
            // comes back whole.
            QString body = c.files[i].text;
            if (body.endsWith(u'\n'))
                body.chop(1);
            EXPECT_EQ(parts.files[i].text, body);
        }
    }
}

TEST(AttachmentUnits, AnImageMakesContentParts) {
    const Attachment text = attachments::fromBytes("data", QStringLiteral("a.txt"));
    const Attachment image = attachments::fromBytes(encoded(photo(10, 10), "png"), QStringLiteral("b.png"));
    const Message m = attachments::questionMessage(QStringLiteral("Смотри"), {image, text});
    const Json& parts = m->at("content");
    ASSERT_TRUE(parts.is_array());
    // The image was given first, yet the text part leads, and the text file is folded into it
    // instead of getting a part of its own.
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0], Json({{"type", "text"}, {"text", "Смотри\n\n📎 a.txt\n```\ndata\n```"}}));
    EXPECT_EQ(parts[1].at("type"), "image_url");
    const std::string url = parts[1].at("image_url").at("url");
    const std::string prefix = "data:" + image.mime.toStdString() + ";base64,";
    // Searching backwards from position 0 can only match at the start. The check must stop the
    // test, because the next one cuts the prefix off by its length.
    ASSERT_EQ(url.rfind(prefix, 0), 0u) << url.substr(0, 40);
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(url.substr(prefix.size()))), image.data);
    EXPECT_EQ(messageContent(*m), QStringLiteral("Смотри\n\n📎 a.txt\n```\ndata\n```"));
}

TEST(AttachmentUnits, CountsPerQuestionAreKept) {
    const Attachment text = attachments::fromBytes("t", QStringLiteral("t.txt"));
    const Attachment image = attachments::fromBytes(encoded(photo(4, 4), "png"), QStringLiteral("i.png"));
    std::vector<Attachment> have(attachments::MaxTexts, text);
    // Texts and images are counted apart: a full set of texts still admits an image. The phrases
    // carry the numbers 8 and 4, so a change of either limit has to be made here too.
    EXPECT_TRUE(attachments::refusal(have, text).contains(QStringLiteral("не более 8")));
    EXPECT_TRUE(attachments::refusal(have, image).isEmpty());
    have.insert(have.end(), attachments::MaxImages, image);
    EXPECT_TRUE(attachments::refusal(have, image).contains(QStringLiteral("не более 4")));
}

TEST(ContentParts, TextPartsAreTheTextAndUnknownPartsAreMarked) {
    const Json msg = json::parse(QByteArray(R"({"role":"user","content":[{"type":"text","text":"один"},
        {"type":"image_url","image_url":{"url":"data:image/png;base64,AAAA"}},{"type":"input_audio","input_audio":{}},
        {"type":"text","text":"два"},{"type":"image_url","image_url":"https://example.org/a.png"},7]})"));
    // Here parts other than text vanish without a mark. shownOf instead marks the audio part and
    // the bare 7, and collects images apart, whether image_url is an object with a url or the
    // string itself.
    EXPECT_EQ(messageContent(msg), QStringLiteral("один\n\nдва"));
    const contentParts::Shown shown = contentParts::shownOf(msg.at("content"));
    EXPECT_EQ(shown.text, QStringLiteral("один\n\n[вложение]\n\nдва\n\n[вложение]"));
    ASSERT_EQ(shown.images.size(), 2u);
    EXPECT_EQ(shown.images[0], "data:image/png;base64,AAAA");
    EXPECT_EQ(shown.images[1], "https://example.org/a.png");

    Chat chat{QStringLiteral("Т"), {std::make_shared<const Json>(msg)}};
    // The two texts must be adjacent, so the export may not put a mark between them.
    EXPECT_NE(QString::fromStdString(ChatExport::markdown(chat)).indexOf(QStringLiteral("один\n\nдва")), -1);
}

} // namespace
