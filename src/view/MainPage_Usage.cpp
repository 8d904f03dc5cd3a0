// What an answer cost in tokens, shown quietly under it.
#include "app/MainPage.h"
#include "chatview/ConversationPanel.h"
#include "view/ViewElements.h"

void MainPage::ShowUsage(const ChatPtr& chat, const TokenUsage& usage) {
    auto& [owner, total] = m_usageTotals[chat.get()];
    // The key is a bare address, which a new chat may reuse after an old one is gone; the weak
    // owner tells them apart and the total starts from zero.
    if (owner.lock() != chat) {
        owner = chat;
        total = {};
    }
    total.prompt += usage.prompt;
    total.completion += usage.completion;
    // A chat in the background still has its tokens counted, without a line.
    if (Current() != chat)
        return;
    const QString text = QStringLiteral("Токены: запрос %1, ответ %2 · всего в чате %3")
                             .arg(usage.prompt)
                             .arg(usage.completion)
                             .arg(total.prompt + total.completion);
    ChatPanel->append(ViewElements::labelLine(text, 0.5, {4, 0, 4, 4}, HAlign::Left));
    ScrollToEnd();
}
