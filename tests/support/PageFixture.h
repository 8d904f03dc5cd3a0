#pragma once

#include "MemoryKeyStore.h"
#include "TestServer.h"
#include "TestSupport.h"
#include "app/MainPage.h"
#include "chatview/ConversationPanel.h"
#include "platform/Json.h"
#include "platform/Network.h"
#include "platform/Worker.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// A page on fresh temporary data and config folders, an in-memory key store (holding a key
// unless told otherwise, so no key prompt opens), loopback servers for the direct service
// (HTTPS) and the search host (HTTPS), and a network that trusts the tests' certificate.
class PageFixture : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    Network net;
    std::shared_ptr<MemoryKeyStore> keys = std::make_shared<MemoryKeyStore>();
    TestServer direct{true};
    TestServer search{true};
    PageContext ctx;
    std::unique_ptr<MainPage> page;

    void SetUp() override {
        net.addTrustedCertificates({testCertificate()});
        ctx.dataDir = tmp.filePath(QStringLiteral("data"));
        QDir().mkpath(ctx.dataDir);
        ctx.settingsFile = tmp.filePath(QStringLiteral("config/Quillet.ini"));
        ctx.deployment.openAiHost = direct.hostPort();
        ctx.deployment.searchHost = search.hostPort();
        ctx.deployment.googleApiKey = QStringLiteral("AIzaTestKey0000000000000000000000000000");
        ctx.deployment.googleCx = QStringLiteral("0123456789abcdefg");
        ctx.keyStore = keys;
        ctx.network = &net;
        keys->entries[{QStringLiteral("OpenAI"), QStringLiteral("default")}] = QStringLiteral("sk-test-key");
    }

    // Builds the page and waits until the chat load has selected a chat.
    MainPage& makePage(bool waitForLoad = true) {
        page = std::make_unique<MainPage>(ctx);
        page->resize(900, 640);
        page->show();
        if (waitForLoad) {
            EXPECT_TRUE(waitUntil([&] { return page->Current() != nullptr; }));
        }
        return *page;
    }

    // Ends the page and waits until the file work it started has finished, so no late save of
    // it replaces a file the test writes next.
    void closePage() {
        page.reset();
        Worker::waitUntilIdle(10000);
        QCoreApplication::processEvents();
    }

    // The chat at a row of the list; a row without a chat fails the test.
    ChatPtr chat(int row) const {
        ChatPtr c = page->chatAt(row);
        if (!c)
            throw std::out_of_range("no chat at row " + std::to_string(row));
        return c;
    }
    // The chats' titles, in the list's order.
    std::vector<QString> titles() const { return page->chatTitles(); }
    // A chat the test made, put at the end of the list as a load would have, without a save.
    void addChat(ChatPtr c) { page->allChats.push_back(std::move(c)); }
    // The same, then brought on screen as a click on its row does.
    void addAndShowChat(ChatPtr c) {
        addChat(std::move(c));
        page->SwitchChat(page->chatCount() - 1);
    }

    QString chatsPath() const { return ctx.dataDir + QStringLiteral("/chats.json"); }
    void writeChatsFile(const QByteArray& bytes) const {
        QFile f(chatsPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    // A new page on an empty data folder holding only this chat file.
    void startOnChatFile(const QByteArray& bytes) {
        closePage();
        QDir(ctx.dataDir).removeRecursively();
        QDir().mkpath(ctx.dataDir);
        ASSERT_NO_FATAL_FAILURE(writeChatsFile(bytes));
        makePage();
    }
    QByteArray chatsFileBytes() const {
        QFile f(chatsPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // A completion answer as the service sends it.
    static TestReply completionReply(const QString& content) {
        const Json body = {
            {"choices",
             Json::array({{{"message", {{"role", "assistant"}, {"content", json::toStd(content)}}}}})}};
        return TestReply::json(200, json::dump(body));
    }

    // The texts of the conversation's elements, in order.
    std::vector<QString> panelTexts() const {
        std::vector<QString> out;
        for (const ElementPtr& e : page->ChatPanel->children())
            out.push_back(e->textBlock.text);
        return out;
    }
    // Some element shows exactly this text.
    bool panelShows(const QString& text) const {
        const std::vector<QString> all = panelTexts();
        return std::find(all.begin(), all.end(), text) != all.end();
    }
    // The texts of the conversation that begin with prefix.
    QStringList panelTextsStartingWith(const QString& prefix) const {
        QStringList out;
        for (const QString& t : panelTexts())
            if (t.startsWith(prefix))
                out << t;
        return out;
    }
    QStringList loadErrors() const {
        return panelTextsStartingWith(QStringLiteral("Ошибка загрузки чатов: "));
    }
    QStringList saveErrors() const {
        return panelTextsStartingWith(QStringLiteral("Ошибка сохранения чатов: "));
    }
    // The conversation's texts joined, for failure messages and searches across elements.
    QString panelJoined(QChar separator = u'|') const {
        const std::vector<QString> all = panelTexts();
        return QStringList(all.begin(), all.end()).join(separator);
    }

    // Waits until every save started so far has finished.
    void flushSaves() {
        runTask([](MainPage* p) -> QCoro::Task<bool> {
            co_await p->FlushSavesAsync();
            co_return true;
        }(page.get()));
    }

    // The page goes first, then the event loop runs a little, so coroutines that were waiting
    // on it (a queued save, a finished load) resume, find it gone and end before the servers
    // and folders they might name do.
    ~PageFixture() override {
        page.reset();
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
};
