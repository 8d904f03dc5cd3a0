#pragma once

#include "store/Chat.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <vector>

// A file or an image given to a question: a text file goes into the question's text, an image
// into a content part of its own. Made off the UI thread (reading, decoding, scaling).
struct Attachment {
    enum class Kind { Text, Image };
    Kind kind = Kind::Text;
    QString name;
    qint64 size = 0; // of the file as given
    QString text;    // a text file's content
    QByteArray data; // an image as sent: re-encoded
    QByteArray mime; // "image/jpeg" or "image/png"
    QImage thumbnail;
};

namespace attachments {

constexpr qint64 TextLimit = qint64(1) << 20;
constexpr int MaxTexts = 8;
constexpr qint64 ImageLimit = qint64(20) << 20;
constexpr int MaxImages = 4;
// The long side an image is scaled down to.
constexpr int LongSide = 2048;
constexpr int ThumbnailSide = 96;

// A file by its path, shown as name. Throws UserError with the text the user sees.
Attachment readFile(const QString& path, const QString& name);
// A file's bytes (a paste, a drop of data): a supported image or a text.
Attachment fromBytes(const QByteArray& bytes, const QString& name);
// A pasted picture.
Attachment fromImage(const QImage& image, const QString& name);

// Why one more item cannot join these; empty when it can.
QString refusal(const std::vector<Attachment>& have, const Attachment& next);

// "12 КБ", "3,4 МБ".
QString sizeText(qint64 bytes);

// What heads a text file's block in a question, before its name.
inline const QString FileMark = QStringLiteral("📎 ");

// The question's text with each text file as a fenced block headed by its name.
QString questionText(const QString& typed, const std::vector<Attachment>& items);
// The question as stored and sent: exactly MakeMsg("user", typed) without attachments; with an
// image, content parts (the text, then each image as a data URL).
Message questionMessage(const QString& typed, const std::vector<Attachment>& items);

// A question's text taken apart again: what was typed, and the text files' blocks at its end.
struct QuestionParts {
    struct File {
        QString name;
        QString text;
    };
    QString typed;
    std::vector<File> files;
};
QuestionParts splitQuestion(const QString& text);

} // namespace attachments
