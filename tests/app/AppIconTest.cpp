#include "app/AppIcon.h"

#include <gtest/gtest.h>

// The icon comes from the shipped drawing: a gradient square with a white bubble, transparent
// outside its rounded corners. A missing resource or renderer would leave it all transparent.
TEST(AppIconTest, RendersTheShippedDrawingAtEverySize) {
    for (int size : {16, 48, 256}) {
        SCOPED_TRACE(size);
        const QImage image = AppIcon::render(size);
        ASSERT_EQ(image.size(), QSize(size, size));
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        // The bubble's white left part, away from the quill.
        const QColor bubble = image.pixelColor(size * 70 / 256, size * 100 / 256);
        EXPECT_EQ(bubble.alpha(), 255);
        EXPECT_GT(bubble.red(), 240);
        // The gradient's top left: blue over red.
        const QColor corner = image.pixelColor(size * 20 / 256, size * 40 / 256);
        EXPECT_EQ(corner.alpha(), 255);
        EXPECT_GT(corner.blue(), corner.red());
    }
    EXPECT_FALSE(AppIcon::make().isNull());
}
