#include "syncservice.h"

#include "databasedecision.h"
#include "databasemerge.h"
#include "syncmanifest.h"

#include "backup/backuplist.h"
#include "database/snapshot.h"
#include "photos/mediapaths.h"

#include "database/clientrepository.h"

#include "database/clock.h"
#include "database/datafolder.h"
#include "database/errors.h"
#include "database/filesystem.h"
#include "database/tasks.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkInformation>
#include <QPointer>
#include <QUuid>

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
        auto reading = loadSyncSettings();
        co_await reading;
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
        auto reading = store->get(key);
        const std::optional<QString> value = co_await reading;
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
    auto signalled = qCoro(this, &SyncService::settingsLoadEnded);
    co_await signalled;
}

QCoro::Task<void> SyncService::syncOnceSettingsRead() {
    QPointer<SyncService> self(this);
    auto waiting = waitForSettings();
    co_await waiting;
    if (self && m_enabled) {
        auto running = performSync();
        co_await running;
    }
}

QCoro::Task<void> SyncService::writeFlag(QString key, bool on) {
    const QString text = on ? QStringLiteral("true") : QStringLiteral("false");
    auto storing = m_store->set(key, text);
    co_await storing;
}

QCoro::Task<void> SyncService::saveConnectionSettings(QString url, QString user, QString password, bool enabled,
                                                    SyncRunEnd *runEnd) {
    QPointer<SyncService> self(this);
    const std::shared_ptr<db::SecureStore> store = m_store;
    auto storingUrl = store->set(kUrlKey, url);
    co_await storingUrl;
    auto storingUser = store->set(kUserKey, user);
    co_await storingUser;
    auto storingPassword = store->set(kPasswordKey, password);
    co_await storingPassword;
    auto storingEnabled = writeFlag(kEnabledKey, enabled);
    co_await storingEnabled;
    if (!self)
        co_return;
    if (m_url != url)
        m_passwordUnencrypted = false;
    if (m_url != url || m_user != user) {
        // Another server or account: what was synced before says nothing about it.
        auto removingHash = store->remove(kLastHashKey);
        co_await removingHash;
        auto removingTime = store->remove(kLastLocalTimeKey);
        co_await removingTime;
        auto removingManifest = store->remove(kUnconfirmedManifestKey);
        co_await removingManifest;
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
    if (enabled) {
        auto running = performSync();
        const SyncRunEnd end = co_await running;
        if (runEnd)
            *runEnd = end;
    }
}

QCoro::Task<void> SyncService::setDataSaver(bool on) {
    QPointer<SyncService> self(this);
    auto storing = writeFlag(kDataSaverKey, on);
    co_await storing;
    if (!self)
        co_return;
    m_dataSaver = on;
    emit changed();
}

QCoro::Task<void> SyncService::setDeviceName(QString name) {
    QPointer<SyncService> self(this);
    auto storing = m_store->set(kDeviceNameKey, name);
    co_await storing;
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

const QString kStopped = QStringLiteral("синхронизация прервана");

bool isNotFound(const std::exception &e) {
    if (const auto *dav = dynamic_cast<const WebDavError *>(&e); dav && dav->httpStatus() == 404)
        return true;
    const QString text = errorText(e);
    return text.contains(QStringLiteral("404")) || text.contains(QStringLiteral("Not Found"));
}

// A copy of the committed state of the database with its MD5 and the logical time of exactly that
// state (both requests are queued together, so no write can come between them).
struct Snapshot {
    QString path;
    QString hash;
    QDateTime logicalTime;
};

QCoro::Task<Snapshot> takeSnapshot(std::shared_ptr<db::PracticeDatabase> database, QString databaseFile) {
    const QString folder = QFileInfo(databaseFile).absolutePath();
    Snapshot s;
    if (database) {
        s.path = QDir(folder).filePath(QLatin1Char('.') + QFileInfo(databaseFile).fileName() + QLatin1Char('.') +
                                       QUuid::createUuid().toString(QUuid::Id128) + db::kPartialCopySuffix);
        QFuture<void> writing = db::writeSnapshot(*database, s.path);
        QFuture<QDateTime> timing = database->getLogicalTime();
        co_await writing;
        s.logicalTime = co_await timing;
    } else {
        auto copying = backup::writeDatabaseSnapshot(database, databaseFile, folder);
        s.path = co_await copying;
        s.logicalTime = QFileInfo(databaseFile).lastModified();
    }
    try {
        auto hashing = SyncService::computeFileHash(s.path);
        s.hash = co_await hashing;
    } catch (...) {
        QFile::remove(s.path);
        throw;
    }
    co_return s;
}

QCoro::Task<Snapshot> snapshotState(std::shared_ptr<db::PracticeDatabase> database, QString databaseFile) {
    auto taking = takeSnapshot(database, databaseFile);
    Snapshot s = co_await taking;
    QFile::remove(s.path);
    s.path.clear();
    co_return s;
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

// A photograph's name from the cloud listing that may become a file of the media folder.
bool isPlainFileName(const QString &name) {
    return !name.isEmpty() && name != QStringLiteral(".") && name != QStringLiteral("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QLatin1Char(':')) &&
           !name.contains(QChar(0));
}

bool isPictureName(const QString &name) {
    static const QStringList extensions{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                        QStringLiteral("gif"), QStringLiteral("bmp"),  QStringLiteral("webp"),
                                        QStringLiteral("heic")};
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 && extensions.contains(name.mid(dot + 1).toLower());
}

// A name of the media folder that no file holds yet: the name itself, else "stem_2.ext" and so on.
QString freeNameIn(const QDir &folder, const QString &name) {
    if (!QFileInfo::exists(folder.filePath(name)))
        return name;
    const QFileInfo info(name);
    const QString stem = info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    for (int n = 2;; ++n) {
        const QString candidate = stem + QLatin1Char('_') + QString::number(n) + suffix;
        if (!QFileInfo::exists(folder.filePath(candidate)))
            return candidate;
    }
}

bool isAbsoluteStoredPath(const QString &path) {
    return QDir::isAbsolutePath(path) || path.contains(QLatin1Char('\\')) || path.contains(QLatin1Char(':')) ||
           path.startsWith(QLatin1Char('/'));
}

// Writes the cloud manifest; a failure is the run's.
QCoro::Task<void> writeManifest(std::shared_ptr<WebDavClient> client, QByteArray json) {
    try {
        QCoro::Task<void> writing = client->writeBytes(kCloudManifest, json);
        co_await writing;
    } catch (const std::exception &e) {
        throw AppException(QStringLiteral("Не удалось записать манифест на сервер: ") + errorText(e));
    }
    logLine(lcSync, QStringLiteral("Sync: Remote manifest updated"));
}

// The server has the manifest, or it no longer matters: the kept copy goes.
QCoro::Task<void> dropUnconfirmedManifest(std::shared_ptr<db::SecureStore> store) {
    try {
        auto removing = store->remove(SyncService::kUnconfirmedManifestKey);
        co_await removing;
    } catch (const std::exception &e) {
        logLine(lcSync, QStringLiteral("Sync: unconfirmed manifest not dropped: ") + errorText(e));
    }
}

// The last component of a path written with either kind of separator.
QString baseNameOf(const QString &path) {
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

QCoro::Task<bool> SyncService::runSync(std::shared_ptr<WebDavClient> client) {
    QPointer<SyncService> self(this);
    auto repairing = repairImagePaths();
    co_await repairing;
    if (!self)
        throw AppException(kStopped);
    try {
        auto creating = client->createFolder(kCloudFolder);
        co_await creating;
        try {
            auto creatingMedia = client->createFolder(kCloudMediaFolder);
            co_await creatingMedia;
        } catch (const std::exception &e) {
            logLine(lcSync, QStringLiteral("Sync: media folder not created: ") + errorText(e));
        }
    } catch (const std::exception &e) {
        logLine(lcSync, QStringLiteral("Sync: cloud folder not created: ") + errorText(e));
    }
    if (!self)
        throw AppException(kStopped);
    auto backingUp = createRollingBackup();
    const backup::BackupResult safety = co_await backingUp;
    if (!self)
        throw AppException(kStopped);

    std::optional<SyncManifest> manifest;
    try {
        auto reading = readRemoteManifest(client);
        manifest = co_await reading;
    } catch (const std::exception &e) {
        if (!isNotFound(e)) {
            if (self)
                addSyncLog(QStringLiteral("Ошибка чтения манифеста: ") + errorText(e));
            throw AppException(QStringLiteral(
                "Не удалось прочитать манифест с сервера. Синхронизация прервана для безопасности данных."));
        }
    }
    if (!self)
        throw AppException(kStopped);
    if (manifest)
        addSyncLog(QStringLiteral("Обнаружены данные другого устройства: ") + manifest->deviceName);
    else
        addSyncLog(QStringLiteral("Облачный манифест не найден. Первая синхронизация?"));
    QCoro::Task<std::optional<SyncManifest>> confirming = confirmEarlierUpload(client, manifest);
    manifest = co_await confirming;
    if (!self)
        throw AppException(kStopped);
    m_runManifest = manifest;

    auto settling = syncDatabase(client, manifest, safety.made);
    const bool replaced = co_await settling;
    co_return replaced;
}

QCoro::Task<bool> SyncService::syncDatabase(std::shared_ptr<WebDavClient> client, std::optional<SyncManifest> manifest,
                                            bool backupMade) {
    QPointer<SyncService> self(this);
    const std::shared_ptr<db::PracticeDatabase> database = m_database;
    const db::DatabaseFiles files = db::DatabaseFiles::in(db::getAppDirectory());
    const auto gone = [] { return AppException(kStopped); };
    m_baseline.reset();

    DatabaseDecisionInput in;
    in.localExists = QFileInfo::exists(files.database);
    in.manifest = manifest.has_value();
    in.lastHash = m_lastHash;
    in.lastLocalTime = m_lastLocalTime;
    if (manifest)
        in.remoteHash = manifest->dbHash;
    if (in.localExists) {
        auto reading = snapshotState(database, files.database);
        const Snapshot state = co_await reading;
        in.localHash = state.hash;
        in.localTime = state.logicalTime;
        auto checkingSeeds = holdsOnlySeeds(database);
        in.localSeedOnly = co_await checkingSeeds;
        if (!manifest) {
            // A cloud database without its manifest is somebody's data, never overwritten unseen.
            try {
                auto listing = client->listFolder(kCloudFolder);
                const QList<WebDavEntry> entries = co_await listing;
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

    // Uploads a snapshot, so that the cloud gets a committed state whose MD5 and logical time are
    // known: they are the baseline of the next run.
    const auto upload = [database, files, client]() -> QCoro::Task<Snapshot> {
        auto taking = takeSnapshot(database, files.database);
        Snapshot sent = co_await taking;
        try {
            auto sending = client->uploadFile(sent.path, kCloudDatabase);
            co_await sending;
        } catch (...) {
            QFile::remove(sent.path);
            throw;
        }
        QFile::remove(sent.path);
        sent.path.clear();
        co_return sent;
    };
    // Downloads into the replacement file and checks it against the manifest; gives its MD5.
    const auto download = [client, files, manifest]() -> QCoro::Task<QString> {
        auto fetching = client->downloadFile(kCloudDatabase, files.temporary);
        co_await fetching;
        auto hashing = SyncService::computeFileHash(files.temporary);
        const QString got = co_await hashing;
        if (manifest && !manifest->dbHash.isEmpty() && got != manifest->dbHash) {
            QFile::remove(files.temporary);
            throw AppException(QStringLiteral("Загруженная база данных повреждена (контрольная сумма не совпадает "
                                              "с облачным манифестом). База данных не изменена."));
        }
        co_return got;
    };
    const auto requireBackup = [&] {
        if (in.localExists && !backupMade)
            throw AppException(QStringLiteral("Не удалось создать резервную копию перед изменением базы данных. "
                                              "Синхронизация прервана."));
    };

    DatabaseAction action = decideDatabaseAction(in);
    switch (action) {
    case DatabaseAction::nothing:
        if (!in.localExists) {
            m_pendingManifest = std::optional<QString>();
            co_return false;
        }
        addSyncLog(QStringLiteral("База данных актуальна (хэши совпадают)."));
        m_pendingManifest = std::optional<QString>(in.localHash);
        m_baseline = Baseline{in.localHash, in.localTime};
        co_return false;
    case DatabaseAction::firstUpload:
    case DatabaseAction::upload: {
        addSyncLog(action == DatabaseAction::firstUpload ? QStringLiteral("Первичная выгрузка базы данных в облако...")
                                                         : QStringLiteral("Выгрузка локальной базы данных в облако..."));
        QCoro::Task<Snapshot> sending = upload();
        const Snapshot sent = co_await sending;
        if (!self)
            throw gone();
        m_pendingManifest = std::optional<QString>(sent.hash);
        m_baseline = Baseline{sent.hash, sent.logicalTime};
        m_cloudDatabaseSent = true;
        co_return false;
    }
    case DatabaseAction::download: {
        requireBackup();
        addSyncLog(in.localExists ? QStringLiteral("Обновление базы данных из облака...")
                                  : QStringLiteral("Локальная БД отсутствует. Скачивание из облака..."));
        QCoro::Task<QString> fetching = download();
        const QString got = co_await fetching;
        if (!self)
            throw gone();
        // A write made while the file travelled must not be replaced away.
        bool moved = false;
        if (in.localExists) {
            auto rereading = snapshotState(database, files.database);
            const Snapshot now = co_await rereading;
            moved = now.hash != decidedHash;
        }
        if (!self)
            throw gone();
        if (!moved) {
            m_pendingManifest = std::optional<QString>(got);
            // The reloaded file is the cloud's: its baseline is the cloud's hash and time.
            m_baseline = Baseline{got, manifest ? std::optional<QDateTime>(manifest->dbTime.toLocalTime()) : std::nullopt};
            co_return true;
        }
        addSyncLog(QStringLiteral("Локальная база данных изменилась во время синхронизации."));
        break;
    }
    case DatabaseAction::merge: {
        requireBackup();
        addSyncLog(QStringLiteral("⚠️ КОНФЛИКТ: Данные изменены на обоих устройствах!"));
        addSyncLog(QStringLiteral("Скачивание облачной БД для слияния..."));
        QCoro::Task<QString> fetching = download();
        co_await fetching;
        if (!self)
            throw gone();
        break;
    }
    }

    // Merge: a failure keeps the replacement file and changes nothing on either side.
    try {
        auto merging = mergeDatabase(files.temporary);
        co_await merging;
    } catch (const std::exception &e) {
        // The run's own error line carries it to the display log.
        logLine(lcSync, QStringLiteral("Merge Error: ") + errorText(e));
        throw AppException(QStringLiteral("Ошибка при слиянии: ") + errorText(e));
    }
    if (!self)
        throw gone();
    addSyncLog(QStringLiteral("Выгрузка объединенной базы данных в облако..."));
    QCoro::Task<Snapshot> sending = upload();
    const Snapshot sent = co_await sending;
    if (!self)
        throw gone();
    QFile::remove(files.temporary);
    m_pendingManifest = std::optional<QString>(sent.hash);
    m_baseline = Baseline{sent.hash, sent.logicalTime};
    m_cloudDatabaseSent = true;
    // Merged through the open handle: no file waits for a reload.
    co_return false;
}

QCoro::Task<void> SyncService::mergeDatabase(QString file) {
    QPointer<SyncService> self(this);
    addSyncLog(QStringLiteral("Слияние баз данных (Merge)..."));
    const std::shared_ptr<db::PracticeDatabase> database = m_database;
    if (!database)
        throw AppException(QStringLiteral("база данных не открыта"));
    // The downloaded copy is checked before anything of it is read.
    QFuture<void> checking = backup::verifyReplacementFileAsync(file);
    co_await checking;
    const std::shared_ptr<db::PracticeDatabase> cloud = db::PracticeDatabase::direct(file);
    PracticeRows rows;
    std::exception_ptr failure;
    try {
        auto reading = readPracticeRows(cloud);
        rows = co_await reading;
    } catch (...) {
        failure = std::current_exception();
    }
    QFuture<void> closing = cloud->closeDatabase();
    co_await closing;
    if (failure)
        std::rethrow_exception(failure);
    // One transaction through the open handle: the screens' watched queries see the result, and a
    // failure leaves the local database as it was.
    QFuture<MergeCounts> merging =
        database->transaction([rows = std::move(rows)](db::SqlExecutor &ex) { return mergeRowsInto(ex, rows); });
    const MergeCounts counts = co_await merging;
    logLine(lcSync, QStringLiteral("Sync: merge inserted %1 rows, replaced %2").arg(counts.inserted).arg(counts.replaced));
    if (self)
        addSyncLog(QStringLiteral("Слияние завершено успешно."));
}

QCoro::Task<void> SyncService::repairImagePaths() {
    QPointer<SyncService> self(this);
    const std::shared_ptr<db::PracticeDatabase> database = m_database;
    if (!database)
        co_return;
    try {
        const QString dataFolder = db::getAppDirectory();
        const QDir media(photos::getMediaDirectory());
        QString folderForm = QDir::cleanPath(dataFolder);
        folderForm.replace(QLatin1Char('\\'), QLatin1Char('/'));
        QFuture<QList<db::ImageItem>> reading = database->readAllRows<db::ImageItem>();
        const QList<db::ImageItem> rows = co_await reading;
        if (!self)
            co_return;
        for (const db::ImageItem &row : rows) {
            const QString path = row.filePath;
            if (path.isEmpty() || !isAbsoluteStoredPath(path))
                continue;
            QString slashed = path;
            slashed.replace(QLatin1Char('\\'), QLatin1Char('/'));
            std::optional<QString> stored;
            if (slashed.startsWith(folderForm + QLatin1Char('/'), Qt::CaseInsensitive)) {
                const QString form = photos::toStoredImagePathIn(dataFolder, path);
                // Only a form that stays inside the data folder ("a/../../x" does not).
                if (form == path || isAbsoluteStoredPath(form) || !photos::liesInside(QDir(dataFolder).filePath(form), dataFolder))
                    continue;
                addSyncLog(QStringLiteral("Исправление локального пути (в doc): %1 -> %2").arg(row.id).arg(form));
                stored = form;
            } else if (QFileInfo(path).isFile()) {
                const QString name = QFileInfo(path).fileName();
                if (!isPictureName(name))
                    continue;
                const QString destination = media.filePath(freeNameIn(media, name));
                addSyncLog(QStringLiteral("Копирование внешнего файла: ") + path + QStringLiteral(" -> ") + destination);
                QFuture<void> copying = db::runFileWork([path, destination] {
                    db::copyFileSafely(*db::realFileSystem(), path, destination);
                });
                co_await copying;
                stored = photos::toStoredImagePathIn(dataFolder, destination);
                if (self)
                    addSyncLog(QStringLiteral("Путь в БД обновлен на относительный: ") + *stored);
            } else {
                const QString name = baseNameOf(path);
                if (!isPlainFileName(name) || !QFileInfo(media.filePath(name)).isFile())
                    continue;
                stored = photos::toStoredImagePathIn(dataFolder, media.filePath(name));
                addSyncLog(QStringLiteral("Файл найден в media. Восстановление пути в БД: %1 -> %2").arg(row.id).arg(*stored));
            }
            db::ImagesCompanion change;
            change.filePath = *stored;
            change.updatedAt = nowText();
            QFuture<int> writing = database->updateRowsWithId(change, row.id);
            co_await writing;
            if (!self)
                co_return;
        }
    } catch (const std::exception &e) {
        if (self)
            addSyncLog(QStringLiteral("Ошибка исправления путей картинок: ") + errorText(e));
        logLine(lcSync, QStringLiteral("Error fixing absolute paths: ") + errorText(e));
    }
}

QCoro::Task<SyncService::MediaHashes> SyncService::syncMedia(std::shared_ptr<WebDavClient> client,
                                                            std::optional<SyncManifest> manifest) {
    QPointer<SyncService> self(this);
    const QDir media(photos::getMediaDirectory());
    const QString dataFolder = db::getAppDirectory();
    const QFileInfoList local = media.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    addSyncLog(QStringLiteral("Анализ медиа..."));

    QStringList cloudNames;
    try {
        auto listing = client->listFolder(kCloudMediaFolder);
        const QList<WebDavEntry> entries = co_await listing;
        for (const WebDavEntry &e : entries)
            if (!e.isFolder && !cloudNames.contains(e.name))
                cloudNames << e.name;
    } catch (const std::exception &e) {
        if (!self)
            throw AppException(kStopped);
        addSyncLog(QStringLiteral("Предупреждение: Не удалось получить список файлов из облака: ") + errorText(e));
    }
    if (!self)
        throw AppException(kStopped);
    addSyncLog(QStringLiteral("Медиа: %1 локально, %2 в облаке.").arg(local.size()).arg(cloudNames.size()));

    // A name this run neither sends nor fetches keeps the hash the cloud's bytes had: the local
    // file of that name may be another photograph.
    MediaHashes cloudHashes = manifest ? manifest->mediaHashes : MediaHashes();
    int uploaded = 0;
    for (const QFileInfo &f : local) {
        if (cloudNames.contains(f.fileName()))
            continue;
        addSyncLog(QStringLiteral("Выгрузка фото: ") + f.fileName());
        if (m_dataSaver)
            addSyncLog(QStringLiteral("Сжатие (Data Saver) не поддерживается на Windows. Загрузка оригинала."));
        const QString path = f.absoluteFilePath();
        QCoro::Task<QString> hashing = computeFileHash(path);
        const QString hash = co_await hashing;
        const QString remote = kCloudMediaFolder + QLatin1Char('/') + encodeUriComponent(f.fileName());
        QCoro::Task<void> sending = client->uploadFile(path, remote);
        co_await sending;
        if (!self)
            throw AppException(kStopped);
        cloudHashes.insert(f.fileName(), hash);
        ++uploaded;
    }

    int downloaded = 0;
    QStringList damaged;
    for (const QString &name : cloudNames) {
        // Names come from the server: only a plain file name may become a file here.
        if (name == QStringLiteral("media") || !isPlainFileName(name))
            continue;
        const QString target = media.filePath(name);
        if (QFileInfo::exists(target) || !photos::liesInside(target, media.absolutePath()))
            continue;
        addSyncLog(QStringLiteral("Загрузка из облака: ") + name);
        // Into a name of its own first: the photograph appears only complete and checked.
        const QString partial = QDir(dataFolder).filePath(QStringLiteral(".media-") +
                                                          QUuid::createUuid().toString(QUuid::Id128) +
                                                          db::kPartialCopySuffix);
        const QString remote = kCloudMediaFolder + QLatin1Char('/') + encodeUriComponent(name);
        QString got;
        try {
            QCoro::Task<void> fetching = client->downloadFile(remote, partial);
            co_await fetching;
            QCoro::Task<QString> hashing = computeFileHash(partial);
            got = co_await hashing;
            const QString expected = manifest ? manifest->mediaHashes.value(name) : QString();
            if (!expected.isEmpty() && got != expected) {
                QFile::remove(partial);
                if (!self)
                    throw AppException(kStopped);
                addSyncLog(QStringLiteral("Фото повреждено при загрузке и не сохранено: ") + name);
                damaged << name;
                continue;
            }
            if (QFileInfo::exists(target) || !QFile::rename(partial, target))
                throw AppException(QStringLiteral("Не удалось сохранить фото %1").arg(name));
        } catch (...) {
            QFile::remove(partial);
            throw;
        }
        if (!self)
            throw AppException(kStopped);
        cloudHashes.insert(name, got);
        ++downloaded;
    }

    if (uploaded == 0 && downloaded == 0)
        addSyncLog(QStringLiteral("Медиафайлы актуальны."));
    else
        addSyncLog(QStringLiteral("Медиа: +%1 выгружено, +%2 скачано.").arg(uploaded).arg(downloaded));
    // The other photographs were still fetched; the run says it did not bring everything.
    if (!damaged.isEmpty())
        throw AppException(QStringLiteral("фото повреждены при загрузке и не сохранены: ") +
                           damaged.join(QStringLiteral(", ")));
    co_return cloudHashes;
}

void SyncService::setLocked(bool locked) {
    m_locked = locked;
    if (!locked && std::exchange(m_pendingTrigger, false))
        startDetached(lcSync, performSync(), QStringLiteral("Sync after unlock failed: "));
}

QCoro::Task<void> SyncService::markRestored() { co_return; }

QCoro::Task<SyncRunEnd> SyncService::performSync() {
    if (!m_enabled || m_isSyncing)
        co_return SyncRunEnd::skipped;
    if (m_locked) {
        // Nothing of the practice leaves the computer before the PIN was typed.
        logLine(lcSync, QStringLiteral("Sync: the window is locked, the run waits for the unlock"));
        m_pendingTrigger = true;
        co_return SyncRunEnd::skipped;
    }
    // A restore or an import is replacing the database: it starts a run of its own when done.
    if (m_guard->isHeld()) {
        logLine(lcSync, QStringLiteral("Sync: the database is being replaced, no run now"));
        co_return SyncRunEnd::skipped;
    }
    m_isSyncing = true;
    QPointer<SyncService> self(this);
    const std::shared_ptr<backup::ReplacementGuard> guard = m_guard;
    QCoro::Task<backup::ReplacementGuard::Lease> acquiring = guard->acquire(); // free: taken at once
    backup::ReplacementGuard::Lease lease = co_await acquiring;
    if (!self)
        co_return SyncRunEnd::skipped;

    bool online = true;
    try {
        auto checking = m_connectivity();
        online = co_await checking;
    } catch (const std::exception &e) {
        logLine(lcSync, QStringLiteral("Sync: connectivity check failed: ") + errorText(e));
    }
    if (!self)
        co_return SyncRunEnd::skipped;
    if (!online) {
        logLine(lcSync, QStringLiteral("Sync: No network connection"));
        lease.release();
        m_isSyncing = false;
        co_return SyncRunEnd::skipped;
    }
    const std::shared_ptr<WebDavClient> client = getWebDavClient();
    if (!client) {
        lease.release();
        m_isSyncing = false;
        co_return SyncRunEnd::skipped;
    }

    m_status = SyncStatus::syncing;
    m_lastError.reset();
    addSyncLog(QStringLiteral("--- Запуск синхронизации ---"));
    emit changed();

    std::optional<QString> failure;
    std::optional<Baseline> baseline;
    m_pendingManifest.reset();
    m_baseline.reset();
    m_runManifest.reset();
    m_cloudDatabaseSent = false;
    try {
        auto running = runSync(client);
        const bool replaced = co_await running;
        // A new cloud database is described at once: another computer checks it by the manifest,
        // and nothing after this point may leave the two disagreeing.
        if (self && m_cloudDatabaseSent && m_pendingManifest && *m_pendingManifest) {
            const QString sentHash = **m_pendingManifest;
            const std::optional<QDateTime> sentTime = m_baseline ? m_baseline->time : std::nullopt;
            QCoro::Task<void> publishing = publishDatabaseManifest(client, sentHash, sentTime);
            co_await publishing;
        }
        // The replacement comes right after the database step, before the photographs travel.
        if (self && replaced && m_onDatabaseReplaced) {
            addSyncLog(QStringLiteral("Применение обновлений базы данных..."));
            const ReplacedCallback reload = m_onDatabaseReplaced;
            auto reloading = reload();
            co_await reloading;
        }
        if (self && m_pendingManifest) {
            const std::optional<QString> cloudHash = *m_pendingManifest;
            baseline = m_baseline;
            const std::optional<SyncManifest> manifest = m_runManifest;
            const db::DatabaseFiles files = db::DatabaseFiles::in(db::getAppDirectory());
            const std::shared_ptr<db::PracticeDatabase> reloaded = m_database;
            if (baseline && !baseline->time && reloaded && QFileInfo::exists(files.database)) {
                QFuture<QDateTime> timing = reloaded->getLogicalTime();
                baseline->time = co_await timing;
            }
            if (!self)
                throw AppException(kStopped);
            QCoro::Task<MediaHashes> exchanging = syncMedia(client, manifest);
            const MediaHashes media = co_await exchanging;
            if (!self)
                throw AppException(kStopped);
            const std::optional<QDateTime> settled = baseline ? baseline->time : std::nullopt;
            QCoro::Task<bool> describing = updateManifest(client, cloudHash, settled, media);
            co_await describing;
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
            auto storingTime = m_store->set(kLastTimeKey, text);
            co_await storingTime;
            if (self && baseline) {
                // What the database held when it matched the cloud: a write made since is a change.
                m_lastHash = baseline->hash;
                const QString hash = baseline->hash;
                auto storingHash = m_store->set(kLastHashKey, hash);
                co_await storingHash;
            }
        } catch (const std::exception &e) {
            logLine(lcSync, QStringLiteral("Sync: last sync state not stored: ") + errorText(e));
        }
        if (!self)
            co_return SyncRunEnd::succeeded;
        m_status = SyncStatus::success;
        addSyncLog(QStringLiteral("Синхронизация успешно завершена."));
    }
    // Held to the very end: a restore that waited for it finds the run over and may start its own.
    m_isSyncing = false;
    lease.release();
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

QCoro::Task<std::optional<SyncManifest>> SyncService::composeManifest(std::optional<QString> cloudDbHash,
                                                                      std::optional<QDateTime> settledTime,
                                                                      std::optional<MediaHashes> mediaHashes) {
    QPointer<SyncService> self(this);
    const std::shared_ptr<db::PracticeDatabase> database = m_database;
    const std::shared_ptr<db::SecureStore> store = m_store;
    const QString folder = db::getAppDirectory();
    const QString databaseFile = db::DatabaseFiles::in(folder).database;
    const QString media = QDir(folder).filePath(QStringLiteral("media"));
    if (!QFileInfo(media).isDir() && !QDir().mkpath(media))
        throw AppException(QStringLiteral("Не удалось создать папку %1").arg(media));
    if (!QFileInfo::exists(databaseFile))
        co_return std::nullopt;

    SyncManifest manifest;
    QDateTime localTime;
    if (cloudDbHash && settledTime) {
        manifest.dbHash = *cloudDbHash;
        localTime = *settledTime;
    } else {
        QCoro::Task<Snapshot> reading = snapshotState(database, databaseFile);
        const Snapshot state = co_await reading;
        manifest.dbHash = cloudDbHash.value_or(state.hash);
        localTime = state.logicalTime;
    }
    if (mediaHashes) {
        manifest.mediaHashes = *mediaHashes;
    } else {
        for (const QFileInfo &f : QDir(media).entryInfoList(QDir::Files | QDir::NoDotAndDotDot)) {
            QCoro::Task<QString> hashing = computeFileHash(f.absoluteFilePath());
            const QString hash = co_await hashing;
            manifest.mediaHashes.insert(f.fileName(), hash);
        }
    }
    if (!self)
        throw AppException(kStopped);
    m_lastLocalTime = localTime;
    const QString stored = isoText(localTime);
    auto storing = store->set(kLastLocalTimeKey, stored);
    co_await storing;
    if (!self)
        throw AppException(kStopped);
    manifest.deviceName = m_deviceName.value_or(kDefaultDeviceName);
    manifest.dbTime = localTime.toUTC();
    co_return manifest;
}

QCoro::Task<bool> SyncService::updateManifest(std::shared_ptr<WebDavClient> client, std::optional<QString> cloudDbHash,
                                              std::optional<QDateTime> settledTime,
                                              std::optional<MediaHashes> mediaHashes) {
    QByteArray json;
    try {
        QCoro::Task<std::optional<SyncManifest>> composing = composeManifest(cloudDbHash, settledTime, mediaHashes);
        const std::optional<SyncManifest> manifest = co_await composing;
        if (manifest)
            json = manifest->toJson();
    } catch (const std::exception &e) {
        logLine(lcSync, QStringLiteral("Sync: Error updating manifest: ") + errorText(e));
    }
    if (json.isEmpty())
        co_return false;
    bool written = false;
    try {
        QCoro::Task<void> writing = client->writeBytes(kCloudManifest, json);
        co_await writing;
        written = true;
        logLine(lcSync, QStringLiteral("Sync: Remote manifest updated"));
    } catch (const std::exception &e) {
        logLine(lcSync, QStringLiteral("Sync: Error updating manifest: ") + errorText(e));
    }
    co_return written;
}

QCoro::Task<void> SyncService::publishDatabaseManifest(std::shared_ptr<WebDavClient> client, QString cloudDbHash,
                                                       std::optional<QDateTime> settledTime) {
    const std::shared_ptr<db::SecureStore> store = m_store;
    // The photographs have not travelled yet: the cloud holds those the last manifest named.
    const MediaHashes media = m_runManifest ? m_runManifest->mediaHashes : MediaHashes();
    QCoro::Task<std::optional<SyncManifest>> composing = composeManifest(cloudDbHash, settledTime, media);
    const std::optional<SyncManifest> manifest = co_await composing;
    if (!manifest)
        co_return;
    const QByteArray json = manifest->toJson();
    // Kept until the server has it: a run that cannot write it leaves it to the next one.
    try {
        const QString kept = QString::fromUtf8(json);
        auto storing = store->set(kUnconfirmedManifestKey, kept);
        co_await storing;
    } catch (const std::exception &e) {
        logLine(lcSync, QStringLiteral("Sync: unconfirmed manifest not kept: ") + errorText(e));
    }
    QCoro::Task<void> writing = writeManifest(client, json);
    co_await writing;
    QCoro::Task<void> dropping = dropUnconfirmedManifest(store);
    co_await dropping;
}

QCoro::Task<std::optional<SyncManifest>> SyncService::confirmEarlierUpload(std::shared_ptr<WebDavClient> client,
                                                                           std::optional<SyncManifest> manifest) {
    QPointer<SyncService> self(this);
    const std::shared_ptr<db::SecureStore> store = m_store;
    std::optional<SyncManifest> sent;
    try {
        auto reading = store->get(kUnconfirmedManifestKey);
        const std::optional<QString> kept = co_await reading;
        if (kept)
            sent = SyncManifest::fromBytes(kept->toUtf8());
    } catch (const std::exception &e) {
        logLine(lcSync, QStringLiteral("Sync: unconfirmed manifest not read: ") + errorText(e));
    }
    if (!sent || !self)
        co_return manifest;
    if (!manifest || manifest->dbHash != sent->dbHash) {
        // Only the cloud's bytes tell whether the upload is still there: another computer may
        // have replaced it since.
        const QString probe = QDir(db::getAppDirectory())
                                  .filePath(QStringLiteral(".cloud-") + QUuid::createUuid().toString(QUuid::Id128) +
                                            db::kPartialCopySuffix);
        std::optional<QString> cloudHash;
        try {
            QCoro::Task<void> fetching = client->downloadFile(kCloudDatabase, probe);
            co_await fetching;
            QCoro::Task<QString> hashing = computeFileHash(probe);
            cloudHash = co_await hashing;
        } catch (const std::exception &e) {
            QFile::remove(probe);
            if (!isNotFound(e))
                throw;
        }
        QFile::remove(probe);
        if (!self)
            throw AppException(kStopped);
        if (cloudHash == sent->dbHash) {
            SyncManifest restored = *sent;
            if (manifest)
                restored.mediaHashes = manifest->mediaHashes;
            QCoro::Task<void> writing = writeManifest(client, restored.toJson());
            co_await writing;
            if (!self)
                throw AppException(kStopped);
            addSyncLog(QStringLiteral("Манифест облака восстановлен по последней выгрузке базы данных."));
            manifest = restored;
        } else {
            logLine(lcSync, QStringLiteral("Sync: the cloud database is no longer this computer's upload"));
        }
    }
    if (manifest && manifest->dbHash == sent->dbHash) {
        // The cloud holds what this computer sent (the manifest may have arrived with only its
        // answer lost): the state both sides last shared.
        m_lastHash = sent->dbHash;
        const QString hash = sent->dbHash;
        auto storing = store->set(kLastHashKey, hash);
        co_await storing;
        if (!self)
            throw AppException(kStopped);
    }
    QCoro::Task<void> dropping = dropUnconfirmedManifest(store);
    co_await dropping;
    co_return manifest;
}

QCoro::Task<backup::BackupResult> SyncService::createRollingBackup(std::optional<QString> label) {
    QPointer<SyncService> self(this);
    auto backingUp = backup::createRollingBackup(m_database, label);
    const backup::BackupResult result = co_await backingUp;
    if (self && result.made)
        emit changed();
    co_return result;
}

QCoro::Task<QStringList> SyncService::getBackups() {
    auto listing = backup::getBackups();
    const QStringList paths = co_await listing;
    co_return paths;
}

QCoro::Task<bool> SyncService::deleteBackup(QString path) {
    QPointer<SyncService> self(this);
    auto deleting = backup::deleteBackup(path);
    const bool deleted = co_await deleting;
    if (self && deleted)
        emit changed();
    co_return deleted;
}

} // namespace tz::sync
