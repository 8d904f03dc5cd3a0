#include "view/ThemeSwitch.h"

#include "chatview/ConversationPanel.h"
#include "platform/ColorSchemePortal.h"
#include "view/ViewLook.h"

ThemeSwitch::ThemeSwitch(ConversationPanel* panel, QObject* parent)
    : QObject(parent), m_panel(panel), m_colours(&ThemeColors::current()) {
    // Elements kept aside and shown again («Печатает…», «Повторить») may have been made in
    // another theme.
    connect(m_panel, &ConversationPanel::appended, this,
            [this](int index) { ViewLook::recolour(*m_panel->at(index), *m_colours); });
    connect(m_panel, &ConversationPanel::splicedAt, this, [this](int index, int, int inserted) {
        for (int i = index; i < index + inserted; ++i)
            ViewLook::recolour(*m_panel->at(i), *m_colours);
    });
}

void ThemeSwitch::choose(ThemeChoice choice) {
    m_choice = choice;
    if (choice == ThemeChoice::System && !m_portal) {
        m_portal = new ColorSchemePortal(this);
        connect(m_portal, &ColorSchemePortal::schemeChanged, this, [this] {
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
    // Elements a long chat has not made yet are made in the theme current then.
    for (int i = 0; i < m_panel->count(); ++i)
        if (m_panel->isMade(i))
            ViewLook::recolour(*m_panel->at(i), colours);
    ThemeColors::setCurrent(colours);
    Q_EMIT changed();
}
