/*
 * Turns the choice, and under System the portal's scheme, into one of two palettes. Both choose()
 * and the portal's signal end in follow(), which sets the shared palette before emitting
 * changed(), so listeners already read the new colours.
 */
#include "view/ThemeSwitch.h"

#include "platform/ColorSchemePortal.h"

ThemeSwitch::ThemeSwitch(QObject* parent) : QObject(parent), m_colours(&ThemeColors::current()) {}

void ThemeSwitch::choose(ThemeChoice choice) {
    m_choice = choice;
    if (choice == ThemeChoice::System && !m_portal) {
        m_portal = new ColorSchemePortal(this);
        connect(m_portal, &ColorSchemePortal::schemeChanged, this, [this] {
            // The portal stays connected after another choice is made, so its later signals must
            // not count.
            if (m_choice == ThemeChoice::System)
                follow();
        });
        m_portal->start();
    }
    follow();
}

void ThemeSwitch::follow() {
    const bool light =
        m_choice == ThemeChoice::Light || (m_choice == ThemeChoice::System && m_portal &&
                                           m_portal->scheme() == ColorSchemePortal::Scheme::Light);
    const ThemeColors& colours = light ? ThemeColors::Light : ThemeColors::Dark;
    if (&colours == m_colours && &colours == &ThemeColors::current())
        return;
    m_colours = &colours;
    ThemeColors::setCurrent(colours);
    Q_EMIT changed();
}
