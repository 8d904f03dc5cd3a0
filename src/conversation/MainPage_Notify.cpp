// Desktop notifications of replies that arrive while the user is in another window.
#include "app/MainPage.h"
#include "conversation/ReplyNotifier.h"
#include "store/ChatListModel.h"

#include <QListView>
#include <algorithm>

void MainPage::AnnounceReply(const ChatPtr& chat, const QString& text) {
    if (m_replyNotifier)
        m_replyNotifier->replied(chat, text);
}

void MainPage::ShowChatFromNotification(const ChatPtr& chat) {
    const auto it = std::find(allChats.begin(), allChats.end(), chat);
    if (it == allChats.end())
        return;
    const int index = int(it - allChats.begin());
    // Through the list, so its selection and the conversation agree.
    if (index != currentChatIndex)
        ChatsList->setCurrentIndex(m_chatListModel->index(index, 0));
    if (index != currentChatIndex)
        SwitchChat(index);
    QWidget* w = window();
    if (w->isMinimized())
        w->showNormal();
    else
        w->show();
    w->raise();
    w->activateWindow();
}
