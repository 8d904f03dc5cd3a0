// The header above the conversation: the chat's connection and model, and the model lists.
#include "app/MainPage.h"
#include "completion/Endpoint.h"
#include "completion/ModelList.h"
#include "platform/KeyStore.h"
#include "platform/Network.h"
#include "platform/UserError.h"
#include "settings/Connections.h"
#include "store/ChatSettings.h"
#include "view/ChatHeader.h"

#include <QComboBox>
#include <QHash>
#include <QPointer>
#include <QSet>

// The lists fetched this session, by connection, and why a fetch gave none.
struct ModelCache {
    // An entry is a non-empty list from a successful fetch; an empty answer is recorded in
    // failures instead.
    QHash<QString, QStringList> lists;
    // Holds the text shown as the status. A failed refresh leaves the older list in place, so one
    // connection can have an entry in both maps.
    QHash<QString, QString> failures;
    // Connections with a request under way; a second request for the same one is dropped.
    QSet<QString> fetching;
};

namespace {

// A chat can name a connection that has since been removed. It is then shown under the default
// one, while its stored setting stays as it was.
QString shownConnection(const std::vector<Connection>& list, const ChatSettings& own) {
    if (own.connection && Connections::find(list, *own.connection))
        return *own.connection;
    return QString::fromLatin1(Connections::DefaultId);
}

} // namespace

void MainPage::initChatHeader() {
    // Shared, because a running fetch keeps its own reference and may record its result after the
    // page is gone. It must exist before ShowChatHeader, which reads it without a check.
    m_modelCache = std::make_shared<ModelCache>();
    chatHeader = new ChatHeader(this);
    connect(chatHeader, &ChatHeader::modelsWanted, this, [this](bool refresh) {
        const ChatPtr chat = Current();
        const auto load = [this](const QString& key) { return LoadSetting(key); };
        const QString id =
            shownConnection(Connections::read(load), chat ? ChatSettings::of(*chat) : ChatSettings{});
        FetchModelsAsync(id, refresh);
    });
    connect(chatHeader, &ChatHeader::connectionChosen, this, [this](const QString& id) {
        const ChatPtr chat = Current();
        if (!chat)
            return;
        ChatSettings own = ChatSettings::of(*chat);
        // The default connection is stored as no value, so choosing it removes the chat's own
        // setting.
        const std::optional<QString> chosen =
            id == QLatin1String(Connections::DefaultId) ? std::nullopt : std::optional<QString>(id);
        if (own.connection == chosen)
            return;
        own.connection = chosen;
        ChatSettings::store(*chat, own);
        SaveChatsAsync();
        // The model list and the status belong to a connection, so both are shown anew after a
        // switch.
        ShowChatHeader();
    });
    connect(chatHeader, &ChatHeader::modelChosen, this, [this](const QString& model) {
        const ChatPtr chat = Current();
        if (!chat)
            return;
        ChatSettings own = ChatSettings::of(*chat);
        const ModelSettings global =
            ModelSettings::read([this](const QString& key) { return LoadSetting(key); });
        // The global model, or nothing typed, is no setting of the chat's own.
        const std::optional<QString> chosen =
            model.isEmpty() || model == global.model ? std::nullopt : std::optional<QString>(model);
        // Choosing the global model in a chat that has none of its own compares nullopt with
        // nullopt, and nothing is saved.
        if (own.model == chosen)
            return;
        own.model = chosen;
        ChatSettings::store(*chat, own);
        SaveChatsAsync();
    });
    connect(chatHeader, &ChatHeader::settingsWanted, this, [this] { ChatSettingsDialogAsync(); });
    ShowChatHeader();
}

void MainPage::ConnectionsChanged() {
    // A connection's address or key may be another now: its list is asked for again.
    m_modelCache->lists.clear();
    m_modelCache->failures.clear();
    ShowChatHeader();
}

// Rereads the settings on each call and takes the lists from the cache; it starts no fetch itself.
// Without a chat the header is disabled and shows the default connection and the global model.
void MainPage::ShowChatHeader() {
    if (!chatHeader)
        return;
    const ChatPtr chat = Current();
    const auto load = [this](const QString& key) { return LoadSetting(key); };
    const std::vector<Connection> connections = Connections::read(load);
    const ModelSettings global = ModelSettings::read(load);
    const ChatSettings own = chat ? ChatSettings::of(*chat) : ChatSettings{};
    std::vector<std::pair<QString, QString>> items;
    for (const Connection& c : connections)
        items.emplace_back(c.id, c.name);
    const QString id = shownConnection(connections, own);
    chatHeader->setEnabled(bool(chat));
    chatHeader->showChat(chat.get(), chat ? chat->Title : QString(), items, id,
                         own.model.value_or(global.model));
    // The list is left alone while the model box has the focus, so that a name being typed is not
    // disturbed.
    const bool typing = chatHeader->modelBox()->hasFocus();
    if (const auto it = m_modelCache->lists.constFind(id); it != m_modelCache->lists.constEnd() && !typing)
        chatHeader->setModels(*it);
    // With no failure recorded this is an empty string, which also replaces the status of the
    // connection shown before.
    chatHeader->setStatus(m_modelCache->failures.value(id));
}

// The parameters are taken by value because the coroutine can outlive the caller's arguments.
// Whatever the outcome, the result goes into the cache first, and the header is touched only if it
// still shows this connection.
QCoro::Task<> MainPage::FetchModelsAsync(QString connectionId, bool refresh) {
    const std::shared_ptr<ModelCache> cache = m_modelCache;
    // A running fetch is not doubled, even for a refresh. A cached list answers an ordinary
    // request, but a recorded failure does not, so the next request tries again.
    if (cache->fetching.contains(connectionId) || (!refresh && cache->lists.contains(connectionId)))
        co_return;
    // The page may be destroyed while the coroutine is suspended, so this pointer is checked
    // before the page is used again.
    const QPointer<MainPage> self(this);
    const auto load = [this](const QString& key) { return LoadSetting(key); };
    const std::vector<Connection> connections = Connections::read(load);
    const Connection* found = Connections::find(connections, connectionId);
    if (!found || !m_ctx.network)
        co_return;
    const Connection c = *found;
    // The network and the key store are taken from the page now, so that the code after a
    // suspension need not go through it.
    Network& net = *m_ctx.network;
    const std::shared_ptr<KeyStore> store = m_ctx.keyStore;
    // Nothing suspends between the check above and this mark, so two calls on the same thread
    // cannot both pass.
    cache->fetching.insert(connectionId);
    chatHeader->setStatus(QStringLiteral("Загрузка списка моделей…"));
    QStringList models;
    QString failure;
    try {
        if (c.isDefault()) {
            const QString endpoint = BuildEndpoint();
            const bool viaProxy = IsProxyEndpoint(endpoint);
            const QString direct = Endpoint::modelsOf(DirectApiUrl);
            const std::optional<QString> key = co_await GetApiKeyFromVault();
            QCoro::Task<QStringList> fetching =
                ModelList::fetchWithFallbackAsync(net, Endpoint::modelsOf(endpoint), viaProxy, direct, key);
            models = co_await std::move(fetching);
        } else {
            std::optional<QString> key;
            if (store) {
                try {
                    // A key that cannot be read counts as no key, and the list is then asked for
                    // without one.
                    key = co_await store->read(QLatin1String(Connections::VaultResource), c.id);
                } catch (...) {
                }
            }
            const QString url = Endpoint::modelsOf(c.baseUrl);
            const bool withKey = key && !key->trimmed().isEmpty();
            // Checked before the request is made, so a key does not leave for an address that
            // keyMayGo rejects. Without a key the address is asked all the same.
            if (withKey && !Endpoint::keyMayGo(url))
                throw UserError(
                    QStringLiteral("ключ не отправлен: адрес «%1» не https и не на этом компьютере.")
                        .arg(HttpScope::shownAddress(url)));
            QCoro::Task<QStringList> fetching = ModelList::fetchAsync(net, url, key, withKey);
            models = co_await std::move(fetching);
        }
        // An empty list is treated as a failure, so it is not cached and the user is told to type
        // a name.
        if (models.isEmpty())
            failure = QStringLiteral("Список моделей пуст: введите название модели.");
    } catch (const std::exception& e) {
        failure = QStringLiteral("Список моделей недоступен: %1 Введите название модели.")
                      .arg(errorMessage(e).simplified());
    }
    // The cache is settled before the page is checked: the connection must not stay marked as
    // fetching.
    cache->fetching.remove(connectionId);
    if (failure.isEmpty()) {
        cache->lists.insert(connectionId, models);
        cache->failures.remove(connectionId);
    } else {
        cache->failures.insert(connectionId, failure);
    }
    if (!self)
        co_return;
    // Another chat or connection may have been chosen during the wait. The result then stays in
    // the cache for ShowChatHeader to use later.
    const ChatPtr chat = Current();
    if (shownConnection(connections, chat ? ChatSettings::of(*chat) : ChatSettings{}) != connectionId)
        co_return;
    // After a failure the box keeps the models it has, and only the status changes.
    if (failure.isEmpty())
        chatHeader->setModels(models);
    chatHeader->setStatus(failure);
}
