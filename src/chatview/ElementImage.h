#pragma once

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string_view>

// An image shown in a bubble under its text, in a box of a fixed size, so the bubble's height
// is known without decoding it. The thumbnail is decoded off the UI thread when the box is
// first painted and lives as long as the element, which the view lets go of away from the
// screen. The source is a data URL (or the image's bytes) held by its owner, never copied.
class ElementImage : public std::enable_shared_from_this<ElementImage> {
public:
    static constexpr int BoxWidth = 200;
    static constexpr int BoxHeight = 150;
    static constexpr int Gap = 6;

    ElementImage(std::shared_ptr<const void> owner, std::string_view source);

    // The thumbnail once decoded; until then null, and the first call starts the decoding,
    // after which `repaint` is updated.
    QImage thumbnail(QWidget* repaint);
    bool failed() const { return m_state == State::Failed; }
    // The image at its full size (decoded on the spot; null when it does not decode).
    QImage full() const;
    // What a click on the box does (the page shows the image at full size).
    std::function<void(const ElementImage&)> onOpen;

    // The image's bytes, from a data URL or as given; empty when a URL is not of data.
    static QByteArray bytesOf(std::string_view source);

private:
    enum class State { Idle, Decoding, Done, Failed };
    std::shared_ptr<const void> m_owner;
    std::string_view m_source;
    State m_state = State::Idle;
    QImage m_thumbnail;
};
using ElementImagePtr = std::shared_ptr<ElementImage>;
