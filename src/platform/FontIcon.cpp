// Placeholder painting: the icons are drawn with the input row.
#include "platform/FontIcon.h"

FontIcon::FontIcon(QWidget* parent) : QWidget(parent) {}
void FontIcon::setGlyph(const QString& glyph) {
    m_glyph = glyph;
    update();
}
void FontIcon::setForeground(QRgb argb) {
    m_foreground = argb;
    update();
}
void FontIcon::paintEvent(QPaintEvent*) {}
