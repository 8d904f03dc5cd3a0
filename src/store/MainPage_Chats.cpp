// Placeholder bodies: the chat file and the chat list are built by their own issue.
#include "app/MainPage.h"

QCoro::Task<> MainPage::LoadChatsAsync() { co_return; }
QCoro::Task<> MainPage::SaveChatsAsync() { co_return; }
QCoro::Task<> MainPage::FlushSavesAsync() { co_return; }
void MainPage::RefreshChatsList() {}
void MainPage::NewChat() {}
void MainPage::SwitchChat(int) {}
void MainPage::NewChatBtn_Click() { NewChat(); }
void MainPage::ChatsBtn_Click() {}
void MainPage::ChatsList_SelectionChanged() {}
void MainPage::DeleteChat_Click(QObject*) {}
void MainPage::ChatTitle_LostFocus(QObject*) {}
bool MainPage::ChatTitle_KeyDown(QObject*, QKeyEvent*) { return false; }
