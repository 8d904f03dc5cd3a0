#pragma once

#include "app/MainPage.h"
#include "platform/Network.h"

#include <QTemporaryDir>
#include <memory>

// A whole page on a fresh temporary data folder holding a copy of the given chat file (none
// when empty), an in-memory key store that holds a key (so no key prompt opens), and the
// proxy setting pointed at a loopback port when one is given.
class BenchPage {
public:
    explicit BenchPage(const QString& chatFile, int proxyPort = 0);
    ~BenchPage();

    // Constructs the page (which starts the load) and shows it.
    MainPage& create();
    MainPage& page() { return *m_page; }
    // Waits until the load has selected a chat.
    bool waitLoaded(int timeoutMs = 120000);
    QString dataDir() const;
    QString chatsPath() const;
    void destroy();

private:
    QTemporaryDir m_tmp;
    Network m_net;
    PageContext m_ctx;
    std::unique_ptr<MainPage> m_page;
};
