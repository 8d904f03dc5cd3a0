/*
 * Sets Qt's Fusion style where the factory has it, and the current palette either way.
 */
#include "app/Theme.h"

#include "platform/ThemeColors.h"

#include <QApplication>
#include <QStyleFactory>

void Theme::apply(QApplication& app) {
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    app.setPalette(ThemeColors::current().palette());
}
