#pragma once

#include "PageFixture.h"
#include "chatview/ConversationPanel.h"
#include "platform/Json.h"
#include "store/ChatListDelegate.h"
#include "store/ChatListModel.h"

#include <QDir>
#include <QFile>
#include <QListView>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <algorithm>
#include <vector>

// A page over a real temporary data folder, with helpers to write and read the chat file and
// to read the conversation.
class StoreFixture : public PageFixture {
protected:
    static constexpr const char* LoadError = "Ошибка загрузки чатов: ";
    static constexpr const char* SaveError = "Ошибка сохранения чатов: ";

    QString dataPath(const QString& name) const { return QDir(ctx.dataDir).filePath(name); }

    Json chatsFileJson() const { return json::parse(chatsFileBytes()); }

    // Starts a save and waits for it.
    void save() {
        runTask([](MainPage* p) -> QCoro::Task<bool> {
            co_await p->SaveChatsAsync();
            co_return true;
        }(page.get()));
    }

    QRect itemRect(int row) const { return page->ChatsList->visualRect(page->chatListModel()->index(row)); }
    // Clicks the delete button of a row and waits for the chat to go.
    void clickDelete(int row) {
        const ChatPtr gone = chat(row);
        QTest::mouseClick(page->ChatsList->viewport(), Qt::LeftButton, {},
                          ChatListDelegate::deleteRect(itemRect(row)).center());
        ASSERT_TRUE(waitUntil([&] { return page->rowOfChat(gone) < 0; }));
    }

    // Names in the data folder, sorted.
    QStringList dataFiles() const {
        return QDir(ctx.dataDir)
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    }
};
