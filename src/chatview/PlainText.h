#pragma once

#include "chatview/LaidOutText.h"

#include <QFont>
#include <QTextLayout>
#include <memory>

// A text shown as it is written: its lines break at line feeds and CR LF pairs and, when it
// wraps, at the width. Laid out when first painted or asked about a point, so reading its text
// costs no layout.
class PlainText : public LaidOutText {
public:
    // `shown` is the text with every line break one line separator.
    PlainText(QString shown, QFont font, bool wrap, bool links, double width,
              std::unique_ptr<QTextLayout> laidOut = nullptr);

    const QTextLayout& layout() const;

    double width() const override { return m_width; }
    double height() const override;
    double naturalWidth() const override;
    void paint(QPainter& p, QPointF origin, const QRectF& clip, const TextPaint& how) const override;
    int length() const override { return int(m_shown.size()); }
    int positionAt(QPointF point) const override;
    QRectF lineRect(int pos) const override;
    QString textBetween(int from, int to) const override;
    std::pair<int, int> wordAt(int pos) const override { return unitOf(m_shown, pos, false); }
    std::pair<int, int> paragraphAt(int pos) const override { return unitOf(m_shown, pos, true); }
    // The http, https or mailto address under the point, when its addresses can be clicked.
    QString linkAt(QPointF point) const override;

private:
    QString m_shown;
    QFont m_font;
    bool m_wrap;
    bool m_links;
    double m_width;
    mutable std::unique_ptr<QTextLayout> m_layout;
};
