#pragma once

#include "platform/KeyStore.h"
#include "platform/UserError.h"

#include <QFuture>
#include <QMap>
#include <QPair>
#include <QPromise>
#include <memory>
#include <qcoro/qcorofuture.h>

// An in-memory secure store for unit tests beside the real keyring.
class MemoryKeyStore : public KeyStore {
public:
    QMap<QPair<QString, QString>, QString> entries;
    bool failing = false; // every operation fails, like an unreachable keyring
    int reads = 0;        // reads asked for
    int readsDone = 0;    // reads answered (or failed)

    // While held, reads wait for releaseReads(), like a keyring that is slow to answer.
    void holdReads() {
        m_gate = std::make_shared<QPromise<void>>();
        m_gate->start();
    }
    void releaseReads() {
        if (m_gate)
            m_gate->finish();
        m_gate.reset();
    }

    QCoro::Task<std::optional<QString>> read(QString resource, QString user) override {
        ++reads;
        if (const std::shared_ptr<QPromise<void>> gate = m_gate)
            co_await gate->future();
        ++readsDone;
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

private:
    std::shared_ptr<QPromise<void>> m_gate;
};
