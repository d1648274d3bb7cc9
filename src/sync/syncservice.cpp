#include "syncservice.h"

#include "syncmanifest.h"

#include "database/clock.h"
#include "database/datafolder.h"
#include "database/errors.h"
#include "database/filesystem.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkInformation>
#include <QPointer>

namespace tz::sync {

QString syncStatusText(SyncStatus status) {
    switch (status) {
    case SyncStatus::idle:
        return QStringLiteral("SyncStatus.idle");
    case SyncStatus::syncing:
        return QStringLiteral("SyncStatus.syncing");
    case SyncStatus::success:
        return QStringLiteral("SyncStatus.success");
    case SyncStatus::error:
        break;
    }
    return QStringLiteral("SyncStatus.error");
}

const QString SyncService::unavailableText =
    QStringLiteral("Синхронизация с облаком недоступна в этой версии программы.");

QCoro::Task<bool> SyncService::systemConnectivity() {
    // Without a backend that can tell, the run itself finds out.
    if (!QNetworkInformation::instance() && !QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
        co_return true;
    co_return QNetworkInformation::instance()->reachability() != QNetworkInformation::Reachability::Disconnected;
}

SyncService::SyncService(std::shared_ptr<db::SecureStore> store, ConnectivityCheck connectivity, QObject *parent)
    : QObject(parent), m_store(std::move(store)), m_connectivity(std::move(connectivity)) {
    loadInBackground();
}

// Each co_await stands in a statement of its own (g++ 12 mishandles temporaries around an await
// inside a larger expression). After every wait the service may be gone (tests, shutdown).
QCoro::Task<void> SyncService::loadInBackground() {
    QPointer<SyncService> self(this);
    try {
        co_await loadSyncSettings();
    } catch (const std::exception &e) {
        logLine(lcSync, QStringLiteral("Sync: settings could not be read: ") + errorText(e));
    }
    if (!self)
        co_return;
    m_settingsRead = true;
    emit settingsLoadEnded();
}

QCoro::Task<void> SyncService::loadSyncSettings() {
    QPointer<SyncService> self(this);
    const std::shared_ptr<db::SecureStore> store = m_store;
    const QStringList keys{kUrlKey,     kUserKey,       kPasswordKey, kDeviceNameKey,   kEnabledKey,
                           kDataSaverKey, kLastTimeKey, kLastHashKey, kLastLocalTimeKey};
    for (const QString &key : keys) {
        const std::optional<QString> value = co_await store->get(key);
        if (!self)
            co_return;
        if (key == kUrlKey)
            m_url = value;
        else if (key == kUserKey)
            m_user = value;
        else if (key == kPasswordKey)
            m_password = value;
        else if (key == kDeviceNameKey)
            m_deviceName = value.value_or(kDefaultDeviceName);
        else if (key == kEnabledKey)
            m_enabled = value == QStringLiteral("true");
        else if (key == kDataSaverKey)
            m_dataSaver = value == QStringLiteral("true");
        else if (key == kLastTimeKey && value)
            m_lastSyncTime = db::tryParseDateTime(*value);
        else if (key == kLastHashKey)
            m_lastHash = value;
        else if (key == kLastLocalTimeKey && value)
            m_lastLocalTime = db::tryParseDateTime(*value);
    }
    emit changed();
}

QCoro::Task<void> SyncService::waitForSettings() {
    if (m_settingsRead)
        co_return;
    co_await qCoro(this, &SyncService::settingsLoadEnded);
}

QCoro::Task<void> SyncService::syncOnceSettingsRead() {
    QPointer<SyncService> self(this);
    co_await waitForSettings();
    if (self && m_enabled)
        co_await performSync();
}

QCoro::Task<void> SyncService::writeFlag(QString key, bool on) {
    const QString text = on ? QStringLiteral("true") : QStringLiteral("false");
    co_await m_store->set(key, text);
}

QCoro::Task<void> SyncService::saveConnectionSettings(QString url, QString user, QString password, bool enabled,
                                                    SyncRunEnd *runEnd) {
    QPointer<SyncService> self(this);
    const std::shared_ptr<db::SecureStore> store = m_store;
    co_await store->set(kUrlKey, url);
    co_await store->set(kUserKey, user);
    co_await store->set(kPasswordKey, password);
    co_await writeFlag(kEnabledKey, enabled);
    if (!self)
        co_return;
    if (m_url != url)
        m_passwordUnencrypted = false;
    m_url = url;
    m_user = user;
    m_password = password;
    m_enabled = enabled;
    m_client.reset();
    emit changed();
    if (enabled) {
        const SyncRunEnd end = co_await performSync();
        if (runEnd)
            *runEnd = end;
    }
}

QCoro::Task<void> SyncService::setDataSaver(bool on) {
    QPointer<SyncService> self(this);
    co_await writeFlag(kDataSaverKey, on);
    if (!self)
        co_return;
    m_dataSaver = on;
    emit changed();
}

QCoro::Task<void> SyncService::setDeviceName(QString name) {
    QPointer<SyncService> self(this);
    co_await m_store->set(kDeviceNameKey, name);
    if (!self)
        co_return;
    m_deviceName = name;
    emit changed();
}

std::shared_ptr<WebDavClient> SyncService::getWebDavClient() {
    if (m_client)
        return m_client;
    if (!m_url || !m_user || !m_password)
        return nullptr;
    m_client = std::make_shared<WebDavClient>(*m_url, *m_user, *m_password);
    connect(m_client.get(), &WebDavClient::unencryptedPasswordRequested, this, [this] {
        m_passwordUnencrypted = true;
        addSyncLog(QStringLiteral("Внимание: сервер запросил пароль по незащищённому соединению (http://), пароль "
                                  "передаётся без шифрования. Используйте адрес https://."));
    });
    return m_client;
}

void SyncService::addSyncLog(const QString &message) {
    m_log.prepend(QLatin1Char('[') + Clock::now().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("] ") +
                  message);
    while (m_log.size() > kLogLimit)
        m_log.removeLast();
    logLine(lcSync, QStringLiteral("SyncLog: ") + message);
}

QCoro::Task<bool> SyncService::runSync(std::shared_ptr<WebDavClient>) {
    throw AppException(unavailableText);
    co_return false;
}

QCoro::Task<SyncRunEnd> SyncService::performSync() {
    if (!m_enabled || m_isSyncing)
        co_return SyncRunEnd::skipped;
    m_isSyncing = true;
    QPointer<SyncService> self(this);

    bool online = true;
    try {
        online = co_await m_connectivity();
    } catch (const std::exception &e) {
        logLine(lcSync, QStringLiteral("Sync: connectivity check failed: ") + errorText(e));
    }
    if (!self)
        co_return SyncRunEnd::skipped;
    if (!online) {
        logLine(lcSync, QStringLiteral("Sync: No network connection"));
        m_isSyncing = false;
        co_return SyncRunEnd::skipped;
    }
    const std::shared_ptr<WebDavClient> client = getWebDavClient();
    if (!client) {
        m_isSyncing = false;
        co_return SyncRunEnd::skipped;
    }

    m_status = SyncStatus::syncing;
    m_lastError.reset();
    addSyncLog(QStringLiteral("--- Запуск синхронизации ---"));
    emit changed();

    std::optional<QString> failure;
    try {
        const bool replaced = co_await runSync(client);
        if (self && replaced && m_onDatabaseReplaced) {
            addSyncLog(QStringLiteral("Применение обновлений базы данных..."));
            const ReplacedCallback reload = m_onDatabaseReplaced;
            co_await reload();
        }
    } catch (const std::exception &e) {
        failure = errorText(e);
    } catch (...) {
        failure = QStringLiteral("неизвестная ошибка");
    }
    if (!self)
        co_return failure ? SyncRunEnd::failed : SyncRunEnd::succeeded;
    if (failure) {
        addSyncLog(QStringLiteral("Ошибка: ") + *failure);
        m_status = SyncStatus::error;
        m_lastError = failure;
    } else {
        const QDateTime now = Clock::now();
        m_lastSyncTime = now;
        try {
            const QString text = isoText(now);
            co_await m_store->set(kLastTimeKey, text);
        } catch (const std::exception &e) {
            logLine(lcSync, QStringLiteral("Sync: last sync time not stored: ") + errorText(e));
        }
        if (!self)
            co_return SyncRunEnd::succeeded;
        m_status = SyncStatus::success;
        addSyncLog(QStringLiteral("Синхронизация успешно завершена."));
    }
    m_isSyncing = false;
    emit changed();
    co_return failure ? SyncRunEnd::failed : SyncRunEnd::succeeded;
}

QCoro::Task<QString> SyncService::computeFileHash(QString path) {
    auto hex = std::make_shared<QString>();
    QFuture<void> hashing = db::runFileWork([path, hex] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw AppException(QStringLiteral("Не удалось открыть файл %1: %2").arg(path, file.errorString()));
        QCryptographicHash hash(QCryptographicHash::Md5);
        if (!hash.addData(&file))
            throw AppException(QStringLiteral("Не удалось прочитать файл %1: %2").arg(path, file.errorString()));
        *hex = QString::fromLatin1(hash.result().toHex());
    });
    co_await hashing;
    co_return *hex;
}

QCoro::Task<void> SyncService::updateManifest(std::shared_ptr<WebDavClient> client, std::optional<QString> cloudDbHash) {
    QPointer<SyncService> self(this);
    const std::shared_ptr<db::PracticeDatabase> database = m_database;
    const std::shared_ptr<db::SecureStore> store = m_store;
    QByteArray json;
    QString snapshot;
    try {
        const QString folder = db::getAppDirectory();
        const QString databaseFile = db::DatabaseFiles::in(folder).database;
        const QString media = QDir(folder).filePath(QStringLiteral("media"));
        if (!QFileInfo(media).isDir() && !QDir().mkpath(media))
            throw AppException(QStringLiteral("Не удалось создать папку %1").arg(media));
        if (!QFileInfo::exists(databaseFile))
            co_return;

        SyncManifest manifest;
        if (cloudDbHash) {
            manifest.dbHash = *cloudDbHash;
        } else {
            snapshot = co_await backup::writeDatabaseSnapshot(database, databaseFile, folder);
            manifest.dbHash = co_await computeFileHash(snapshot);
            QFile::remove(snapshot);
            snapshot.clear();
        }
        QDateTime localTime;
        if (database) {
            QFuture<QDateTime> reading = database->getLogicalTime();
            localTime = co_await reading;
        } else {
            localTime = QFileInfo(databaseFile).lastModified();
        }
        for (const QFileInfo &f : QDir(media).entryInfoList(QDir::Files | QDir::NoDotAndDotDot)) {
            const QString file = f.absoluteFilePath();
            const QString hash = co_await computeFileHash(file);
            manifest.mediaHashes.insert(f.fileName(), hash);
        }
        if (!self)
            co_return;
        m_lastLocalTime = localTime;
        const QString stored = isoText(localTime);
        co_await store->set(kLastLocalTimeKey, stored);
        if (!self)
            co_return;
        manifest.deviceName = m_deviceName.value_or(kDefaultDeviceName);
        manifest.dbTime = localTime.toUTC();
        json = manifest.toJson();
    } catch (const std::exception &e) {
        logLine(lcSync, QStringLiteral("Sync: Error updating manifest: ") + errorText(e));
    }
    if (!snapshot.isEmpty())
        QFile::remove(snapshot);
    if (json.isEmpty())
        co_return;
    try {
        co_await client->writeBytes(kCloudManifest, json);
        logLine(lcSync, QStringLiteral("Sync: Remote manifest updated"));
    } catch (const std::exception &e) {
        logLine(lcSync, QStringLiteral("Sync: Error updating manifest: ") + errorText(e));
    }
}

QCoro::Task<backup::BackupResult> SyncService::createRollingBackup(std::optional<QString> label) {
    QPointer<SyncService> self(this);
    const backup::BackupResult result = co_await backup::createRollingBackup(m_database, label);
    if (self && result.made)
        emit changed();
    co_return result;
}

QCoro::Task<QStringList> SyncService::getBackups() {
    const QStringList paths = co_await backup::getBackups();
    co_return paths;
}

QCoro::Task<bool> SyncService::deleteBackup(QString path) {
    QPointer<SyncService> self(this);
    const bool deleted = co_await backup::deleteBackup(path);
    if (self && deleted)
        emit changed();
    co_return deleted;
}

} // namespace tz::sync
