#pragma once

#include "platform/ThemeColors.h"

#include <QObject>

class ColorSchemePortal;

// The theme in use: the user's choice, and for «Как в системе» the desktop's preference
// (dark without one). A change applies at once: the palette of every widget and dialog, and
// the conversation, which paints its elements in the colours of their kinds in the theme in use.
class ThemeSwitch : public QObject {
    Q_OBJECT
public:
    explicit ThemeSwitch(QObject* parent = nullptr);

    // Applies the choice; the desktop's preference is asked in the background and followed.
    void choose(ThemeChoice choice);
    ThemeChoice choice() const { return m_choice; }
    const ThemeColors& colours() const { return *m_colours; }

Q_SIGNALS:
    // The colours in use changed.
    void changed();

private:
    void follow();

    ThemeChoice m_choice = ThemeChoice::Dark;
    const ThemeColors* m_colours = &ThemeColors::Dark;
    ColorSchemePortal* m_portal = nullptr; // made when first asked for
};
