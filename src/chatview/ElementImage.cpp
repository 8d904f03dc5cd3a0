/*
 * Turns a data URL into a picture, either as a small thumbnail decoded by a worker or at full size
 * on the calling thread. The first call for the thumbnail moves the state from Idle to Decoding
 * and starts a coroutine, which stores the picture, sets Done or Failed and asks the widget to
 * repaint. The paint that follows then finds the stored picture.
 */
#include "chatview/ElementImage.h"

#include "platform/Worker.h"

#include <QBuffer>
#include <QImageReader>

namespace {

QImage decode(const QByteArray& bytes, QSize fit) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    // A 1600 by 1200 picture is read as 200 by 150; a smaller one keeps its size, and an invalid
    // `fit` asks for the full size.
    if (fit.isValid() && size.isValid() && (size.width() > fit.width() || size.height() > fit.height()))
        reader.setScaledSize(size.scaled(fit, Qt::KeepAspectRatio));
    QImage image = reader.read();
    // The reader may not know the size beforehand, so the decoded picture is checked again.
    if (fit.isValid() && !image.isNull() && (image.width() > fit.width() || image.height() > fit.height()))
        image = image.scaled(fit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

QCoro::Task<> decodeThumbnail(std::weak_ptr<ElementImage> weak, std::shared_ptr<const void> owner,
                              std::string_view source, QPointer<QWidget> repaint,
                              std::function<void(ElementImage&, QImage)> done) {
    QImage image;
    try {
        // `source` is only a view, so the job holds the owner too; the element itself is held
        // weakly and may go meanwhile.
        QCoro::Task<QImage> decoding = Worker::run([owner, source] {
            return decode(ElementImage::bytesOf(source),
                          QSize(ElementImage::BoxWidth, ElementImage::BoxHeight));
        });
        image = co_await std::move(decoding);
    } catch (...) {
    }
    // After an exception the image is still null, which `done` records as Failed.
    if (const std::shared_ptr<ElementImage> self = weak.lock())
        done(*self, std::move(image));
    if (repaint)
        repaint->update();
}

} // namespace

ElementImage::ElementImage(std::shared_ptr<const void> owner, std::string_view source)
    : m_owner(std::move(owner)), m_source(source) {}

QByteArray ElementImage::bytesOf(std::string_view source) {
    const std::string_view scheme = "data:";
    if (source.substr(0, scheme.size()) != scheme)
        return QByteArray();
    const size_t comma = source.find(',');
    if (comma == std::string_view::npos)
        return QByteArray();
    const std::string_view head = source.substr(0, comma);
    const QByteArray data =
        QByteArray::fromRawData(source.data() + comma + 1, qsizetype(source.size() - comma - 1));
    if (head.size() >= 7 && head.substr(head.size() - 7) == ";base64")
        return QByteArray::fromBase64(data);
    return QByteArray::fromPercentEncoding(data);
}

QImage ElementImage::thumbnail(QWidget* repaint) {
    // Only Idle starts a decoding, so repeated paints do not start another and a failure is not
    // retried.
    if (m_state == State::Idle) {
        m_state = State::Decoding;
        decodeThumbnail(weak_from_this(), m_owner, m_source, repaint, [](ElementImage& self, QImage image) {
            self.m_state = image.isNull() ? State::Failed : State::Done;
            self.m_thumbnail = std::move(image);
        });
    }
    return m_thumbnail;
}

QImage ElementImage::full() const {
    return decode(bytesOf(m_source), QSize());
}
