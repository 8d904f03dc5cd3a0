#pragma once

#include "PageFixture.h"
#include "platform/ConversationPanel.h"
#include "platform/Json.h"

#include <QDir>
#include <QFile>
#include <QListView>
#include <QPushButton>
#include <QStringList>
#include <algorithm>
#include <vector>

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

// A page over a real temporary data folder, with helpers to write and read the chat file and
// to read the conversation.
class StoreFixture : public PageFixture {
protected:
    static constexpr const char* LoadError = "Ошибка загрузки чатов: ";
    static constexpr const char* SaveError = "Ошибка сохранения чатов: ";

    QString dataPath(const QString& name) const { return QDir(ctx.dataDir).filePath(name); }

    void writeChatsFile(const QByteArray& bytes) const {
        QFile f(chatsPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    QByteArray chatsFileBytes() const {
        QFile f(chatsPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    Json chatsFileJson() const { return json::parse(chatsFileBytes()); }

    // Waits until every save started so far has finished.
    void flushSaves() {
        runTask([](MainPage* p) -> QCoro::Task<bool> {
            co_await p->FlushSavesAsync();
            co_return true;
        }(page.get()));
    }
    // Starts a save and waits for it.
    void save() {
        runTask([](MainPage* p) -> QCoro::Task<bool> {
            co_await p->SaveChatsAsync();
            co_return true;
        }(page.get()));
    }

    std::vector<QString> titles() const {
        std::vector<QString> out;
        for (const ChatPtr& c : page->allChats)
            out.push_back(c->Title);
        return out;
    }
    std::vector<QString> panelTexts() const {
        std::vector<QString> out;
        for (const ElementPtr& e : page->ChatPanel->children())
            out.push_back(e->textBlock.text);
        return out;
    }
    // The texts of the conversation that begin with prefix.
    QStringList panelTextsStartingWith(const QString& prefix) const {
        QStringList out;
        for (const QString& t : panelTexts())
            if (t.startsWith(prefix))
                out << t;
        return out;
    }
    QStringList loadErrors() const { return panelTextsStartingWith(QString::fromUtf8(LoadError)); }
    QStringList saveErrors() const { return panelTextsStartingWith(QString::fromUtf8(SaveError)); }

    // Names in the data folder, sorted.
    QStringList dataFiles() const {
        return QDir(ctx.dataDir)
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    }
};
