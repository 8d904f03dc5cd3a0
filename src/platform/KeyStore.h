#pragma once

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

// A secure store of secrets named by (resource, user). All operations are awaited.
class KeyStore {
public:
    virtual ~KeyStore() = default;
    // The stored secret, or nullopt when there is none. Throws UserError when the store fails.
    virtual QCoro::Task<std::optional<QString>> read(QString resource, QString user) = 0;
    // Removes the entry; throws UserError when there is none or the store fails.
    virtual QCoro::Task<> remove(QString resource, QString user) = 0;
    // Adds (or replaces) the entry; throws UserError when the store fails.
    virtual QCoro::Task<> add(QString resource, QString user, QString secret) = 0;
};
