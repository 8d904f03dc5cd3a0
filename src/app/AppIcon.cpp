#include "app/AppIcon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

QImage AppIcon::render(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 256.0, size / 256.0);

    // Background: a rounded square with a blue-to-violet gradient.
    QLinearGradient bg(0, 0, 256, 256);
    bg.setColorAt(0, QColor(0x2B, 0x8C, 0xE6));
    bg.setColorAt(1, QColor(0x6A, 0x3F, 0xD1));
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawRoundedRect(QRectF(8, 8, 240, 240), 52, 52);

    // A speech bubble with a tail at the lower left.
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(44, 54, 168, 124), 36, 36);
    QPainterPath tail;
    tail.moveTo(74, 166);
    tail.lineTo(60, 212);
    tail.lineTo(118, 174);
    tail.closeSubpath();
    p.setBrush(QColor(0xFF, 0xFF, 0xFF));
    p.drawPath(bubble.united(tail));

    // A quill across the bubble.
    QPainterPath quill;
    quill.moveTo(172, 78);
    quill.cubicTo(140, 86, 108, 118, 92, 152);
    quill.cubicTo(124, 144, 158, 118, 172, 78);
    p.setBrush(QColor(0x4B, 0x62, 0xDB));
    p.drawPath(quill);
    QPen nib(QColor(0x4B, 0x62, 0xDB), 6, Qt::SolidLine, Qt::RoundCap);
    p.setPen(nib);
    p.drawLine(QPointF(100, 140), QPointF(84, 160));
    return image;
}

QIcon AppIcon::make() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(QPixmap::fromImage(render(size)));
    return icon;
}
