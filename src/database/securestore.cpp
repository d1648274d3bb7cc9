/*
 * Stores string values by key, either in the platform keyring or in process memory, behind
 * coroutine get, set and remove calls. The keychain methods each build one job and await runJob,
 * which throws on failure but lets a missing entry through for the caller to interpret. A mutex
 * guards the process-wide default store, which is created on first request unless one was set
 * before.
 */
#include "securestore.h"

#include "errors.h"

#include <QCoroSignal>
#include <QMutex>
#include <qt6keychain/keychain.h>

namespace tz::db {

namespace {

// The awaiting coroutine may resume while the job is still emitting finished, so destroying the
// job has to wait for the event loop.
struct LaterDelete {
    void operator()(QObject *o) const { o->deleteLater(); }
};
template <class J>
using JobPtr = std::unique_ptr<J, LaterDelete>;

// Runs one keyring job to its end. The message names the operation and the keyring's reason,
// never the value.
QCoro::Task<void> runJob(QKeychain::Job *job, QString failure) {
    // JobPtr owns the job: self-deletion would leave the error checks after the wait reading a
    // freed object.
    job->setAutoDelete(false);
    // Without a usable keyring the job fails instead of storing the value as plain text.
    job->setInsecureFallback(false);
    // Started from the event loop, so that the wait below is connected before it can finish.
    QMetaObject::invokeMethod(job, &QKeychain::Job::start, Qt::QueuedConnection);
    auto finishing = qCoro(job, &QKeychain::Job::finished);
    co_await finishing;
    // A missing entry is no failure: get turns it into nullopt, and removing an absent key
    // succeeds.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throw AppException(failure + job->errorString());
}

} // namespace

KeychainSecureStore::KeychainSecureStore(QString service) : m_service(std::move(service)) {}

QCoro::Task<std::optional<QString>> KeychainSecureStore::get(QString key) {
    JobPtr<QKeychain::ReadPasswordJob> job(new QKeychain::ReadPasswordJob(m_service));
    job->setKey(key);
    auto reading = runJob(job.get(), QStringLiteral("Не удалось прочитать защищённое хранилище: "));
    co_await reading;
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    co_return job->textData();
}

QCoro::Task<void> KeychainSecureStore::set(QString key, QString value) {
    JobPtr<QKeychain::WritePasswordJob> job(new QKeychain::WritePasswordJob(m_service));
    job->setKey(key);
    job->setTextData(value);
    auto writing = runJob(job.get(), QStringLiteral("Не удалось записать в защищённое хранилище: "));
    co_await writing;
}

QCoro::Task<void> KeychainSecureStore::remove(QString key) {
    JobPtr<QKeychain::DeletePasswordJob> job(new QKeychain::DeletePasswordJob(m_service));
    job->setKey(key);
    auto removing = runJob(job.get(), QStringLiteral("Не удалось удалить из защищённого хранилища: "));
    co_await removing;
}

// Runs before m_values is touched, so a failing call changes nothing.
void MemorySecureStore::check() const {
    if (m_failing)
        throw AppException(QStringLiteral("Защищённое хранилище недоступно"));
}

QCoro::Task<std::optional<QString>> MemorySecureStore::get(QString key) {
    check();
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        co_return std::nullopt;
    co_return *it;
}

QCoro::Task<void> MemorySecureStore::set(QString key, QString value) {
    check();
    m_values.insert(key, value);
    co_return;
}

QCoro::Task<void> MemorySecureStore::remove(QString key) {
    check();
    m_values.remove(key);
    co_return;
}

namespace {
QMutex g_storeMutex;
std::shared_ptr<SecureStore> g_store;
} // namespace

std::shared_ptr<SecureStore> defaultSecureStore() {
    QMutexLocker lock(&g_storeMutex);
    if (!g_store)
        g_store = std::make_shared<KeychainSecureStore>();
    return g_store;
}

// Callers that already hold the old store keep it alive. Setting null makes the next
// defaultSecureStore call create a keychain store.
void setDefaultSecureStore(std::shared_ptr<SecureStore> store) {
    QMutexLocker lock(&g_storeMutex);
    g_store = std::move(store);
}

} // namespace tz::db
