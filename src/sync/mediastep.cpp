// The photographs of a sync run: the repair of their stored paths and the exchange of the files.

#include "sync/localfolder.h"
#include "sync/mediastep.h"

#include "backup/backups.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/filesystem.h"
#include "core/logging.h"
#include "core/tasks.h"
#include "database/mediapaths.h"
#include "database/practicedatabase.h"
#include "security/securestore.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>
#include <QSet>

namespace tz::sync {

namespace {

bool isAbsoluteStoredPath(const QString &path) {
    return QDir::isAbsolutePath(path) || path.contains(QLatin1Char('\\')) || path.contains(QLatin1Char(':')) ||
           path.startsWith(QLatin1Char('/'));
}

// The last component of a path written with either kind of separator.
QString baseNameOf(const QString &path) {
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

// A photo row's id and stored path.
struct StoredPath {
    qint64 id = 0;
    QString path;
};

// Those of every photo row, deleted ones included: two columns, not whole records.
QFuture<QList<StoredPath>> readStoredPaths(db::PracticeDatabase &database) {
    return database.run([](db::SqlExecutor &ex) {
        const db::Select q = std::move(db::Select::from<db::ImageItem>()
                                           .addColumn(db::col(&db::ImageItem::id), QStringLiteral("id"))
                                           .addColumn(db::col(&db::ImageItem::filePath), QStringLiteral("file_path"))
                                           .onlyAddedColumns());
        QList<StoredPath> out;
        ex.selectEach(q.sql(), q.params(), [&out](const db::SqlRow &r) {
            const db::SqlValue &path = r.at(1);
            out.append({r.at(0).intValue(), path.isText()   ? path.textValue()
                                            : path.isNull() ? QString()
                                                            : path.toText()});
        });
        return out;
    });
}

// A stored path to put in its relative form, and the line that says so.
struct PathRepair {
    qint64 id = 0;
    QString stored;
    QString line;
};

// Blocks. The rows whose stored path is absolute and can take its relative form.
QList<PathRepair> planPathRepairs(const QString &dataFolder, const QString &mediaFolder,
                                  const QList<StoredPath> &rows) {
    const QDir media(mediaFolder);
    QString folderForm = QDir::cleanPath(dataFolder);
    folderForm.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QList<PathRepair> out;
    for (const StoredPath &row : rows) {
        const QString &path = row.path;
        if (path.isEmpty() || !isAbsoluteStoredPath(path))
            continue;
        QString slashed = path;
        slashed.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (slashed.startsWith(folderForm + QLatin1Char('/'), Qt::CaseInsensitive)) {
            const QString form = db::toStoredImagePathIn(dataFolder, path);
            // Only a form that stays inside the data folder ("a/../../x" does not).
            if (form == path || isAbsoluteStoredPath(form) || !db::liesInside(QDir(dataFolder).filePath(form), dataFolder))
                continue;
            out.append({row.id, form, QStringLiteral("Исправление локального пути (в doc): %1 -> %2").arg(row.id).arg(form)});
        } else if (QFileInfo::exists(path)) {
            // A file outside the data folder is never read: a database from elsewhere must not
            // make this computer copy a file of the user's into the cloud.
            logLine(lcSync, QStringLiteral("Sync: photograph %1 names a file outside the data folder; left as it is").arg(row.id));
        } else {
            // Another computer's path: its photograph arrives by its name in the media folder.
            const QString name = baseNameOf(path);
            if (cloudNameProblem(name) || !QFileInfo(media.filePath(name)).isFile())
                continue;
            const QString stored = db::toStoredImagePathIn(dataFolder, media.filePath(name));
            out.append({row.id, stored,
                        QStringLiteral("Файл найден в media. Восстановление пути в БД: %1 -> %2").arg(row.id).arg(stored)});
        }
    }
    return out;
}

// One photograph to send or to fetch.
struct Transfer {
    QString name;
    bool upload = true;
    QString localPath;      // a send's file
    QString hash;           // a send's MD5 when already known
    qint64 listedSize = -1; // a fetch's size in the cloud listing
    QString signature;      // the cloud copy as listed
};

// A cloud copy that runs leave alone while it stays as listed then: a fetch found it damaged or
// no picture (no hash sent), or this computer already sent it again once (the hash it sent; no
// signature until a later run saw the copy still suspect).
struct LeftAlone {
    QString signature;
    QString sentHash;
    // Fetched with other bytes than the manifest's: left alone only while a manifest still names
    // it damaged (its owner's new copy clears that, even where the server's tag stays the same).
    bool damaged = false;
};
using LeftAloneMap = QHash<QString, LeftAlone>;

// A listed cloud copy: its size and entity tag. Another signature means another copy.
QString signatureOf(const WebDavEntry &e) { return QString::number(e.size) + QLatin1Char('|') + e.etag; }

QString leftAloneJson(const LeftAloneMap &map) {
    QJsonObject out;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        out.insert(it.key(), QJsonObject{{QStringLiteral("signature"), it->signature},
                                         {QStringLiteral("sentHash"), it->sentHash},
                                         {QStringLiteral("damaged"), it->damaged}});
    return QString::fromUtf8(QJsonDocument(out).toJson(QJsonDocument::Compact));
}

LeftAloneMap leftAloneFrom(const QString &json) {
    LeftAloneMap out;
    const QJsonObject object = QJsonDocument::fromJson(json.toUtf8()).object();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QJsonObject v = it.value().toObject();
        out.insert(it.key(), {v.value(QStringLiteral("signature")).toString(), v.value(QStringLiteral("sentHash")).toString(),
                              v.value(QStringLiteral("damaged")).toBool()});
    }
    return out;
}

QString hashesJson(const SyncService::MediaHashes &hashes) {
    QJsonObject out;
    for (auto it = hashes.cbegin(); it != hashes.cend(); ++it)
        out.insert(it.key(), it.value());
    return QString::fromUtf8(QJsonDocument(out).toJson(QJsonDocument::Compact));
}

SyncService::MediaHashes hashesFrom(const QString &json) {
    SyncService::MediaHashes out;
    const QJsonObject object = QJsonDocument::fromJson(json.toUtf8()).object();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        if (it.value().isString())
            out.insert(it.key(), it.value().toString());
    return out;
}

// Blocks. Whether a file holds a picture of a kind this program keeps: the signature of a JPEG
// (and its end marker), PNG (and its last chunk), GIF, BMP, WebP or HEIC. A file the cloud holds
// under a photograph's name that is none of these is not kept.
bool isPictureFile(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = f.size();
    const QByteArray head = f.read(32);
    const auto tail = [&f, size](qint64 n) {
        f.seek(std::max<qint64>(0, size - n));
        return f.read(n);
    };
    if (head.startsWith("\xFF\xD8\xFF"))
        return tail(64 * 1024).contains("\xFF\xD9"); // cameras may append bytes after the end marker
    if (head.startsWith("\x89PNG\r\n\x1A\n"))
        return tail(12).startsWith(QByteArray("\0\0\0\0IEND", 8));
    if (head.startsWith("GIF87a") || head.startsWith("GIF89a"))
        return size > 13;
    if (head.startsWith("BM"))
        return size > 26;
    if (head.startsWith("RIFF") && head.mid(8, 4) == "WEBP")
        return size > 20;
    if (head.mid(4, 4) == "ftyp") {
        const QByteArray brand = head.mid(8, 4);
        return brand == "heic" || brand == "heix" || brand == "mif1" || brand == "msf1" || brand == "hevc";
    }
    return false;
}

// What the exchange does, worked out off the window's thread.
struct MediaPlan {
    qsizetype localCount = 0;
    qsizetype cloudCount = 0;
    // The sends in the order of the local listing, then the fetches in the order of the cloud's.
    QList<Transfer> transfers;
    // A line for each cloud entry that cannot become a file here.
    QStringList skipped;
    // The cloud copies left alone from now on (those of earlier runs that still stand included).
    LeftAloneMap leftAlone;
    // Of those, the ones found this run: logged once, named in the bar.
    QStringList newlyLeftAlone;
    // Names sent by a run whose manifest never came, with the hash sent, still listed as sent.
    SyncService::MediaHashes unpublished;
};

// One exchange of photographs, shared by its transfers.
struct MediaExchange {
    RunHost *host = nullptr;
    std::shared_ptr<WebDavClient> client;
    QString dataFolder;
    QString mediaFolder;
    bool dataSaver = false;
    SyncService::MediaHashes expected; // what the manifest says the cloud holds
    // What the cloud holds now: a name this run neither sends nor fetches keeps the hash the
    // cloud's bytes had (the local file of that name may be another photograph).
    SyncService::MediaHashes hashes;
    QSet<QString> damaged;
    MediaPlan plan;
    SyncService::FreeSpaceCheck freeSpace;
    bool diskFull = false;
    SyncService::MediaHashes sent; // this run's sends, name to hash
    int uploaded = 0;
    int downloaded = 0;

    // Left alone from now on: logged once, named in the bar.
    void leaveAlone(const Transfer &t, const QString &line, bool damagedCopy) {
        plan.leftAlone.insert(t.name, {t.signature, QString(), damagedCopy});
        plan.newlyLeftAlone << t.name;
        log(line);
    }

    void log(const QString &line) const { host->log(line); }
    void stillRunning() const {
        if (!host->alive())
            throw AppException(syncStoppedText());
    }
};

QString skippedLine(const QString &why, const QString &name) {
    return QStringLiteral("Фото из облака пропущено (%1): %2").arg(why, shortenedName(name));
}

// Blocks. The file names the photo rows give.
QSet<QString> photoNames(const QList<StoredPath> &rows) {
    QSet<QString> named;
    named.reserve(rows.size());
    for (const StoredPath &row : rows)
        named.insert(baseNameOf(row.path));
    return named;
}

// Blocks. Which local photographs go to the cloud and which cloud photographs come here.
//
// Only complete photographs of the practice travel: no hidden or ".part" name, and no file that
// no images row names yet (it may still be on its way in). A name present on both sides is not
// sent again, with one exception: the computer that owns a damaged cloud copy sends it again.
// Owner means that its own file holds exactly the bytes the manifest names for that name (it
// sent them, or fetched and checked them), so that sending them again can only repair the
// cloud, never put another photograph of the same name over it. A copy is damaged when the
// listing gives it another size than the owner's file, or when a computer fetched it and found
// other bytes than the manifest's (damagedMedia).
//
// Only photographs that a photo row names are fetched (a file nobody refers to never fills the
// disk), only up to the photograph size cap. A copy a run left alone (damaged, no picture, or
// sent again once already and still suspect) is neither fetched nor sent while it stays as it was
// listed then.
MediaPlan planExchange(const QString &mediaFolder, const LocalFolder &local, const QSet<QString> &named,
                       const QList<WebDavEntry> &cloud, const SyncService::MediaHashes &expected,
                       const QStringList &damagedList, LeftAloneMap leftAlone,
                       const SyncService::MediaHashes &unpublished) {
    MediaPlan plan;
    const QSet<QString> damaged(damagedList.cbegin(), damagedList.cend());
    // Each name once, by its first entry; a copy's signature is made only where one is kept.
    QHash<QString, qsizetype> listed;
    listed.reserve(cloud.size());
    QList<qsizetype> cloudOrder;
    for (qsizetype i = 0; i < cloud.size(); ++i) {
        const WebDavEntry &e = cloud.at(i);
        if (!e.isFolder && !listed.contains(e.name)) {
            listed.insert(e.name, i);
            cloudOrder << i;
        }
    }
    plan.cloudCount = cloudOrder.size();
    // What the cloud no longer lists is forgotten.
    for (auto it = leftAlone.begin(); it != leftAlone.end();)
        it = listed.contains(it.key()) ? std::next(it) : leftAlone.erase(it);

    const QDir media(mediaFolder);
    for (const LocalFile &f : local.files) {
        const QString &name = f.name;
        if (isTemporaryMediaName(name) || !named.contains(name))
            continue;
        ++plan.localCount;
        Transfer send;
        const auto cloudEntry = listed.constFind(name);
        if (cloudEntry == listed.cend()) {
            send.name = name;
            send.localPath = media.absoluteFilePath(name);
            plan.transfers << send;
            continue;
        }
        const WebDavEntry &listedEntry = cloud.at(*cloudEntry);
        const bool suspect = damaged.contains(name) || (listedEntry.size >= 0 && listedEntry.size != f.size);
        // Sent by a run that failed before its manifest: still the same size in the cloud.
        if (listedEntry.size == f.size && unpublished.contains(name) && expected.value(name).isEmpty())
            plan.unpublished.insert(name, unpublished.value(name));
        if (!suspect) {
            leftAlone.remove(name); // sound again
            continue;
        }
        const QString owned = expected.value(name);
        if (owned.isEmpty())
            continue;
        send.name = name;
        send.localPath = media.absoluteFilePath(name);
        try {
            send.hash = backup::md5HexOfFile(send.localPath);
        } catch (const std::exception &e) {
            logLine(lcSync, QStringLiteral("Sync: photo not hashed: ") + errorText(e));
            continue;
        }
        if (send.hash != owned)
            continue;
        // Sent again at most once while the cloud copy stays as the next listing shows it.
        const auto memo = leftAlone.find(name);
        if (memo != leftAlone.end() && memo->sentHash == send.hash) {
            if (memo->signature.isEmpty()) {
                memo->signature = signatureOf(listedEntry);
                plan.newlyLeftAlone << name;
                continue;
            }
            if (memo->signature == signatureOf(listedEntry))
                continue;
        }
        leftAlone.insert(name, {QString(), send.hash});
        plan.transfers << send;
    }

    for (const qsizetype index : std::as_const(cloudOrder)) {
        const WebDavEntry &entry = cloud.at(index);
        const QString &name = entry.name;
        if (name.isEmpty() || name == QLatin1String("media"))
            continue;
        // Names come from the server: only a plain file name may become a file here.
        if (const std::optional<QString> problem = cloudNameProblem(name)) {
            plan.skipped << skippedLine(*problem, name);
            continue;
        }
        if (!named.contains(name) || isTemporaryMediaName(name) || local.present.contains(name))
            continue;
        const QString target = media.filePath(name);
        if (QFileInfo::exists(target) || !db::liesInside(target, media.absolutePath()))
            continue;
        const QString signature = signatureOf(entry);
        if (const auto memo = leftAlone.constFind(name); memo != leftAlone.cend() && memo->sentHash.isEmpty()) {
            if (memo->signature == signature && (!memo->damaged || damaged.contains(name)))
                continue;
            leftAlone.remove(name); // another copy now: worth a look
        }
        if (entry.size > SyncService::kPhotoLimit) {
            plan.skipped << skippedLine(QStringLiteral("больше %1 МБ").arg(SyncService::kPhotoLimit >> 20), name);
            continue;
        }
        Transfer fetch;
        fetch.name = name;
        fetch.upload = false;
        fetch.listedSize = entry.size;
        fetch.signature = signature;
        plan.transfers << fetch;
    }
    plan.leftAlone = std::move(leftAlone);
    return plan;
}

QCoro::Task<void> sendPhoto(std::shared_ptr<MediaExchange> ex, Transfer t) {
    ex->stillRunning(); // a run whose service went away starts nothing more
    ex->log(QStringLiteral("Выгрузка фото: ") + t.name);
    if (ex->dataSaver)
        ex->log(QStringLiteral("Сжатие (Data Saver) не поддерживается на Windows. Загрузка оригинала."));
    QString hash = t.hash;
    // Hashed while it travels: the worker's round trip stays out of the photograph's turn. A send
    // that fails leaves the job to end on its own.
    auto hex = std::make_shared<QString>();
    std::optional<QFuture<void>> hashing;
    if (hash.isEmpty())
        hashing = runFileWork([path = t.localPath, hex] { *hex = backup::md5HexOfFile(path); });
    QCoro::Task<void> sending = ex->client->uploadFile(t.localPath, cloudMediaPath(t.name));
    co_await sending;
    ex->stillRunning();
    if (hashing) {
        co_await *hashing;
        hash = *hex;
        ex->stillRunning();
    }
    ex->hashes.insert(t.name, hash);
    ex->sent.insert(t.name, hash);
    ex->damaged.remove(t.name);
    ++ex->uploaded;
}

// A fetch that cannot give a photograph of this name is skipped (the entry is gone, or its bytes
// are not the manifest's); one that fails on the way throws.
QCoro::Task<void> fetchPhoto(std::shared_ptr<MediaExchange> ex, Transfer t) {
    ex->stillRunning();
    if (ex->diskFull)
        co_return;
    // Never below the margin: a full disk breaks the database and every other program.
    const qint64 free = ex->freeSpace ? ex->freeSpace(ex->mediaFolder) : -1;
    if (free >= 0 && free - std::max<qint64>(0, t.listedSize) < SyncService::kFreeSpaceMargin) {
        ex->diskFull = true;
        co_return;
    }
    ex->log(QStringLiteral("Загрузка из облака: ") + t.name);
    // Into a name of its own first: the photograph appears only complete and checked.
    const QString partial = partialFileIn(ex->dataFolder, QStringLiteral("media"));
    const QString target = QDir(ex->mediaFolder).filePath(t.name);
    std::optional<QString> skip;
    bool notPicture = false;
    QString got;
    try {
        // No more than the listing said, nor than a photograph can be: a body that does not end
        // cannot fill the disk. The deadline is that of the listed size.
        const qint64 limit = t.listedSize >= 0 ? std::min(t.listedSize, SyncService::kPhotoLimit) : SyncService::kPhotoLimit;
        QCoro::Task<void> fetching =
            ex->client->downloadFile(cloudMediaPath(t.name), partial, limit, std::max<qint64>(0, t.listedSize));
        co_await fetching;
        QCoro::Task<QString> hashing = SyncService::computeFileHash(partial);
        got = co_await hashing;
        auto picture = std::make_shared<bool>(false);
        QFuture<void> checking = runFileWork([partial, picture] { *picture = isPictureFile(partial); });
        co_await checking;
        notPicture = !*picture;
    } catch (const WebDavError &e) {
        QFile::remove(partial);
        if (isNotFound(e))
            skip = QStringLiteral("нет на сервере");
        else if (e.kind() == WebDavError::Kind::TooLarge)
            skip = t.listedSize >= 0 ? QStringLiteral("больше, чем в списке файлов") : QStringLiteral("слишком большой файл");
        else
            throw;
    } catch (...) {
        QFile::remove(partial);
        throw;
    }
    ex->stillRunning();
    if (notPicture) {
        QFile::remove(partial);
        ex->leaveAlone(t, skippedLine(QStringLiteral("не изображение"), t.name), false);
        co_return;
    }
    if (skip) {
        ex->log(skippedLine(*skip, t.name));
        co_return;
    }
    const QString expected = ex->expected.value(t.name);
    if (!expected.isEmpty() && got != expected) {
        QFile::remove(partial);
        ex->leaveAlone(t, QStringLiteral("Фото повреждено при загрузке и не сохранено: ") + shortenedName(t.name), true);
        ex->damaged.insert(t.name);
        co_return;
    }
    if (QFileInfo::exists(target) || !QFile::rename(partial, target)) {
        QFile::remove(partial);
        throw AppException(QStringLiteral("Не удалось сохранить фото %1").arg(t.name));
    }
    ex->hashes.insert(t.name, got);
    ex->damaged.remove(t.name);
    ++ex->downloaded;
}

QCoro::Task<void> listInto(std::shared_ptr<WebDavClient> client,
                           std::shared_ptr<QPromise<QList<WebDavEntry>>> promise) {
    try {
        auto listing = client->listFolder(kCloudMediaFolder);
        promise->addResult(co_await listing);
    } catch (...) {
        promise->setException(std::current_exception());
    }
    promise->finish();
}

} // namespace

void MediaStep::listAhead() {
    auto promise = std::make_shared<QPromise<QList<WebDavEntry>>>();
    promise->start();
    m_listing = promise->future();
    startDetached(lcSync, listInto(m_run.client(), promise), QStringLiteral("Sync: the early media listing: "));
}

QCoro::Task<void> MediaStep::repairImagePaths() {
    const std::shared_ptr<db::PracticeDatabase> db = m_run.database();
    if (!db)
        co_return;
    try {
        QList<StoredPath> rows;
        {
            QFuture<QList<StoredPath>> reading = readStoredPaths(*db);
            rows = co_await reading;
        }
        m_run.throwIfStopped();
        // The rows are looked at (and freed) off the window's thread; the changes are written here.
        auto repairs = std::make_shared<QList<PathRepair>>();
        QFuture<void> planning = runFileWork(
            [repairs, rows = std::move(rows), dataFolder = m_run.dataFolder(), media = db::getMediaDirectory()]() mutable {
                *repairs = planPathRepairs(dataFolder, media, rows);
                rows.clear();
            });
        co_await planning;
        m_run.throwIfStopped();
        for (const PathRepair &repair : std::as_const(*repairs)) {
            m_run.log(repair.line);
            db::ImagesCompanion change;
            change.filePath = repair.stored;
            change.updatedAt = db->stamp();
            QFuture<int> writing = db->updateRowsWithId(change, repair.id);
            co_await writing;
            m_run.throwIfStopped();
        }
    } catch (const std::exception &e) {
        if (!m_run.alive())
            throw;
        m_run.log(QStringLiteral("Ошибка исправления путей картинок: ") + errorText(e));
        logLine(lcSync, QStringLiteral("Error fixing absolute paths: ") + errorText(e));
    }
}

QCoro::Task<SyncService::MediaHashes> MediaStep::exchange() {
    auto ex = std::make_shared<MediaExchange>();
    ex->host = &m_run.host();
    ex->client = m_run.client();
    ex->dataFolder = m_run.dataFolder();
    ex->dataSaver = m_run.host().dataSaver();
    ex->mediaFolder = db::getMediaDirectory();
    ex->expected = m_run.manifest ? m_run.manifest->mediaHashes : SyncService::MediaHashes();
    ex->freeSpace = m_run.host().freeSpaceCheck();
    const std::shared_ptr<db::PracticeDatabase> db = m_run.database();
    const std::shared_ptr<security::SecureStore> store = m_run.store();
    ex->log(QStringLiteral("Анализ медиа..."));
    // What earlier runs left: copies left alone, photographs sent without a manifest after them.
    QString leftAloneBefore, unpublishedBefore;
    try {
        auto readingLeft = store->get(SyncService::kMediaLeftAloneKey);
        const std::optional<QString> left = co_await readingLeft;
        leftAloneBefore = left.value_or(QString());
        auto readingSent = store->get(SyncService::kUnpublishedMediaKey);
        const std::optional<QString> sent = co_await readingSent;
        unpublishedBefore = sent.value_or(QString());
    } catch (const std::exception &e) {
        logLine(lcSync, QStringLiteral("Sync: media memory not read: ") + errorText(e));
    }
    ex->stillRunning();

    // Kept out of the window's thread from here on: tens of thousands of rows and entries are
    // read, compared and freed by the planning job. The rows are read while the server lists.
    std::optional<QFuture<QList<StoredPath>>> reading;
    if (db)
        reading = readStoredPaths(*db);
    // And the media folder, in one pass; no link is followed: a run reads nothing outside the
    // data folder.
    auto local = std::make_shared<LocalFolder>();
    QFuture<void> readingLocal = runFileWork([local, folder = ex->mediaFolder] { *local = readLocalFolder(folder); });
    // The names of the rows too, before the listing has all come.
    auto named = std::make_shared<QSet<QString>>();
    std::optional<QFuture<void>> naming;
    if (reading) {
        QList<StoredPath> rows = co_await *reading;
        reading.reset(); // the job holds the rows' last copy, so they go on its thread
        naming = runFileWork([named, rows = std::move(rows)] { *named = photoNames(rows); });
    }
    QList<WebDavEntry> cloud;
    std::exception_ptr unlisted;
    bool listed = false;
    if (const std::optional<QFuture<QList<WebDavEntry>>> early = std::exchange(m_listing, std::nullopt)) {
        try {
            QFuture<QList<WebDavEntry>> waiting = *early;
            cloud = co_await waiting;
            listed = true;
        } catch (...) {
            // Asked again: only the listing of this moment says what fails.
        }
    }
    if (!listed) {
        try {
            auto listing = m_run.client()->listFolder(kCloudMediaFolder);
            cloud = co_await listing;
        } catch (const std::exception &) {
            unlisted = std::current_exception();
        }
    }
    if (naming)
        co_await *naming;
    co_await readingLocal;
    ex->stillRunning();
    if (unlisted) {
        try {
            std::rethrow_exception(unlisted);
        } catch (const std::exception &e) {
            ex->log(QStringLiteral("Предупреждение: Не удалось получить список файлов из облака: ") + errorText(e));
            // A missing folder holds nothing. Any other failure says nothing of what the cloud
            // holds: sending everything again could put this computer's photograph over another
            // one of the same name, so nothing travels.
            if (!isNotFound(e))
                throw AppException(QStringLiteral("Фото не переданы: не удалось получить список файлов из облака"));
        }
    }

    // What the plan reads is freed on the worker once the plan is handed over (the job's own
    // captures go after its end).
    QFuture<void> planning =
        runFileWork([ex, folder = std::move(*local), named = std::move(*named), cloud = std::move(cloud),
                     damaged = m_run.manifest ? m_run.manifest->damagedMedia : QStringList(), leftAloneBefore,
                     unpublishedBefore]() {
            ex->plan = planExchange(ex->mediaFolder, folder, named, cloud, ex->expected, damaged,
                                    leftAloneFrom(leftAloneBefore), hashesFrom(unpublishedBefore));
            ex->hashes = ex->expected;
            ex->hashes.insert(ex->plan.unpublished);
            // Copied here, not at the first change on the window's thread; shared with the
            // manifest's (and so compared at once) when nothing travels.
            if (!ex->plan.transfers.isEmpty())
                ex->hashes.detach();
            ex->damaged = QSet<QString>(damaged.cbegin(), damaged.cend());
        });
    co_await planning;
    ex->stillRunning();
    for (const QString &name : std::as_const(ex->plan.newlyLeftAlone))
        ex->log(QStringLiteral("Фото в облаке по-прежнему повреждено и больше не выгружается: ") + shortenedName(name));
    ex->log(QStringLiteral("Медиа: %1 локально, %2 в облаке.").arg(ex->plan.localCount).arg(ex->plan.cloudCount));
    for (qsizetype i = 0; i < ex->plan.skipped.size(); ++i) {
        ex->log(ex->plan.skipped.at(i));
        if (i % 256 == 255) {
            auto yielding = QCoro::sleepFor(std::chrono::milliseconds(0));
            co_await yielding;
            ex->stillRunning();
        }
    }

    // Several at a time; each logs its line as it starts, so the lines keep the plan's order.
    const qsizetype count = ex->plan.transfers.size();
    auto transferring = runInFlight(count, WebDavClient::kTransfersInFlight, [ex](qsizetype i) {
        const Transfer &t = ex->plan.transfers.at(i);
        return t.upload ? sendPhoto(ex, t) : fetchPhoto(ex, t);
    });
    const QList<std::exception_ptr> failures = co_await transferring;
    ex->stillRunning();

    int failed = 0;
    QString first;
    for (qsizetype i = 0; i < count; ++i) {
        if (!failures.at(i))
            continue;
        const Transfer &t = ex->plan.transfers.at(i);
        QString reason;
        try {
            std::rethrow_exception(failures.at(i));
        } catch (const AppException &e) {
            reason = e.message();
        } catch (const std::exception &e) {
            reason = errorText(e);
        } catch (...) {
            reason = QStringLiteral("неизвестная ошибка");
        }
        ex->log((t.upload ? QStringLiteral("Не удалось выгрузить фото %1: %2") : QStringLiteral("Не удалось скачать фото %1: %2"))
                    .arg(shortenedName(t.name), reason));
        if (failed++ == 0)
            first = QStringLiteral("«%1»: %2").arg(shortenedName(t.name),
                                                   shortenedName(QString(reason).replace(t.name, shortenedName(t.name)), 200));
    }
    if (ex->uploaded == 0 && ex->downloaded == 0)
        ex->log(QStringLiteral("Медиафайлы актуальны."));
    else
        ex->log(QStringLiteral("Медиа: +%1 выгружено, +%2 скачано.").arg(ex->uploaded).arg(ex->downloaded));
    QStringList damaged(ex->damaged.cbegin(), ex->damaged.cend());
    damaged.sort();
    m_run.damagedMedia = damaged;
    // Remembered whatever comes next: what to leave alone, and what was sent without a manifest
    // naming it yet (the next manifest takes its hash).
    SyncService::MediaHashes unpublished = ex->plan.unpublished;
    unpublished.insert(ex->sent);
    m_run.unpublishedMedia = unpublished;
    try {
        const QString left = leftAloneJson(ex->plan.leftAlone);
        if (left != leftAloneBefore) {
            auto storingLeft = store->set(SyncService::kMediaLeftAloneKey, left);
            co_await storingLeft;
        }
        if (!ex->sent.isEmpty()) {
            const QString sent = hashesJson(unpublished);
            auto storingSent = store->set(SyncService::kUnpublishedMediaKey, sent);
            co_await storingSent;
        }
    } catch (const std::exception &e) {
        logLine(lcSync, QStringLiteral("Sync: media memory not stored: ") + errorText(e));
    }
    ex->stillRunning();
    if (!ex->plan.newlyLeftAlone.isEmpty()) {
        QStringList names;
        for (const QString &name : std::as_const(ex->plan.newlyLeftAlone).mid(0, 3))
            names << shortenedName(name, 40);
        QString text = QStringLiteral("фото в облаке повреждены или не являются изображениями, они оставлены как есть: ") +
                       names.join(QStringLiteral(", "));
        if (ex->plan.newlyLeftAlone.size() > 3)
            text += QStringLiteral(" и ещё %1").arg(ex->plan.newlyLeftAlone.size() - 3);
        m_run.host().warn(text);
    }
    if (ex->diskFull)
        throw AppException(QStringLiteral("Мало места на диске: свободно меньше %1 МБ. Фото из облака скачаны не все; "
                                          "освободите место и повторите синхронизацию.")
                               .arg(SyncService::kFreeSpaceMargin >> 20));
    // Every other photograph was still tried; the run says what did not travel.
    if (failed > 0)
        throw AppException(QStringLiteral("Не все фото переданы (ошибок: %1), первая — %2").arg(failed).arg(first));
    co_return ex->hashes;
}

} // namespace tz::sync
