#pragma once

#include <QRgb>
#include <QString>
#include <QWidget>

// An icon with a glyph and a foreground colour. The glyphs are private-use code points of an
// icon font that is not here, so the widget draws a vector icon for each glyph it knows.
class FontIcon : public QWidget {
    Q_OBJECT
public:
    explicit FontIcon(QWidget* parent = nullptr);

    QString Glyph() const { return m_glyph; }
    void setGlyph(const QString& glyph);
    QRgb Foreground() const { return m_foreground; }
    void setForeground(QRgb argb);

    QSize sizeHint() const override { return {20, 20}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_glyph;
    QRgb m_foreground = 0xFFFFFFFF;
};
