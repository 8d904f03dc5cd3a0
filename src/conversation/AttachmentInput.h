#pragma once

#include <QImage>
#include <QObject>
#include <QStringList>
#include <functional>

class QMimeData;

// Files and images that reach the window by drop, and by a paste into the input box: files go
// to onFiles (local paths), a picture without a file to onImage. A paste of plain text stays
// the box's own.
class AttachmentInput : public QObject {
    Q_OBJECT
public:
    std::function<void(QStringList)> onFiles;
    std::function<void(QImage)> onImage;

    explicit AttachmentInput(QObject* parent) : QObject(parent) {}
    // Watches drops on each widget (and a scroll area's viewport) and pastes in the box.
    void watchDrops(QWidget* widget);
    void watchPaste(QWidget* box);
    // Takes what the data holds; false when it holds neither files nor a picture.
    bool take(const QMimeData* data);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static bool carries(const QMimeData* data);
    QWidget* m_box = nullptr;
};
