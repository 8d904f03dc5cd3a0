#pragma once

#include <QIcon>
#include <QImage>

// The application's icon, drawn from data/quillet.svg (the drawing the desktop entry uses),
// built into the program so no icon theme or image plugin is needed.
class AppIcon {
public:
    static QImage render(int size);
    static QIcon make();
};
