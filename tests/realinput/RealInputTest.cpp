#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

#include "RealInput.h"
#include "TestSupport.h"

// The harness itself: clicks and keys made by the X server reach a stock widget as a
// person's do (a double-click selects a word, a triple-click the line, keys type).
TEST(RealInput, ClicksAndKeysReachAStockWidget) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QWidget window;
    auto* edit = new QLineEdit(QStringLiteral("alpha beta gamma"), &window);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(edit);
    window.resize(400, 80);
    ASSERT_TRUE(RealInput::showAndActivate(&window));

    const QPoint onBeta(edit->fontMetrics().horizontalAdvance(QStringLiteral("alpha be")) + 4,
                        edit->height() / 2);
    RealInput::click(edit, onBeta, 2);
    ASSERT_TRUE(RealInput::sync());
    EXPECT_EQ(edit->selectedText(), QStringLiteral("beta"));

    RealInput::key("End");
    RealInput::key("x");
    RealInput::key("a", Qt::ControlModifier);
    ASSERT_TRUE(RealInput::sync());
    EXPECT_EQ(edit->text(), QStringLiteral("alpha beta gammax"));
    EXPECT_EQ(edit->selectedText(), edit->text());
}
