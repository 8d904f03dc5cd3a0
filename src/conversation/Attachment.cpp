/*
 * Turns files, raw bytes and pictures into attachments, and attachments into the message of a
 * question. Files pass through fromBytes, which tells images from text by content; pictures from
 * every source end in encodeImage, which limits their size and picks PNG or JPEG. Text files are
 * written into the question as fenced blocks, while images become separate content parts.
 * questionText and splitQuestion share one block format, so a change to either must be matched in
 * the other.
 */
#include "conversation/Attachment.h"

#include "platform/UserError.h"
#include "store/ChatFileStore.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <algorithm>

namespace attachments {

namespace {

const QStringList ImageMimes = {QStringLiteral("image/png"), QStringLiteral("image/jpeg"),
                                QStringLiteral("image/webp"), QStringLiteral("image/gif")};

[[noreturn]] void refuse(const QString& text) {
    throw UserError(text);
}

// Text when the bytes decode without a fault as UTF-8, or as UTF-16 behind its mark, and hold
// no control characters a text does not have.
std::optional<QString> decodeText(const QByteArray& bytes) {
    QStringDecoder::Encoding encoding = QStringDecoder::Utf8;
    if (const std::optional<QStringConverter::Encoding> bom =
            QStringConverter::encodingForData(bytes, char16_t(0xFEFF)))
        encoding = *bom;
    // A mark can also announce UTF-32, which is not accepted.
    if (encoding != QStringDecoder::Utf8 && encoding != QStringDecoder::Utf16LE &&
        encoding != QStringDecoder::Utf16BE)
        return std::nullopt;
    // Stateless makes a character cut off at the end of the bytes an error, where a stateful
    // decoder would wait for the rest.
    QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    // The byte order mark is not part of the content and must not reach the question.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    for (const QChar c : std::as_const(text)) {
        const char16_t u = c.unicode();
        // Tab, line feed, carriage return and form feed pass. A zero byte, common in binary files,
        // is enough to refuse the whole file.
        if (u < 0x20 && u != '\t' && u != '\n' && u != '\r' && u != '\f')
            return std::nullopt;
    }
    return text;
}

// Transparency that shows, or few enough colours for PNG to be the smaller form.
bool suitsPng(const QImage& image) {
    // An alpha channel alone decides nothing: if each pixel is opaque, the colours are counted as
    // for any other image.
    if (image.hasAlphaChannel()) {
        const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < argb.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
            for (int x = 0; x < argb.width(); ++x)
                if (qAlpha(line[x]) != 255)
                    return true;
        }
    }
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    QSet<QRgb> colours;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            colours.insert(line[x]);
            // The 257th distinct colour settles the answer, so a photograph is seldom scanned to
            // its end.
            if (colours.size() > 256)
                return false;
        }
    }
    return true;
}

Attachment encodeImage(QImage image, const QString& name, qint64 size) {
    // Images are only ever shrunk: 4000×1000 becomes 2048×512, and a smaller one keeps its size.
    if (std::max(image.width(), image.height()) > LongSide)
        image = image.scaled(LongSide, LongSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    Attachment out;
    out.kind = Attachment::Kind::Image;
    out.name = name;
    out.size = size;
    const bool png = suitsPng(image);
    QBuffer buffer(&out.data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, png ? "png" : "jpeg");
    if (!png) {
        // JPEG has no transparency. Nothing visible is lost, since an image with a pixel that is
        // not opaque has already gone to PNG.
        writer.setQuality(85);
        image = image.convertToFormat(QImage::Format_RGB32);
    }
    if (!writer.write(image))
        refuse(QStringLiteral("Не удалось подготовить изображение «%1»: %2").arg(name, writer.errorString()));
    out.mime = png ? "image/png" : "image/jpeg";
    // Made from the reduced image with its proportions kept: 2048×512 gives 96×24.
    out.thumbnail = image.scaled(ThumbnailSide, ThumbnailSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return out;
}

Attachment decodeImage(const QByteArray& bytes, const QString& name) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The size is asked for before any pixels are decoded, because the scaled size has to be set
    // before read.
    const QSize full = reader.size();
    if (!full.isValid() || full.isEmpty())
        refuse(QStringLiteral("Изображение «%1» повреждено или не читается.").arg(name));
    // Scaled while decoding where the format can, so a large photo is never held whole.
    if (std::max(full.width(), full.height()) > LongSide)
        reader.setScaledSize(full.scaled(LongSide, LongSide, Qt::KeepAspectRatio));
    QImage image;
    if (!reader.read(&image) || image.isNull())
        refuse(QStringLiteral("Изображение «%1» повреждено: %2").arg(name, reader.errorString()));
    // The size recorded is that of the original bytes, not of the re-encoded image.
    return encodeImage(std::move(image), name, bytes.size());
}

// The fence must be longer than any run of backticks inside, or the text would close its own
// block. A text with a run of four gets five; one without backticks gets three.
QString fenceFor(const QString& text) {
    int longest = 0, run = 0;
    for (const QChar c : text) {
        run = c == u'`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return QString(std::max(3, longest + 1), u'`');
}

} // namespace

Attachment fromBytes(const QByteArray& bytes, const QString& name) {
    if (bytes.isEmpty())
        refuse(QStringLiteral("Файл «%1» пуст.").arg(name));
    // The type comes from the bytes alone, so a wrong file extension does not matter.
    const QString mime = QMimeDatabase().mimeTypeForData(bytes).name();
    if (ImageMimes.contains(mime)) {
        if (bytes.size() > ImageLimit)
            refuse(QStringLiteral("Изображение «%1» больше %2 МБ.").arg(name).arg(ImageLimit >> 20));
        return decodeImage(bytes, name);
    }
    // Refused here, before the text check, so that the user learns which image formats will do.
    if (mime.startsWith(QLatin1String("image/")))
        refuse(QStringLiteral("Формат изображения «%1» не поддерживается: подойдут PNG, JPEG, WebP и GIF.")
                   .arg(name));
    const std::optional<QString> text = decodeText(bytes);
    if (!text)
        refuse(QStringLiteral("Файл «%1» не текст и не изображение PNG, JPEG, WebP или GIF.").arg(name));
    // Text has its own, lower limit: a 5 MB photo passes, a 5 MB log does not.
    if (bytes.size() > TextLimit)
        refuse(QStringLiteral("Текстовый файл «%1» больше %2 МБ.").arg(name).arg(TextLimit >> 20));
    Attachment out;
    out.kind = Attachment::Kind::Text;
    out.name = name;
    out.size = bytes.size();
    out.text = *text;
    return out;
}

Attachment readFile(const QString& path, const QString& name) {
    ChatFileStore::ReadBounds bounds;
    // The kind is unknown until the bytes are read, so the larger limit applies here and fromBytes
    // applies the one for text.
    bounds.maxBytes = ImageLimit;
    return fromBytes(ChatFileStore::readFile(path, name, bounds), name);
}

Attachment fromImage(const QImage& image, const QString& name) {
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        refuse(QStringLiteral("Изображение «%1» пустое.").arg(name));
    // A pasted picture has no file, so its size in memory stands in for the file size.
    return encodeImage(image, name, qint64(image.sizeInBytes()));
}

QString refusal(const std::vector<Attachment>& have, const Attachment& next) {
    // Only items of the same kind count: four images block a fifth but leave room for texts.
    const auto count =
        std::count_if(have.begin(), have.end(), [&](const Attachment& a) { return a.kind == next.kind; });
    if (next.kind == Attachment::Kind::Image && count >= MaxImages)
        return QStringLiteral("К вопросу можно прикрепить не более %1 изображений: «%2» не прикреплено.")
            .arg(MaxImages)
            .arg(next.name);
    if (next.kind == Attachment::Kind::Text && count >= MaxTexts)
        return QStringLiteral("К вопросу можно прикрепить не более %1 текстовых файлов: «%2» не прикреплён.")
            .arg(MaxTexts)
            .arg(next.name);
    return QString();
}

QString sizeText(qint64 bytes) {
    if (bytes < 1024)
        return QStringLiteral("%1 Б").arg(bytes);
    // Kilobytes are rounded up, so 1025 bytes show as 2; megabytes get one decimal, so 1,572,864
    // bytes show as 1,5.
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 КБ").arg((bytes + 1023) / 1024);
    return QStringLiteral("%1 МБ").arg(
        QString::number(double(bytes) / (1024 * 1024), 'f', 1).replace(u'.', u','));
}

QString questionText(const QString& typed, const std::vector<Attachment>& items) {
    QString text = typed;
    for (const Attachment& a : items) {
        if (a.kind != Attachment::Kind::Text)
            continue;
        const QString fence = fenceFor(a.text);
        if (!text.isEmpty())
            text += QStringLiteral("\n\n");
        QString body = a.text;
        // One final line end is dropped because another is written before the closing fence.
        // splitQuestion therefore returns the text without it.
        if (body.endsWith(u'\n'))
            body.chop(1);
        text += FileMark + a.name + u'\n' + fence + u'\n' + body + u'\n' + fence;
    }
    return text;
}

Message questionMessage(const QString& typed, const std::vector<Attachment>& items) {
    const QString text = questionText(typed, items);
    const bool images = std::any_of(items.begin(), items.end(),
                                    [](const Attachment& a) { return a.kind == Attachment::Kind::Image; });
    if (!images)
        return MakeMsg(QStringLiteral("user"), text);
    // The text part comes first and already holds the text files, so only images are added after
    // it.
    Json parts = Json::array();
    parts.push_back({{"type", "text"}, {"text", json::toStd(text)}});
    for (const Attachment& a : items) {
        if (a.kind != Attachment::Kind::Image)
            continue;
        const std::string url = "data:" + a.mime.toStdString() + ";base64," + a.data.toBase64().toStdString();
        parts.push_back({{"type", "image_url"}, {"image_url", {{"url", url}}}});
    }
    auto msg = std::make_shared<Json>(Json::object());
    (*msg)["role"] = "user";
    (*msg)["content"] = std::move(parts);
    return msg;
}

// Takes blocks off the end one at a time until the remainder no longer ends in one. Text after the
// last block therefore leaves everything in typed.
QuestionParts splitQuestion(const QString& text) {
    QuestionParts out;
    // The blocks questionText writes, from the end back: each after a blank line (or at the start).
    static const QRegularExpression block(QStringLiteral("(?:^|\\n\\n)") +
                                          QRegularExpression::escape(FileMark) +
                                          QStringLiteral("([^\\n]+)\\n(`{3,})\\n([\\s\\S]*?)\\n\\2\\z"));
    QString rest = text;
    for (;;) {
        if (!rest.contains(FileMark))
            break;
        // The last block is the shortest match that reaches the end.
        qsizetype from = rest.lastIndexOf(FileMark);
        QRegularExpressionMatch m;
        while (from >= 0) {
            // Steps back over the two line ends that separate a block from what precedes it.
            const qsizetype start = from == 0 ? 0 : from - 2;
            if (from == 0 || (from >= 2 && rest.mid(start, 2) == QStringLiteral("\n\n"))) {
                m = block.match(rest.mid(start));
                if (m.hasMatch() && m.capturedStart() == 0)
                    break;
            }
            // A mark inside a file's own text may not begin a matching block, so the search moves
            // to an earlier one. Position 0 ends it explicitly, because lastIndexOf reads -1 as
            // the last character.
            from = from == 0 ? -1 : rest.lastIndexOf(FileMark, from - 1);
        }
        if (from < 0 || !m.hasMatch())
            break;
        // Blocks are found last to first, so each goes to the front to restore their order.
        out.files.insert(out.files.begin(), {m.captured(1), m.captured(3)});
        // The blank line goes with the block: in "hi", two line ends and a block, the mark is at 4
        // and cutting at 2 leaves "hi".
        rest.truncate(from == 0 ? 0 : from - 2);
    }
    out.typed = rest;
    return out;
}

} // namespace attachments
