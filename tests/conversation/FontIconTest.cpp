/*
 * Draws icons into transparent images without showing a window and judges them by their pixels.
 * One helper renders a glyph in a colour, the other counts the solid pixels and checks their
 * colour; the tests then compare whole images to tell glyphs apart.
 */
#include "platform/FontIcon.h"

#include <QImage>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

QImage render(const QString& glyph, QRgb foreground) {
    FontIcon icon;
    icon.resize(48, 48);
    icon.setGlyph(glyph);
    icon.setForeground(foreground);
    QImage image(icon.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // DrawChildren without DrawWindowBackground keeps the widget's background out of the image, so
    // the pixels counted later come from the glyph.
    icon.render(&image, {}, {}, QWidget::DrawChildren);
    return image;
}

// Fully covered pixels, and whether every clearly painted pixel has the foreground's colour
// (faint edge pixels lose their colour to premultiplied rounding).
int opaquePixels(const QImage& image, QRgb foreground, bool* onlyForeground) {
    // An empty image yields 0 with onlyForeground still true, so the flag means little unless the
    // count is checked too.
    int count = 0;
    *onlyForeground = true;
    const auto near = [](int a, int b, int tolerance) { return std::abs(a - b) <= tolerance; };
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixelColor(x, y).rgba();
            if (qAlpha(p) < 64)
                continue;
            // At alpha 64 a rounding error of half a step grows to about 2 when the colour is
            // restored (0.5 * 255 / 64), which 4 covers.
            const int tolerance = qAlpha(p) == 255 ? 0 : 4;
            if (!near(qRed(p), qRed(foreground), tolerance) ||
                !near(qGreen(p), qGreen(foreground), tolerance) ||
                !near(qBlue(p), qBlue(foreground), tolerance))
                *onlyForeground = false;
            if (qAlpha(p) == 255)
                ++count;
        }
    return count;
}

TEST(FontIconTest, KnownGlyphsAreDistinctIconsInTheForegroundColour) {
    const QString glyphs[] = {QString(QChar(0xE11A)), QString(QChar(0xE77B)), QString(QChar(0xE724))};
    std::vector<QImage> images;
    for (const QString& g : glyphs)
        for (QRgb colour : {QRgb(0xFFFFFFFF), QRgb(0xFF808080)}) {
            SCOPED_TRACE(QString::number(g.at(0).unicode(), 16).toStdString());
            const QImage image = render(g, colour);
            bool onlyForeground = false;
            EXPECT_GT(opaquePixels(image, colour, &onlyForeground), 40);
            EXPECT_TRUE(onlyForeground);
            // Keeping one colour per glyph makes the comparisons below depend on shape alone.
            if (colour == 0xFFFFFFFF)
                images.push_back(image);
        }
    EXPECT_NE(images[0], images[1]);
    EXPECT_NE(images[0], images[2]);
    EXPECT_NE(images[1], images[2]);
}

TEST(FontIconTest, AnUnknownGlyphIsDrawnAsText) {
    bool onlyForeground = false;
    const QImage a = render(QStringLiteral("A"), 0xFFFFFFFF);
    EXPECT_GT(opaquePixels(a, 0xFFFFFFFF, &onlyForeground), 0);
    EXPECT_NE(a, render(QStringLiteral("B"), 0xFFFFFFFF));
    // An empty glyph must leave no solid pixel, which also shows that the background adds none.
    EXPECT_EQ(opaquePixels(render(QString(), 0xFFFFFFFF), 0xFFFFFFFF, &onlyForeground), 0);
}

} // namespace
