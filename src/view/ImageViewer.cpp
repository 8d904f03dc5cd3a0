/*
 * Shows an image unscaled inside a scroll area, in a dialog fitted to the image within the limits
 * of the screen. show() creates the dialog and opens it without waiting, and the dialog deletes
 * itself on closing.
 */
#include "view/ImageViewer.h"

#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

ImageViewer::ImageViewer(const QImage& image, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ImageViewer"));
    setWindowTitle(QStringLiteral("Изображение"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* area = new QScrollArea(this);
    auto* label = new QLabel(area);
    label->setObjectName(QStringLiteral("ImageViewerImage"));
    if (image.isNull())
        label->setText(QStringLiteral("Изображение не удалось показать."));
    else
        label->setPixmap(QPixmap::fromImage(image));
    label->setAccessibleName(QStringLiteral("Изображение %1 × %2").arg(image.width()).arg(image.height()));
    area->setWidget(label);
    area->setAlignment(Qt::AlignCenter);
    layout->addWidget(area);
    const QSize screen = this->screen() ? this->screen()->availableSize() * 0.9 : QSize(1200, 900);
    // The image's size is capped at nine tenths of the screen, then raised to a minimum: a 100 ×
    // 100 image gives 240 × 180, and 244 × 184 with the margin.
    resize(label->sizeHint().boundedTo(screen).expandedTo(QSize(240, 180)) + QSize(4, 4));
}

ImageViewer* ImageViewer::show(const QImage& image, QWidget* parent) {
    auto* viewer = new ImageViewer(image, parent);
    viewer->open();
    // The pointer dangles once the window is closed, so a caller must not keep it unguarded.
    return viewer;
}
