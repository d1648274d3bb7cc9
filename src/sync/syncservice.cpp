#include "syncservice.h"

#include "databasedecision.h"
#include "syncmanifest.h"

#include "database/clientrepository.h"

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

QCoro::Task<void> SyncService::saveConnectionSettings(QString url, QString user, QString password, bool enabled) {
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
    if (m_url != url || m_user != user) {
        // Another server or account: what was synced before says nothing about it.
        co_await store->remove(kLastHashKey);
        co_await store->remove(kLastLocalTimeKey);
        if (!self)
            co_return;
        m_lastHash.reset();
        m_lastLocalTime.reset();
    }
    m_url = url;
    m_user = user;
    m_password = password;
    m_enabled = enabled;
    m_client.reset();
    emit changed();
    if (enabled)
        co_await performSync();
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

namespace {

bool isNotFound(const std::exception &e) {
    if (const auto *dav = dynamic_cast<const WebDavError *>(&e); dav && dav->httpStatus() == 404)
        return true;
    const QString text = errorText(e);
    return text.contains(QStringLiteral("404")) || text.contains(QStringLiteral("Not Found"));
}

// MD5 of a snapshot of the open database: the committed state, whatever the journal holds.
QCoro::Task<QString> snapshotHash(std::shared_ptr<db::PracticeDatabase> database, QString databaseFile) {
    const QString folder = QFileInfo(databaseFile).absolutePath();
    const QString snapshot = co_await backup::writeDatabaseSnapshot(database, databaseFile, folder);
    QString hash;
    try {
        hash = co_await SyncService::computeFileHash(snapshot);
    } catch (...) {
        QFile::remove(snapshot);
        throw;
    }
    QFile::remove(snapshot);
    co_return hash;
}

// Nothing but the rows a new database is created with (categories, working hours, the profile
// and the system clients).
QCoro::Task<bool> holdsOnlySeeds(std::shared_ptr<db::PracticeDatabase> database) {
    if (!database)
        co_return false;
    QFuture<bool> reading = database->run([](db::SqlExecutor &ex) {
        const QList<db::SqlRow> rows = ex.select(
            QStringLiteral("SELECT (SELECT COUNT(*) FROM clients WHERE full_name NOT IN (?, ?)) + "
                           "(SELECT COUNT(*) FROM sessions) + (SELECT COUNT(*) FROM images) + "
                           "(SELECT COUNT(*) FROM schedule_exceptions)"),
            {db::SqlValue(db::ClientRepository::expressClientName),
             db::SqlValue(db::ClientRepository::systemEventClientName)});
        return rows.value(0).at(0).intValue() == 0;
    });
    const bool seedsOnly = co_await reading;
    co_return seedsOnly;
}

} // namespace

QCoro::Task<bool> SyncService::runSync(std::shared_ptr<WebDavClient> client) {
    QPointer<SyncService> self(this);
    try {
        co_await client->createFolder(kCloudFolder);
        try {
            co_await client->createFolder(kCloudMediaFolder);
        } catch (const std::exception &e) {
            logLine(lcSync, QStringLiteral("Sync: media folder not created: ") + errorText(e));
        }
    } catch (const std::exception &e) {
        logLine(lcSync, QStringLiteral("Sync: cloud folder not created: ") + errorText(e));
    }
    if (!self)
        throw AppException(QStringLiteral("синхронизация прервана"));
    const backup::BackupResult safety = co_await createRollingBackup();
    if (!self)
        throw AppException(QStringLiteral("синхронизация прервана"));

    std::optional<SyncManifest> manifest;
    try {
        manifest = co_await readRemoteManifest(client);
    } catch (const std::exception &e) {
        if (!isNotFound(e)) {
            if (self)
                addSyncLog(QStringLiteral("Ошибка чтения манифеста: ") + errorText(e));
            throw AppException(QStringLiteral(
                "Не удалось прочитать манифест с сервера. Синхронизация прервана для безопасности данных."));
        }
    }
    if (!self)
        throw AppException(QStringLiteral("синхронизация прервана"));
    if (manifest)
        addSyncLog(QStringLiteral("Обнаружены данные другого устройства: ") + manifest->deviceName);
    else
        addSyncLog(QStringLiteral("Облачный манифест не найден. Первая синхронизация?"));

    const bool replaced = co_await syncDatabase(client, manifest, safety.made);
    co_return replaced;
}

QCoro::Task<bool> SyncService::syncDatabase(std::shared_ptr<WebDavClient> client, std::optional<SyncManifest> manifest,
                                            bool backupMade) {
    QPointer<SyncService> self(this);
    const std::shared_ptr<db::PracticeDatabase> database = m_database;
    const db::DatabaseFiles files = db::DatabaseFiles::in(db::getAppDirectory());
    const auto gone = [] { return AppException(QStringLiteral("синхронизация прервана")); };

    DatabaseDecisionInput in;
    in.localExists = QFileInfo::exists(files.database);
    in.manifest = manifest.has_value();
    in.lastHash = m_lastHash;
    in.lastLocalTime = m_lastLocalTime;
    if (manifest)
        in.remoteHash = manifest->dbHash;
    if (in.localExists) {
        in.localHash = co_await snapshotHash(database, files.database);
        if (database) {
            QFuture<QDateTime> reading = database->getLogicalTime();
            in.localTime = co_await reading;
        } else {
            in.localTime = QFileInfo(files.database).lastModified();
        }
        in.localSeedOnly = co_await holdsOnlySeeds(database);
        if (!manifest) {
            // A cloud database without its manifest is somebody's data, never overwritten unseen.
            try {
                const QList<WebDavEntry> entries = co_await client->listFolder(kCloudFolder);
                for (const WebDavEntry &e : entries)
                    in.remoteDatabaseExists = in.remoteDatabaseExists ||
                                              (!e.isFolder && e.name == QStringLiteral("sand_therapy.db"));
            } catch (const std::exception &e) {
                if (!isNotFound(e))
                    throw;
            }
        }
    }
    if (!self)
        throw gone();
    const QString decidedHash = in.localHash;

    // Uploads a snapshot, so that the cloud gets a committed state and its MD5 is known.
    const auto upload = [database, files, client]() -> QCoro::Task<QString> {
        const QString folder = QFileInfo(files.database).absolutePath();
        const QString snapshot = co_await backup::writeDatabaseSnapshot(database, files.database, folder);
        QString hash;
        try {
            hash = co_await SyncService::computeFileHash(snapshot);
            co_await client->uploadFile(snapshot, kCloudDatabase);
        } catch (...) {
            QFile::remove(snapshot);
            throw;
        }
        QFile::remove(snapshot);
        co_return hash;
    };
    // Downloads into the replacement file and checks it against the manifest.
    const auto download = [client, files, manifest]() -> QCoro::Task<void> {
        co_await client->downloadFile(kCloudDatabase, files.temporary);
        if (manifest && !manifest->dbHash.isEmpty()) {
            const QString got = co_await SyncService::computeFileHash(files.temporary);
            if (got != manifest->dbHash) {
                QFile::remove(files.temporary);
                throw AppException(QStringLiteral("Загруженная база данных повреждена (контрольная сумма не совпадает "
                                                  "с облачным манифестом). База данных не изменена."));
            }
        }
    };
    const auto requireBackup = [&] {
        if (in.localExists && !backupMade)
            throw AppException(QStringLiteral("Не удалось создать резервную копию перед изменением базы данных. "
                                              "Синхронизация прервана."));
    };

    DatabaseAction action = decideDatabaseAction(in);
    switch (action) {
    case DatabaseAction::nothing:
        if (in.localExists)
            addSyncLog(QStringLiteral("База данных актуальна (хэши совпадают)."));
        m_pendingManifest = std::optional<QString>(in.localExists ? std::optional<QString>(in.localHash)
                                                                  : std::nullopt);
        co_return false;
    case DatabaseAction::firstUpload:
    case DatabaseAction::upload: {
        addSyncLog(action == DatabaseAction::firstUpload ? QStringLiteral("Первичная выгрузка базы данных в облако...")
                                                         : QStringLiteral("Выгрузка локальной базы данных в облако..."));
        QCoro::Task<QString> sending = upload();
        const QString sent = co_await sending;
        if (!self)
            throw gone();
        m_pendingManifest = std::optional<QString>(sent);
        co_return false;
    }
    case DatabaseAction::download: {
        requireBackup();
        addSyncLog(in.localExists ? QStringLiteral("Обновление базы данных из облака...")
                                  : QStringLiteral("Локальная БД отсутствует. Скачивание из облака..."));
        QCoro::Task<void> fetching = download();
        co_await fetching;
        if (!self)
            throw gone();
        // A write made while the file travelled must not be replaced away.
        bool moved = false;
        if (in.localExists) {
            const QString now = co_await snapshotHash(database, files.database);
            moved = now != decidedHash;
        }
        if (!self)
            throw gone();
        if (!moved) {
            m_pendingManifest = std::optional<QString>(manifest ? std::optional<QString>(manifest->dbHash) : std::nullopt);
            co_return true;
        }
        addSyncLog(QStringLiteral("Локальная база данных изменилась во время синхронизации."));
        break;
    }
    case DatabaseAction::merge: {
        requireBackup();
        addSyncLog(QStringLiteral("⚠️ КОНФЛИКТ: Данные изменены на обоих устройствах!"));
        addSyncLog(QStringLiteral("Скачивание облачной БД для слияния..."));
        QCoro::Task<void> fetching = download();
        co_await fetching;
        if (!self)
            throw gone();
        break;
    }
    }

    // Merge: a failure keeps the replacement file and changes nothing on either side.
    try {
        co_await mergeDatabase(files.temporary);
    } catch (const std::exception &e) {
        if (self)
            addSyncLog(QStringLiteral("Ошибка при слиянии: ") + errorText(e));
        throw AppException(QStringLiteral("Ошибка при слиянии: ") + errorText(e));
    }
    if (!self)
        throw gone();
    addSyncLog(QStringLiteral("Выгрузка объединенной базы данных в облако..."));
    QCoro::Task<QString> sending = upload();
    const QString sent = co_await sending;
    if (!self)
        throw gone();
    QFile::remove(files.temporary);
    m_pendingManifest = std::optional<QString>(sent);
    co_return true;
}

QCoro::Task<void> SyncService::mergeDatabase(QString) {
    addSyncLog(QStringLiteral("Слияние баз данных (Merge)..."));
    throw AppException(QStringLiteral("слияние баз данных в этой версии программы недоступно"));
    co_return;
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
    m_pendingManifest.reset();
    try {
        const bool replaced = co_await runSync(client);
        if (self && replaced && m_onDatabaseReplaced) {
            addSyncLog(QStringLiteral("Применение обновлений базы данных..."));
            const ReplacedCallback reload = m_onDatabaseReplaced;
            co_await reload();
        }
        if (self && m_pendingManifest) {
            const std::optional<QString> cloudHash = *m_pendingManifest;
            co_await updateManifest(client, cloudHash);
            if (self)
                co_await storeLastHash();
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

QCoro::Task<void> SyncService::storeLastHash() {
    QPointer<SyncService> self(this);
    const db::DatabaseFiles files = db::DatabaseFiles::in(db::getAppDirectory());
    if (!QFileInfo::exists(files.database))
        co_return;
    const QString hash = co_await snapshotHash(m_database, files.database);
    if (!self)
        co_return;
    m_lastHash = hash;
    co_await m_store->set(kLastHashKey, hash);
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
