/*
 * Prepares an isolated environment for one MainPage and takes it down again. The constructor must
 * finish the folder, settings and chat copy first, because create() builds the page from that
 * context; waitLoaded() and page() need create() to have run. Teardown waits for pending saves
 * before the page goes, and the temporary folder outlives both.
 */
#include "BenchPage.h"

#include "BenchUtil.h"
#include "MemoryKeyStore.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <stdexcept>

BenchPage::BenchPage(const QString& chatFile, int proxyPort) {
    m_ctx.dataDir = m_tmp.filePath(QStringLiteral("data"));
    // QFile::copy below does not create missing folders.
    QDir().mkpath(m_ctx.dataDir);
    m_ctx.settingsFile = m_tmp.filePath(QStringLiteral("config/Quillet.ini"));
    // Nothing may leave the machine: both services point at a closed loopback port.
    m_ctx.deployment.openAiHost = QStringLiteral("127.0.0.1:9");
    m_ctx.deployment.searchHost = QStringLiteral("127.0.0.1:9");
    auto keys = std::make_shared<MemoryKeyStore>();
    keys->entries[{QStringLiteral("OpenAI"), QStringLiteral("default")}] = QStringLiteral("sk-bench-key");
    m_ctx.keyStore = keys;
    m_ctx.network = &m_net;
    if (proxyPort) {
        // The settings object ends with this block, which writes the file before any page exists.
        QSettings s(m_ctx.settingsFile, QSettings::IniFormat);
        s.setValue(QStringLiteral("ProxyUrl"), QStringLiteral("http://127.0.0.1:%1").arg(proxyPort));
    }
    if (!chatFile.isEmpty() && !QFile::copy(chatFile, chatsPath()))
        throw std::runtime_error("cannot copy " + chatFile.toStdString());
}

BenchPage::~BenchPage() {
    destroy();
}

MainPage& BenchPage::create() {
    m_page = std::make_unique<MainPage>(m_ctx);
    m_page->resize(1000, 720);
    m_page->show();
    return *m_page;
}

bool BenchPage::waitLoaded(int timeoutMs) {
    return bench::spinUntil([&] { return m_page->Current() != nullptr; }, timeoutMs);
}

QString BenchPage::dataDir() const {
    return m_ctx.dataDir;
}
QString BenchPage::chatsPath() const {
    return m_ctx.dataDir + QStringLiteral("/chats.json");
}

void BenchPage::destroy() {
    // Makes a second call harmless, as when the destructor follows an explicit destroy().
    if (!m_page)
        return;
    // Saves still running keep the folder busy; let them end before it goes.
    bool flushed = false;
    // Pointers are passed as parameters, not captured: the lambda object dies after this
    // statement, while the coroutine may still be suspended.
    [](MainPage* p, bool* done) -> QCoro::Task<> {
        co_await p->FlushSavesAsync();
        *done = true;
    }(m_page.get(), &flushed);
    bench::spinUntil([&] { return flushed; }, 60000);
    m_page.reset();
}
