#include "security/securestore.h"

#include "core/errors.h"
#include "core/logging.h"
#include "security/secretservice.h"

#include <QCoroSignal>
#include <qt6keychain/keychain.h>

namespace tz::security {

namespace {

struct LaterDelete {
    void operator()(QObject *o) const { o->deleteLater(); }
};
template <class J>
using JobPtr = std::unique_ptr<J, LaterDelete>;

const QString kReadFailure = QStringLiteral("Не удалось прочитать защищённое хранилище: ");
const QString kWriteFailure = QStringLiteral("Не удалось записать в защищённое хранилище: ");
const QString kRemoveFailure = QStringLiteral("Не удалось удалить из защищённого хранилища: ");

// Without a session bus the keyring library would try to start one itself ("dbus-launch") and
// report that instead of what is missing.
void requireSessionBus() {
    if (!secretservice::sessionBusConnected())
        throw Error(kMissingPasswordStoreText);
}

// Runs one keyring job to its end; true when it succeeded or found no entry.
QCoro::Task<bool> runJob(QKeychain::Job *job) {
    job->setAutoDelete(false);
    // Never in the clear: a store that cannot keep the secret fails.
    job->setInsecureFallback(false);
    // Started from the event loop, so that the wait below is connected before it can finish.
    QMetaObject::invokeMethod(job, &QKeychain::Job::start, Qt::QueuedConnection);
    auto finishing = qCoro(job, &QKeychain::Job::finished);
    co_await finishing;
    co_return job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound;
}

// The failure of a job, in words that say what to do when the password store is missing. The
// message names the operation and the keyring's reason, never the value.
QCoro::Task<void> throwJobFailure(QString failure, QString reason) {
    auto checking = secretservice::passwordStoreAvailable();
    if (!co_await checking)
        throw Error(kMissingPasswordStoreText);
    throw AppException(failure + reason);
}

QCoro::Task<std::optional<QString>> readEntry(QString service, QString key) {
    JobPtr<QKeychain::ReadPasswordJob> job(new QKeychain::ReadPasswordJob(service));
    job->setKey(key);
    auto reading = runJob(job.get());
    if (!co_await reading) {
        auto failing = throwJobFailure(kReadFailure, job->errorString());
        co_await failing;
    }
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    co_return job->textData();
}

} // namespace

KeychainSecureStore::KeychainSecureStore(QString service) : m_service(std::move(service)) {}

QCoro::Task<std::optional<QString>> KeychainSecureStore::get(QString key) {
    requireSessionBus();
    auto reading = readEntry(m_service, key);
    co_return co_await reading;
}

QCoro::Task<void> KeychainSecureStore::set(QString key, QString value) {
    requireSessionBus();
    JobPtr<QKeychain::WritePasswordJob> job(new QKeychain::WritePasswordJob(m_service));
    job->setKey(key);
    job->setTextData(value);
    auto writing = runJob(job.get());
    if (co_await writing)
        co_return;
    const QString reason = job->errorString();
    auto checking = secretservice::passwordStoreAvailable();
    if (!co_await checking)
        throw Error(kMissingPasswordStoreText);
    // The keyring library writes into the "default" alias only, and when that names no
    // collection (no "login" keyring, and no prompt to create one) it fails: the secret then goes
    // into a collection the Secret Service does have.
    QString collection;
    try {
        auto choosing = secretservice::fallbackCollection();
        collection = co_await choosing;
    } catch (const std::exception &e) {
        logLine(lcDatabase, QStringLiteral("Security: no keyring to write into: ") + errorText(e));
    }
    if (collection.isEmpty())
        throw AppException(kWriteFailure + reason);
    auto storing = secretservice::storeItem(collection, m_service, key, value);
    co_await storing;
    // Only a value the keyring library reads back counts as stored.
    auto checkingBack = readEntry(m_service, key);
    const std::optional<QString> readBack = co_await checkingBack;
    if (readBack != value)
        throw AppException(kWriteFailure + reason);
    logLine(lcDatabase, QStringLiteral("Security: the keyring has no default collection; a secret was stored in ") +
                            collection +
                            (secretservice::isLasting(collection) ? QString()
                                                                  : QStringLiteral(" until the keyring service stops")));
}

QCoro::Task<void> KeychainSecureStore::remove(QString key) {
    requireSessionBus();
    JobPtr<QKeychain::DeletePasswordJob> job(new QKeychain::DeletePasswordJob(m_service));
    job->setKey(key);
    auto removing = runJob(job.get());
    if (!co_await removing) {
        auto failing = throwJobFailure(kRemoveFailure, job->errorString());
        co_await failing;
    }
}

} // namespace tz::security
