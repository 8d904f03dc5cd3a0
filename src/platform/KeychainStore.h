#pragma once

#include "platform/KeyStore.h"

#include <QString>

// The system keyring through QtKeychain (Secret Service, Credential Manager, Keychain).
// Entries live under "<namespace>/<resource>" with the user as the key, so another program's
// entry of the same resource and user is never read or overwritten. There is no fallback to
// a plain-text file: without a keyring, every operation fails.
class KeychainStore : public KeyStore {
public:
    explicit KeychainStore(QString appNamespace = QStringLiteral("Quillet"));

    QCoro::Task<std::optional<QString>> read(QString resource, QString user) override;
    QCoro::Task<> remove(QString resource, QString user) override;
    QCoro::Task<> add(QString resource, QString user, QString secret) override;

    QString serviceName(const QString& resource) const;

private:
    QString m_namespace;
};
