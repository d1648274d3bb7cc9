// The photographs of a sync run: the repair of their stored paths and the exchange of the files.

#include "syncrun.h"

#include "database/clock.h"
#include "database/datafolder.h"
#include "database/errors.h"
#include "database/logging.h"
#include "database/filesystem.h"
#include "database/practicedatabase.h"
#include "photos/mediapaths.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace tz::sync {

namespace {

// A photograph's name from the cloud listing that may become a file of the media folder.
bool isPlainFileName(const QString &name) {
    return !name.isEmpty() && name != QStringLiteral(".") && name != QStringLiteral("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QLatin1Char(':')) &&
           !name.contains(QChar(0));
}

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

// A file being written (a copy still under its temporary name) is nobody's photograph yet.
bool isHalfWritten(const QString &name) { return name.endsWith(db::kPartialCopySuffix); }

} // namespace

QCoro::Task<void> SyncRun::repairImagePaths() {
    const std::shared_ptr<db::PracticeDatabase> db = database();
    if (!db)
        co_return;
    try {
        const QString dataFolder = m_dataFolder;
        const QDir media(photos::getMediaDirectory());
        QString folderForm = QDir::cleanPath(dataFolder);
        folderForm.replace(QLatin1Char('\\'), QLatin1Char('/'));
        QFuture<QList<db::ImageItem>> reading = db->readAllRows<db::ImageItem>();
        const QList<db::ImageItem> rows = co_await reading;
        service();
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
                if (form == path || isAbsoluteStoredPath(form) ||
                    !photos::liesInside(QDir(dataFolder).filePath(form), dataFolder))
                    continue;
                log(QStringLiteral("Исправление локального пути (в doc): %1 -> %2").arg(row.id).arg(form));
                stored = form;
            } else if (QFileInfo::exists(path)) {
                // A file outside the data folder is never read: a database from elsewhere must not
                // make this computer copy a file of the user's into the cloud.
                logLine(lcSync, QStringLiteral("Sync: photograph %1 names a file outside the data folder; "
                                               "left as it is")
                                    .arg(row.id));
                continue;
            } else {
                // Another computer's path: its photograph arrives by its name in the media folder.
                const QString name = baseNameOf(path);
                if (!isPlainFileName(name) || !QFileInfo(media.filePath(name)).isFile())
                    continue;
                stored = photos::toStoredImagePathIn(dataFolder, media.filePath(name));
                log(QStringLiteral("Файл найден в media. Восстановление пути в БД: %1 -> %2").arg(row.id).arg(*stored));
            }
            db::ImagesCompanion change;
            change.filePath = *stored;
            change.updatedAt = nowText();
            QFuture<int> writing = db->updateRowsWithId(change, row.id);
            co_await writing;
            service();
        }
    } catch (const std::exception &e) {
        if (!m_service)
            throw;
        log(QStringLiteral("Ошибка исправления путей картинок: ") + errorText(e));
        logLine(lcSync, QStringLiteral("Error fixing absolute paths: ") + errorText(e));
    }
}

QCoro::Task<SyncService::MediaHashes> SyncRun::exchangeMedia() {
    const bool dataSaver = service().m_dataSaver;
    const QDir media(photos::getMediaDirectory());
    QFileInfoList local;
    for (const QFileInfo &f : media.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name))
        if (!isHalfWritten(f.fileName()))
            local << f;
    log(QStringLiteral("Анализ медиа..."));

    QStringList cloudNames;
    QSet<QString> cloudSet;
    try {
        auto listing = m_client->listFolder(kCloudMediaFolder);
        const QList<WebDavEntry> entries = co_await listing;
        for (const WebDavEntry &e : entries)
            if (!e.isFolder && !cloudSet.contains(e.name)) {
                cloudSet.insert(e.name);
                cloudNames << e.name;
            }
    } catch (const std::exception &e) {
        service();
        log(QStringLiteral("Предупреждение: Не удалось получить список файлов из облака: ") + errorText(e));
    }
    service();
    log(QStringLiteral("Медиа: %1 локально, %2 в облаке.").arg(local.size()).arg(cloudNames.size()));

    // A name this run neither sends nor fetches keeps the hash the cloud's bytes had: the local
    // file of that name may be another photograph.
    SyncService::MediaHashes cloudHashes = manifest ? manifest->mediaHashes : SyncService::MediaHashes();
    int uploaded = 0;
    for (const QFileInfo &f : local) {
        if (cloudSet.contains(f.fileName()))
            continue;
        log(QStringLiteral("Выгрузка фото: ") + f.fileName());
        if (dataSaver)
            log(QStringLiteral("Сжатие (Data Saver) не поддерживается на Windows. Загрузка оригинала."));
        const QString path = f.absoluteFilePath();
        QCoro::Task<QString> hashing = SyncService::computeFileHash(path);
        const QString hash = co_await hashing;
        QCoro::Task<void> sending = m_client->uploadFile(path, cloudMediaPath(f.fileName()));
        co_await sending;
        service();
        cloudHashes.insert(f.fileName(), hash);
        ++uploaded;
    }

    int downloaded = 0;
    QStringList damaged;
    for (const QString &name : cloudNames) {
        // Names come from the server: only a plain file name may become a file here.
        if (name == QStringLiteral("media") || !isPlainFileName(name) || isHalfWritten(name))
            continue;
        const QString target = media.filePath(name);
        if (QFileInfo::exists(target) || !photos::liesInside(target, media.absolutePath()))
            continue;
        log(QStringLiteral("Загрузка из облака: ") + name);
        // Into a name of its own first: the photograph appears only complete and checked.
        const QString partial = partialFileIn(m_dataFolder, QStringLiteral("media"));
        QString got;
        try {
            QCoro::Task<void> fetching = m_client->downloadFile(cloudMediaPath(name), partial);
            co_await fetching;
            QCoro::Task<QString> hashing = SyncService::computeFileHash(partial);
            got = co_await hashing;
            const QString expected = manifest ? manifest->mediaHashes.value(name) : QString();
            if (!expected.isEmpty() && got != expected) {
                QFile::remove(partial);
                service();
                log(QStringLiteral("Фото повреждено при загрузке и не сохранено: ") + name);
                damaged << name;
                continue;
            }
            if (QFileInfo::exists(target) || !QFile::rename(partial, target))
                throw AppException(QStringLiteral("Не удалось сохранить фото %1").arg(name));
        } catch (...) {
            QFile::remove(partial);
            throw;
        }
        service();
        cloudHashes.insert(name, got);
        ++downloaded;
    }

    if (uploaded == 0 && downloaded == 0)
        log(QStringLiteral("Медиафайлы актуальны."));
    else
        log(QStringLiteral("Медиа: +%1 выгружено, +%2 скачано.").arg(uploaded).arg(downloaded));
    // The other photographs were still fetched; the run says it did not bring everything.
    if (!damaged.isEmpty())
        throw AppException(QStringLiteral("фото повреждены при загрузке и не сохранены: ") +
                           damaged.join(QStringLiteral(", ")));
    co_return cloudHashes;
}

} // namespace tz::sync
