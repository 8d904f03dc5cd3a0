#include "app/AppIcon.h"

#include <QPainter>
#include <QSvgRenderer>

static void initResources() {
    // The resources sit in a static library; nothing else would pull them in.
    Q_INIT_RESOURCE(icon);
}

QImage AppIcon::render(int size) {
    initResources();
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer svg(QStringLiteral(":/quillet.svg"));
    QPainter p(&image);
    svg.render(&p);
    return image;
}

QIcon AppIcon::make() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(QPixmap::fromImage(render(size)));
    return icon;
}
