/*
 * Maps the connection list to flat text settings and back through load and save functions that the
 * caller supplies. One key holds the comma-separated ids in their order, and each entry's fields
 * sit under keys built from its id. Reading drops unusable entries, so the list it returns has
 * unique ids, addresses that passed the check and fallbacks that resolve within the list. API keys
 * take no part in this: they are read from the key store by connection id.
 */
#include "settings/Connections.h"

#include "platform/KeyStore.h"

#include <QStringList>
#include <QUrl>

namespace {

// Id "c1" with field "Url" gives "Connections/c1/Url".
QString keyOf(const QString& id, const char* field) {
    return QStringLiteral("Connections/%1/%2").arg(id, QLatin1String(field));
}

// An absent value counts as false, and so does any text other than "true" in whatever case, blanks
// around it ignored.
bool isTrue(const std::optional<QString>& v) {
    return v && v->trimmed().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

// Ids are stored in a key's path: letters and digits only.
bool usableId(const QString& id) {
    if (id.isEmpty() || id.size() > 32 || id == QLatin1String(Connections::DefaultId))
        return false;
    for (QChar c : id)
        if (!(c.isLetterOrNumber() && c.unicode() < 128))
            return false;
    return true;
}

} // namespace

bool Connection::isDefault() const {
    return id == QLatin1String(Connections::DefaultId);
}

Connection Connections::defaultConnection() {
    Connection c;
    c.id = QString::fromLatin1(DefaultId);
    c.name = defaultName();
    return c;
}

std::vector<Connection> Connections::read(const Loader& load) {
    std::vector<Connection> out{defaultConnection()};
    out.front().fallback = load(keyOf(out.front().id, "Fallback")).value_or(QString()).trimmed();
    out.front().includeUsage = isTrue(load(keyOf(out.front().id, "Usage")));
    const QStringList ids =
        load(QString::fromLatin1(IdsKey)).value_or(QString()).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& raw : ids) {
        const QString id = raw.trimmed();
        // The search in the list built so far drops repeated ids: "c1,c1" gives one connection, at
        // the first position.
        if (!usableId(id) || find(out, id))
            continue;
        Connection c;
        c.id = id;
        c.baseUrl = load(keyOf(id, "Url")).value_or(QString()).trimmed();
        // A hand-edited file may hold anything: such an entry is left out rather than used.
        if (addressProblem(c.baseUrl))
            continue;
        c.name = load(keyOf(id, "Name")).value_or(QString()).trimmed();
        if (c.name.isEmpty())
            c.name = c.baseUrl;
        c.fallback = load(keyOf(id, "Fallback")).value_or(QString()).trimmed();
        c.includeUsage = isTrue(load(keyOf(id, "Usage")));
        out.push_back(std::move(c));
    }
    // Needs the finished list, because a fallback may name a connection that comes later. This
    // also clears a fallback whose own entry was skipped above.
    for (Connection& c : out)
        if (c.fallback == c.id || !find(out, c.fallback))
            c.fallback.clear();
    return out;
}

void Connections::write(const std::vector<Connection>& list, const Saver& save) {
    QStringList ids;
    for (const Connection& c : list) {
        if (!c.isDefault()) {
            ids << c.id;
            save(keyOf(c.id, "Name"), c.name);
            save(keyOf(c.id, "Url"), c.baseUrl);
        }
        // «Основное» as it has always been needs no entry of its own.
        if (!c.isDefault() || !c.fallback.isEmpty() || c.includeUsage) {
            save(keyOf(c.id, "Fallback"), c.fallback);
            save(keyOf(c.id, "Usage"), c.includeUsage ? QStringLiteral("true") : QStringLiteral("false"));
        }
    }
    // The id list goes last: if an earlier save throws, the stored list still names the former
    // connections.
    save(QString::fromLatin1(IdsKey), ids.join(QLatin1Char(',')));
}

std::optional<QString> Connections::addressProblem(const QString& address) {
    const QString text = address.trimmed();
    if (text.isEmpty())
        return QStringLiteral("адрес не указан");
    const QUrl url(text, QUrl::StrictMode);
    // The host test catches a forgotten scheme: "localhost:8080" parses as scheme "localhost" with
    // a path and no host.
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return QStringLiteral("это не адрес вида http://host:port или https://host");
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return QStringLiteral("схема «%1» не подходит: нужен http или https").arg(url.scheme());
    if (url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty())
        return QStringLiteral("в адресе не должно быть имени, пароля, «?» или «#»");
    return std::nullopt;
}

// Takes the lowest free number: with "c1" and "c3" in the list the result is "c2". The id of a
// removed connection can therefore come back.
QString Connections::newId(const std::vector<Connection>& list) {
    for (int n = 1;; ++n) {
        const QString id = QStringLiteral("c%1").arg(n);
        if (!find(list, id))
            return id;
    }
}

// The pointer leads into the caller's list and holds only until that list changes.
const Connection* Connections::find(const std::vector<Connection>& list, const QString& id) {
    for (const Connection& c : list)
        if (c.id == id)
            return &c;
    return nullptr;
}

// The arguments are taken by value so that the coroutine owns the id and keeps the store alive
// while it is suspended.
QCoro::Task<std::optional<QString>> Connections::readKey(std::shared_ptr<KeyStore> store, QString id) {
    if (!store)
        co_return std::nullopt;
    try {
        co_return co_await store->read(QLatin1String(VaultResource), id);
    } catch (...) {
        co_return std::nullopt;
    }
}
