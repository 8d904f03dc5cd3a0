#pragma once

#include <QIcon>
#include <QImage>

// The application's icon, drawn in code so no image plugin is needed (data/quillet.svg is
// the same drawing for the desktop entry).
class AppIcon {
public:
    static QImage render(int size);
    static QIcon make();
};
