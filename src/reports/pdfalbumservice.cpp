/*
 * Exports a client's picked photographs as one PDF, written in two phases so that the pictures
 * need not be held in memory. Pool threads first decode, scale and append each photograph to a
 * shared album file, leaving a note of where it lies. Once every photograph is in, a worker builds
 * the rest of the document around those places and another writes it to finish the file. The
 * coroutine awaits each phase before starting the next, and an exception from any of them ends the
 * export.
 */
#include "reports/pdfalbumservice.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/filesystem.h"
#include "database/datafolder.h"
#include "database/mediapaths.h"
#include "reports/albumdocument.h"
#include "reports/albumfile.h"
#include "reports/albumphotos.h"
#include "reports/worker.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <utility>
#include <vector>

namespace tz::reports {

namespace {

// File names longer than this many bytes are refused by common file systems.
constexpr qsizetype kMaxFileNameBytes = 255;
// The space is in the set too, so "Anna Lee" becomes "Anna_Lee".
const QString kNameUnsafe = QStringLiteral(" \\/:*?\"<>|");

// Throws when the font cannot be opened, so an album is not built without it; the message drops
// the ":/" of the resource path.
QByteArray readAsset(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppException(QStringLiteral("Не найден шрифт альбома ") + path.mid(2));
    return file.readAll();
}

// The client's name as part of a file name: every character a file name may not hold (control
// characters among them) turned into "_", cut to maxBytes of UTF-8 without splitting a character.
QString safeNamePart(const QString &name, qsizetype maxBytes) {
    QString out;
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < name.size();) {
        // A surrogate pair is taken as one piece, so the cut below cannot fall between its halves.
        const bool pair = name.at(i).isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate();
        QString piece = name.mid(i, pair ? 2 : 1);
        i += piece.size();
        // Replaced before it is measured, so the size counted is that of the "_" written.
        if (!pair && (kNameUnsafe.contains(piece.at(0)) || piece.at(0).category() == QChar::Other_Control))
            piece = QStringLiteral("_");
        const qsizetype size = piece.toUtf8().size();
        // Stops at the first piece that does not fit, even if a shorter one follows, so the result
        // is an unbroken beginning of the name.
        if (bytes + size > maxBytes)
            break;
        out += piece;
        bytes += size;
    }
    return out;
}

} // namespace

// For supervision the file name carries the client's id in place of the name.
QString PdfAlbumService::albumFileName(bool supervision, const db::Client &client, qint64 msecsSinceEpoch) {
    const QString prefix = QStringLiteral("Tiderest_Album_");
    const QString suffix = QLatin1Char('_') + QString::number(msecsSinceEpoch) + QStringLiteral(".pdf");
    if (supervision)
        return prefix + QStringLiteral("Client_") + QString::number(client.id) + suffix;
    // With a 13-digit time the prefix takes 15 bytes and the suffix 18, leaving 222: 111 Cyrillic
    // letters at two bytes each.
    const qsizetype room = kMaxFileNameBytes - prefix.toUtf8().size() - suffix.toUtf8().size();
    return prefix + safeNamePart(client.fullName, room) + suffix;
}

QString PdfAlbumService::albumFolder() {
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty() && QFileInfo(downloads).isDir())
        return downloads;
    return db::getAppDirectory();
}

QCoro::Task<std::optional<PdfSessionData>> PdfAlbumService::loadSessionPhotosForPdf(db::Session session,
                                                                                     AlbumSelection photos,
                                                                                     QString mediaFolder) const {
    return loadSessionPhotos(std::move(session), std::move(photos), std::move(mediaFolder), {});
}

// Queues all the session's reads before awaiting the first, so they can run side by side. The
// arguments are taken by value because the coroutine outlives the call that started it.
QCoro::Task<std::optional<PdfSessionData>> PdfAlbumService::loadSessionPhotos(db::Session session,
                                                                              AlbumSelection photos,
                                                                              QString mediaFolder,
                                                                              std::shared_ptr<AlbumFile> file) const {
    QList<db::ImageItem> picked;
    // Matched by id; the first entry with that id supplies the photographs.
    for (const auto &[s, list] : photos)
        if (s.id == session.id) {
            picked = list;
            break;
        }
    if (picked.isEmpty())
        co_return std::nullopt;
    logLine(lcReports, QStringLiteral("PDF: Обработка сессии от %1 (%2 фото)").arg(session.sessionDate).arg(picked.size()));

    // Every photograph is decoded and scaled on a pool thread of its own, and goes into the
    // album's file from there when there is one; results are taken in order.
    QList<QFuture<std::pair<PrintPhoto, std::optional<pdfjpeg::WrittenImage>>>> reads;
    for (const db::ImageItem &image : picked) {
        const QString path = QDir(mediaFolder).filePath(storedFileName(image.filePath));
        // The lambda holds its own share of the file, so a read still running after the export has
        // failed has a valid object to write to.
        reads.append(runOnWorker([path, turns = image.quarterTurns, file] {
            std::pair<PrintPhoto, std::optional<pdfjpeg::WrittenImage>> out{readPhotoForPrint(path, turns), {}};
            if (file && out.first.state == PrintPhoto::State::Ready) {
                // Takes the bytes out of the result, so that once written to the file they are
                // freed with this task and do not wait for the whole album.
                const QByteArray bytes = std::exchange(out.first.bytes, {});
                const std::optional<pdfjpeg::Replacement> embedded = embeddablePhoto(bytes);
                // Not embeddable: the build fails on it, as it would with its bytes.
                out.second = embedded ? file->append(embedded->jpeg, embedded->frame) : pdfjpeg::WrittenImage{};
            }
            return out;
        }));
    }
    PdfSessionData out{sessionDayOf(session.sessionDate), session.therapyNotes, {}};
    for (int i = 0; i < picked.size(); ++i) {
        // Awaited in the order picked, whichever read finishes first; an exception thrown in a
        // read comes out here.
        const auto [read, written] = co_await reads[i];
        const db::ImageItem &image = picked.at(i);
        switch (read.state) {
        case PrintPhoto::State::Missing:
            break;
        case PrintPhoto::State::Failed:
            logLine(lcReports, QStringLiteral("PDF: Ошибка чтения/сжатия фото %1: %2").arg(image.id).arg(read.error));
            break;
        case PrintPhoto::State::Ready:
            out.photos.append(
                {read.bytes, photoTimeOf(image.createdAt), image.analystComment, image.quarterTurns, written});
            break;
        }
    }
    // The photo list may be empty here if every file was missing or failed; that differs from
    // nullopt, which means nothing was picked.
    co_return out;
}

QCoro::Task<GeneratedAlbum> PdfAlbumService::generateAlbum(bool supervision, db::Client client,
                                                           db::TherapistProfileData profile,
                                                           AlbumSelection photos) const {
    // The service may be a temporary that ends at the first wait.
    const NowSource now = m_now;
    logLine(lcReports, QStringLiteral("PDF: Начало подготовки данных (сессий: %1)...").arg(photos.size()));
    try {
        PdfAlbumPayload payload;
        payload.regularFont = readAsset(kRegularFontPath);
        payload.boldFont = readAsset(kBoldFontPath);

        QList<db::Session> sessions;
        for (const auto &entry : photos)
            sessions.append(entry.first);
        // Stable, so sessions with equal dates keep the order of the selection.
        std::stable_sort(sessions.begin(), sessions.end(),
                         [](const db::Session &a, const db::Session &b) { return a.sessionDate < b.sessionDate; });
        const QString media = db::getMediaDirectory();
        // Named now, not after the build: the photographs go into the file while they are read.
        const QString path = QDir::toNativeSeparators(
            QDir(albumFolder()).filePath(albumFileName(supervision, client, now().toMSecsSinceEpoch())));
        const auto file = std::make_shared<AlbumFile>(path);

        QFuture<void> starting = runOnWorker(startReportThreads);
        co_await starting;

        // A task starts running when it is created, so this loop sets the reads of all sessions
        // going before any is awaited.
        std::vector<QCoro::Task<std::optional<PdfSessionData>>> loads;
        for (const db::Session &s : sessions)
            loads.push_back(loadSessionPhotos(s, photos, media, file));
        qsizetype picked = 0, kept = 0;
        for (const auto &entry : photos)
            picked += entry.second.size();
        for (auto &load : loads) {
            std::optional<PdfSessionData> data = co_await load;
            // Both outcomes are dropped here: a session with nothing picked and one whose
            // photographs all failed.
            if (data && !data->photos.isEmpty()) {
                kept += data->photos.size();
                payload.sessions.append(std::move(*data));
            }
        }
        if (payload.sessions.isEmpty())
            throw AppException(QStringLiteral("Нет данных для генерации (фото не найдены или не выбраны)"));

        payload.therapistName = profile.fullName;
        payload.specialization = profile.specialization;
        payload.clientName = client.fullName;
        payload.clientId = client.id;
        payload.supervision = supervision;

        // The build has to come after all the loads: the file's size is then final, and the
        // offsets of what follows the photographs are counted from it.
        logLine(lcReports, QStringLiteral("PDF: Запуск сборки документа в изоляте (%1 сессий)...").arg(payload.sessions.size()));
        // Named before the co_await: no temporary of the expression lives across the suspension.
        // The document is freed on the workers, as the photographs were once written.
        QFuture<pdfjpeg::Tail> building =
            runOnWorker([payload = std::move(payload), file] { return buildAlbumDocumentTail(payload, file->size()); });
        co_await building;
        // Moves the result out of the future, which holds none afterwards.
        pdfjpeg::Tail tail = building.takeResult();
        logLine(lcReports, QStringLiteral("PDF: Сборка завершена, сохранение файла..."));

        // The tail carries the object numbers for the fields left blank in front of the
        // photographs, as well as the bytes that follow them.
        QFuture<void> writing = runOnWorker([file, tail = std::move(tail)] { file->finish(tail); });
        co_await writing;
        logLine(lcReports, QStringLiteral("PDF: Файл сохранен: ") + path);
        // Five picked with one missing and one unreadable gives 5 - 3 = 2 left out.
        co_return GeneratedAlbum{path, int(picked - kept)};
    } catch (const std::exception &e) {
        // Logged here and rethrown unchanged, so the caller still has to handle it.
        logLine(lcReports, QStringLiteral("PDF ERROR: ") + errorText(e));
        throw;
    }
}

} // namespace tz::reports
