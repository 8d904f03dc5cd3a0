#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

class KeyStore;

// One OpenAI-style endpoint the user can send to. The first, «Основное», is the proxy from the
// settings and then the direct service with the stored key; the others are named base
// addresses, each with a key of its own in the keyring (never in a file).
struct Connection {
    QString id;
    QString name;
    // "http(s)://host[:port][/prefix]"; empty for «Основное».
    QString baseUrl;
    // The connection tried after this one fails; empty for none.
    QString fallback;
    // Streamed answers ask for the token counts ("stream_options"); not every server takes it.
    bool includeUsage = false;

    bool isDefault() const;
    bool operator==(const Connection&) const = default;
};

class Connections {
public:
    static constexpr const char* DefaultId = "default";
    static constexpr const char* IdsKey = "Connections/Ids";
    // The keyring entry of a connection's key: this resource, the connection's id as the user.
    static constexpr const char* VaultResource = "Connection";

    static QString defaultName() { return QStringLiteral("Основное"); }
    static Connection defaultConnection();

    using Loader = std::function<std::optional<QString>(const QString& key)>;
    using Saver = std::function<void(const QString& key, const QString& value)>;
    // «Основное» first, then the stored ones in their order; unusable entries are skipped.
    static std::vector<Connection> read(const Loader& load);
    // Stores every connection but «Основное»'s address (that is the proxy setting); throws
    // what the saver throws.
    static void write(const std::vector<Connection>& list, const Saver& save);

    // Why the address cannot be a connection's, or nothing when it can.
    static std::optional<QString> addressProblem(const QString& address);
    // A fresh id not in the list.
    static QString newId(const std::vector<Connection>& list);
    // The connection of the id, or nullptr.
    static const Connection* find(const std::vector<Connection>& list, const QString& id);
    // A connection's own key from the keyring; none when there is no store or it cannot be read.
    static QCoro::Task<std::optional<QString>> readKey(std::shared_ptr<KeyStore> store, QString id);
};
