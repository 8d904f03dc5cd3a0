#pragma once

#include "platform/KeyStore.h"
#include "platform/UserError.h"

#include <QMap>
#include <QPair>

// An in-memory secure store for unit tests beside the real keyring.
class MemoryKeyStore : public KeyStore {
public:
    QMap<QPair<QString, QString>, QString> entries;
    bool failing = false; // every operation fails, like an unreachable keyring
    int reads = 0;

    QCoro::Task<std::optional<QString>> read(QString resource, QString user) override {
        ++reads;
        if (failing)
            throw UserError(QStringLiteral("Хранилище ключей недоступно."));
        auto it = entries.find({resource, user});
        if (it == entries.end())
            co_return std::nullopt;
        // A copy: QCoro 0.8 moves from an lvalue given to co_return, which would empty the entry.
        co_return std::optional<QString>(*it);
    }
    QCoro::Task<> remove(QString resource, QString user) override {
        if (failing || !entries.remove({resource, user}))
            throw UserError(QStringLiteral("Запись не найдена."));
        co_return;
    }
    QCoro::Task<> add(QString resource, QString user, QString secret) override {
        if (failing)
            throw UserError(QStringLiteral("Хранилище ключей недоступно."));
        entries[{resource, user}] = secret;
        co_return;
    }
};
