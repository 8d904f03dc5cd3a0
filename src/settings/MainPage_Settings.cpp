#include "app/MainPage.h"
#include "platform/KeyStore.h"
#include "platform/UserError.h"
#include "settings/Connections.h"
#include "settings/SettingsDialog.h"
#include "view/ThemeSwitch.h"

#include <QPointer>
#include <functional>
#include <utility>

namespace {

QString keyPrefix() {
    return QString::fromLatin1(MainPage::OpenAiKeyPrefix);
}

// Ends a dialog's turn however its run ends, unless the page is gone.
struct TurnEnd {
    QPointer<MainPage> page;
    std::function<void()> end;
    ~TurnEnd() {
        if (page)
            end();
    }
};

// The page's key store, settings and conversation as its dialogs see them.
class PageSettings final : public SettingsHost {
public:
    explicit PageSettings(MainPage& page) : m_page(page) {}

    QCoro::Task<std::optional<QString>> readKey() override { return m_page.GetApiKeyFromVault(); }
    QCoro::Task<> storeKey(QString key) override { return m_page.SaveApiKeyToVault(std::move(key)); }
    std::optional<QString> proxyUrl() override { return m_page.LoadSetting(proxyKey()); }
    void storeProxyUrl(const QString& url) override { m_page.SaveSetting(proxyKey(), url); }
    std::optional<QString> setting(const QString& key) override { return m_page.LoadSetting(key); }
    void storeSetting(const QString& key, const QString& value) override { m_page.SaveSetting(key, value); }
    void tell(const QString& text) override { m_page.AddMessage(Speaker::System, text); }
    void reportError(const QString& text) override { m_page.AddError(text); }
    void showTheme(ThemeChoice choice) override { m_page.themeSwitch->choose(choice); }
    QCoro::Task<std::optional<QString>> readConnectionKey(QString id) override {
        return Connections::readKey(m_page.context().keyStore, std::move(id));
    }
    QCoro::Task<> storeConnectionKey(QString id, QString key) override {
        const std::shared_ptr<KeyStore> store = m_page.context().keyStore;
        if (!store)
            throw UserError(QStringLiteral("Хранилище ключей недоступно."));
        const QString resource = QLatin1String(Connections::VaultResource);
        try {
            co_await store->remove(resource, id);
        } catch (...) {
        }
        if (!key.trimmed().isEmpty())
            co_await store->add(resource, id, key);
    }

private:
    static QString proxyKey() { return QString::fromLatin1(MainPage::SettingProxyUrlKey); }
    MainPage& m_page;
};

} // namespace

QCoro::Task<> MainPage::EnsureApiKeyAsync() {
    // One dialog at a time. The settings dialog edits the key too, so while it is open (or
    // reading the keyring) the prompt is not needed; it comes back at the next start.
    if (m_dialogTurn != DialogTurn::None)
        co_return;
    m_dialogTurn = DialogTurn::Prompt;
    const TurnEnd turn{QPointer<MainPage>(this), [this] {
                           m_dialogTurn = DialogTurn::None;
                           // Queued: this runs while the prompt's coroutine unwinds.
                           if (std::exchange(m_settingsAfterPrompt, false))
                               QMetaObject::invokeMethod(this, &MainPage::SettingsBtn_Click,
                                                         Qt::QueuedConnection);
                       }};
    PageSettings host(*this);
    KeyPrompt prompt(this, host, keyPrefix());
    prompt.beforeShow = [this](QWidget* dialog) {
        // The prompt now stands in front of the page: a click made before it showed is void.
        m_settingsAfterPrompt = false;
        m_promptDialog = dialog;
    };
    co_await prompt.run();
}

void MainPage::SettingsBtn_Click() {
    if (m_dialogTurn == DialogTurn::Prompt && !(m_promptDialog && m_promptDialog->isVisible())) {
        // The prompt is reading the keyring (and may open its dialog next) or storing the
        // key it was given: the settings dialog opens once it has ended, unless it shows.
        m_settingsAfterPrompt = true;
        return;
    }
    if (m_dialogTurn != DialogTurn::None)
        return;
    SettingsDialogAsync();
}

QCoro::Task<> MainPage::SettingsDialogAsync() {
    m_dialogTurn = DialogTurn::Settings;
    const TurnEnd turn{QPointer<MainPage>(this), [this] { m_dialogTurn = DialogTurn::None; }};
    PageSettings host(*this);
    SettingsDialog dialog(this, host, keyPrefix(), HelpUrl, m_ctx.dataDir);
    const QPointer<MainPage> self(this);
    co_await dialog.run();
    // The connections or the global model may have changed: the header shows them anew.
    if (self)
        ConnectionsChanged();
}
