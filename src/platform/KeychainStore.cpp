/*
 * Reads, writes and deletes secrets in the system keyring as coroutines. Each operation builds a
 * fresh job for one service name and user key, starts it, suspends until it finishes, and then
 * turns its error code into a result or a UserError. Deleting runs a read first, so it takes two
 * jobs in sequence.
 */
#include "platform/KeychainStore.h"

#include "platform/UserError.h"

#include <QFuture>
#include <memory>
#include <qcoro/qcorofuture.h>
#include <qt6keychain/keychain.h>

namespace {

using JobPtr = std::unique_ptr<QKeychain::Job, void (*)(QKeychain::Job*)>;

template <typename JobT> JobPtr makeJob(const QString& service, const QString& user) {
    // deleteLater leaves destruction to the event loop, so the job does not vanish while its own
    // finished signal may still be on the stack.
    JobPtr job(new JobT(service), [](QKeychain::Job* j) { j->deleteLater(); });
    // A job deletes itself after finishing by default; the callers still read its error and text
    // then, and JobPtr would delete it again.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(user);
    return job;
}

// Connects before starting, so a job that finishes at once is not missed; no nested loop.
QCoro::Task<> runJob(QKeychain::Job* job) {
    QFuture<QKeychain::Job*> finished = QtFuture::connect(job, &QKeychain::Job::finished);
    job->start();
    co_await finished;
}

// Expects a real failure: NoError would fall into the default branch and read as an error. The
// action is put in brackets, so "чтение" can give "Ошибка хранилища ключей (чтение)."
QString messageFor(QKeychain::Error error, const QString& action) {
    switch (error) {
    case QKeychain::AccessDeniedByUser:
    case QKeychain::AccessDenied:
        return QStringLiteral("Доступ к хранилищу ключей запрещён (%1).").arg(action);
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return QStringLiteral("Хранилище ключей системы недоступно (%1).").arg(action);
    case QKeychain::CouldNotDeleteEntry:
        return QStringLiteral("Не удалось удалить ключ из хранилища ключей.");
    default:
        return QStringLiteral("Ошибка хранилища ключей (%1).").arg(action);
    }
}

} // namespace

KeychainStore::KeychainStore(QString appNamespace) : m_namespace(std::move(appNamespace)) {}

QString KeychainStore::serviceName(const QString& resource) const {
    return m_namespace + QLatin1Char('/') + resource;
}

QCoro::Task<std::optional<QString>> KeychainStore::read(QString resource, QString user) {
    JobPtr job = makeJob<QKeychain::ReadPasswordJob>(serviceName(resource), user);
    co_await runJob(job.get());
    switch (job->error()) {
    case QKeychain::NoError:
        // The cast holds because makeJob built this very type. An empty stored secret is still a
        // present value, distinct from nullopt, so remove accepts it.
        co_return static_cast<QKeychain::ReadPasswordJob*>(job.get())->textData();
    case QKeychain::EntryNotFound:
        co_return std::nullopt;
    default:
        throw UserError(messageFor(job->error(), QStringLiteral("чтение")));
    }
}

QCoro::Task<> KeychainStore::remove(QString resource, QString user) {
    // Some backends report success for an absent entry; removal of nothing must fail alike.
    if (!co_await read(resource, user))
        throw UserError(QStringLiteral("Ключ в хранилище ключей не найден."));
    JobPtr job = makeJob<QKeychain::DeletePasswordJob>(serviceName(resource), user);
    co_await runJob(job.get());
    // The entry can disappear between the read above and this deletion; both cases give the same
    // message.
    if (job->error() == QKeychain::EntryNotFound)
        throw UserError(QStringLiteral("Ключ в хранилище ключей не найден."));
    if (job->error() != QKeychain::NoError)
        throw UserError(messageFor(job->error(), QStringLiteral("удаление")));
}

QCoro::Task<> KeychainStore::add(QString resource, QString user, QString secret) {
    JobPtr job = makeJob<QKeychain::WritePasswordJob>(serviceName(resource), user);
    static_cast<QKeychain::WritePasswordJob*>(job.get())->setTextData(secret);
    co_await runJob(job.get());
    if (job->error() != QKeychain::NoError)
        throw UserError(messageFor(job->error(), QStringLiteral("запись")));
}
