#pragma once

#include <QDialog>
#include <QImage>

// An image of a message at its full size, in a window of its own over the page (opened, never
// run as a nested loop); Escape closes it. Larger than the screen, it scrolls.
class ImageViewer : public QDialog {
    Q_OBJECT
public:
    ImageViewer(const QImage& image, QWidget* parent);
    static ImageViewer* show(const QImage& image, QWidget* parent);
};
