/*
 * Shows a notification for a reply that comes while the window is inactive, and opens its chat
 * when the notification is activated. The id given on showing links the two: it maps to a weak
 * chat pointer until the notification is activated or closed.
 */
#include "conversation/ReplyNotifier.h"

#include "platform/DesktopNotifications.h"

#include <QPointer>

ReplyNotifier::ReplyNotifier(std::function<bool()> windowActive, std::function<void(const ChatPtr&)> open,
                             QObject* parent)
    : QObject(parent), m_windowActive(std::move(windowActive)), m_open(std::move(open)),
      m_notifications(new DesktopNotifications(QStringLiteral("Quillet"), QStringLiteral("quillet"), this)) {
    connect(m_notifications, &DesktopNotifications::activated, this, [this](uint id) {
        const auto it = m_shown.find(id);
        if (it == m_shown.end())
            return;
        const ChatPtr chat = it->second.lock();
        // Forgotten before the chat is opened, so one notification opens it once.
        m_shown.erase(it);
        if (chat && m_open)
            m_open(chat);
    });
    connect(m_notifications, &DesktopNotifications::closed, this, [this](uint id) { m_shown.erase(id); });
}

ReplyNotifier::~ReplyNotifier() = default;

void ReplyNotifier::replied(const ChatPtr& chat, const QString& text) {
    // Without a windowActive callback the window counts as inactive.
    if (!chat || (m_windowActive && m_windowActive()))
        return;
    QPointer<ReplyNotifier> self(this);
    m_notifications->show(summaryFor(chat->Title), bodyFor(text),
                          [self, weak = std::weak_ptr<Chat>(chat)](uint id) {
                              // The id comes through a callback, by which time the notifier may be
                              // gone.
                              if (self)
                                  self->m_shown[id] = weak;
                          });
}

QString ReplyNotifier::summaryFor(const QString& title) {
    return QStringLiteral("Quillet ответил в «%1»").arg(title);
}

QString ReplyNotifier::bodyFor(const QString& text) {
    // For "\n  \n Hi " this gives "Hi"; text of blanks alone gives an empty body.
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    return QString();
}
