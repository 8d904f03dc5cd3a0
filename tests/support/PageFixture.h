#pragma once

#include "MemoryKeyStore.h"
#include "TestServer.h"
#include "TestSupport.h"
#include "app/MainPage.h"
#include "platform/Network.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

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

    QString chatsPath() const { return ctx.dataDir + QStringLiteral("/chats.json"); }

    // The page goes first, then the event loop runs a little, so coroutines that were waiting
    // on it (a queued save, a finished load) resume, find it gone and end before the servers
    // and folders they might name do.
    ~PageFixture() override {
        page.reset();
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
};
