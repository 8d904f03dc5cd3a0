// A chat too long for the model: the last messages sent once instead of all.
#include "app/MainPage.h"
#include "chatview/ConversationPanel.h"
#include "completion/ContextLimit.h"
#include "view/ViewElements.h"

#include <QPointer>

void MainPage::OfferTrimmedSend(const ChatPtr& chat, const QString& error) {
    if (!chat || Current() != chat || !ContextLimit::isTooLong(error) || !canRetry(chat))
        return;
    const std::vector<Message>& history = chat->Messages;
    const int n = ContextLimit::keepCount(history, ContextLimit::limitIn(error));
    if (n <= 0 || n >= int(history.size()))
        return;
    const QPointer<MainPage> self(this);
    const std::weak_ptr<Chat> asked = chat;
    auto line = std::make_shared<std::weak_ptr<Element>>();
    ElementPtr offer = ViewElements::actionLine(
        QStringLiteral("Отправить последние %1 сообщений").arg(n), [self, asked, n, line] {
            const ChatPtr c = asked.lock();
            if (!self || !c || self->Current() != c || !self->canRetry(c))
                return;
            // The chat keeps every message; only this request goes without the older ones.
            self->m_trimOnce[c.get()] = n;
            self->Retry_Click();
            // Not from inside its own click: the line goes once the click is handled.
            QMetaObject::invokeMethod(
                self.data(),
                [self, line] {
                    if (const ElementPtr e = line->lock(); self && e)
                        self->ChatPanel->remove(e);
                },
                Qt::QueuedConnection);
        });
    *line = offer;
    ChatPanel->append(std::move(offer));
    ScrollToEnd();
}
