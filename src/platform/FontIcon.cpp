/*
 * Paints a one-colour icon from a stored glyph and colour. The setters only store a value and
 * schedule a repaint; paintEvent reads both. Three code points go to the draw functions, which
 * rely on paintEvent having moved and scaled the painter first, and other glyphs are drawn as
 * text.
 */
#include "platform/FontIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace {

// Each icon is drawn in a 24x24 box and scaled to the widget.
constexpr double Box = 24.0;

void drawSearch(QPainter& p, const QColor& c) {
    QPen pen(c, 2.2, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(10, 10), 6.5, 6.5);
    // The painter keeps its own copy of the pen, so the wider handle needs a second setPen.
    pen.setWidthF(2.8);
    p.setPen(pen);
    // On the diagonal the ring's centre line lies at 10 + 6.5 * 0.707 = 14.6, so the handle starts
    // inside its stroke and leaves no gap.
    p.drawLine(QPointF(14.8, 14.8), QPointF(20.5, 20.5));
}

void drawContact(QPainter& p, const QColor& c) {
    p.setPen(QPen(c, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(12, 8), 4.2, 4.2);
    QPainterPath shoulders;
    shoulders.moveTo(4.5, 21);
    shoulders.cubicTo(4.5, 15.5, 8, 13.8, 12, 13.8);
    shoulders.cubicTo(16, 13.8, 19.5, 15.5, 19.5, 21);
    p.drawPath(shoulders);
}

void drawSend(QPainter& p, const QColor& c) {
    // A paper plane pointing right, with a notch where the wings meet.
    QPainterPath plane;
    plane.moveTo(3, 3.5);
    plane.lineTo(21.5, 12);
    plane.lineTo(3, 20.5);
    plane.lineTo(5.5, 13);
    plane.lineTo(13, 12);
    plane.lineTo(5.5, 11);
    plane.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPath(plane);
}

} // namespace

FontIcon::FontIcon(QWidget* parent) : QWidget(parent) {
    // The icon sits inside a button: clicks and hovers belong to the button.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void FontIcon::setGlyph(const QString& glyph) {
    m_glyph = glyph;
    update();
}

void FontIcon::setForeground(QRgb argb) {
    m_foreground = argb;
    update();
}

void FontIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // fromRgba keeps the alpha, which QColor's QRgb constructor would ignore.
    const QColor color = QColor::fromRgba(m_foreground);
    const double side = std::min(width(), height());
    const char16_t code = m_glyph.size() == 1 ? m_glyph.at(0).unicode() : 0;
    if (code != 0xE11A && code != 0xE77B && code != 0xE724) {
        p.setPen(color);
        p.drawText(rect(), Qt::AlignCenter, m_glyph);
        return;
    }
    // The shift is in widget pixels, so it precedes the scale: 40x20 gives side 20, shift 10 and
    // factor 0.83.
    p.translate((width() - side) / 2.0, (height() - side) / 2.0);
    p.scale(side / Box, side / Box);
    if (code == 0xE11A)
        drawSearch(p, color);
    else if (code == 0xE77B)
        drawContact(p, color);
    else
        drawSend(p, color);
}
