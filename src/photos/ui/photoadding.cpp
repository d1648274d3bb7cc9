/*
 * Adds photographs to a session from the gallery or the camera and has them tagged by AI when the
 * profile asks for it. Both ways end in the same step: the row is written, the profile and key are
 * read, and tagging starts on its own while the user sees a message bar. A failed import or
 * capture becomes a log line and, if the page is still there, a bar; failed tagging is only
 * logged. The session page can go away during a wait, so the coroutines check a guard before they
 * go on using it.
 */
#include "photos/ui/photoadding.h"

#include "ai/aiservice.h"
#include "app/ui/async.h"
#include "app/ui/filepicker.h"
#include "app/ui/messagebar.h"
#include "app/ui/navigator.h"
#include "core/delay.h"
#include "core/errors.h"
#include "core/filesystem.h"
#include "core/logging.h"
#include "database/mediapaths.h"
#include "photos/photofiles.h"
#include "photos/ui/cameracapturescreen.h"
#include "photos/ui/photoservices.h"
#include "photos/ui/tageditor.h"

#include <QCoroFuture>
#include <QFileDialog>
#include <QStandardPaths>

namespace tz::photos {

namespace {

constexpr int kBarMs = 4000;

void showBar(const QPointer<app::MessageBarHost> &bars, const QString &text, const QColor &color) {
    if (bars)
        bars->show(text, color, kBarMs);
}

// Adds the row of a stored photograph and starts its tagging when wanted. The services are looked
// up now, not before the picker or the camera: the database may have been replaced meanwhile.
QCoro::Task<void> addPhotoRow(SessionPhotoTarget target, QString storedPath) {
    // A copy in the coroutine's own frame, so the providers last through both waits below whatever
    // happens to the source.
    PhotoServices services = *target.services.get();
    auto adding = services.sessions->addImage(target.sessionId, storedPath, fileNameOf(storedPath));
    const qint64 imageId = co_await adding;
    auto reading = autoTagSettings(services);
    const std::optional<AutoTagSettings> settings = co_await std::move(reading);
    // Detached, so the caller reports the photo as added without waiting for the analysis and its
    // retries.
    if (settings)
        app::startDetached(lcAi, autoTagPhoto(target, services, imageId, storedPath, settings->apiKey, settings->model),
                          QStringLiteral("AI: "));
}

} // namespace

QCoro::Task<std::optional<AutoTagSettings>> autoTagSettings(PhotoServices services) {
    auto reading = services.profiles->getProfile();
    const std::optional<db::TherapistProfileData> profile = co_await reading;
    // Checked before the key is asked for, so the key is not read at all for a profile without
    // automatic tagging.
    if (!profile || profile->isAutoAiEnabled != 1)
        co_return std::nullopt;
    auto keyReading = services.apiKey();
    const std::optional<QString> key = co_await std::move(keyReading);
    if (!key || key->isEmpty())
        co_return std::nullopt;
    co_return AutoTagSettings{*key, profile->aiModel};
}

QCoro::Task<std::optional<QString>> pickTrayImage(QWidget *from) {
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    QFileDialog *dialog = app::makeFilePicker(QStringLiteral("Выберите снимок песочницы"), pictures, pictureFileFilter());
    auto picking = app::pickFile(from, dialog);
    co_return co_await picking;
}

QCoro::Task<void> importPhotoFromGallery(SessionPhotoTarget target) {
    app::ScreenGuard guard(target.page);
    const QPointer<app::MessageBarHost> bars = app::MessageBarHost::of(target.page);
    QString failure;
    try {
        // Inside the try: services.get() throws when a service is missing, and that has to end in
        // the log and the bar like a failed copy.
        const PhotoServices services = *target.services.get();
        auto picking = services.pickImage(target.page);
        const std::optional<QString> picked = co_await std::move(picking);
        // Cancelling is not a failure and ends without a bar or a log line. A page closed during
        // the picking ends the import too, before anything is copied.
        if (!picked || !guard)
            co_return;

        const QString path = newPhotoPath(db::getMediaDirectory(), kGalleryPrefix, services.now());
        const std::shared_ptr<FileSystem> files = services.files;
        const QString source = *picked;
        // Byte for byte, whatever the format: the name says .jpg for every picture. A file that does
        // not decode would only ever show as a missing picture.
        auto copying = runFileWork([files, source, path] {
            // Checked before the copy, so a refused file leaves nothing in the media folder. The
            // throw comes out of the co_await below and its text ends up in the bar.
            if (!isDecodablePicture(source))
                throw Error(notPicturesText({source}));
            copyFileSafely(*files, source, path);
        });
        co_await copying;
        // The row gets the stored form of the path; autoTagPhoto turns it back with
        // resolveImagePath before the picture is analysed.
        const QString stored = db::toStoredImagePath(path);
        auto adding = addPhotoRow(target, stored);
        co_await std::move(adding);
        if (guard)
            showBar(bars, kGalleryImportedText, app::BarColors::success);
        co_return;
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    // Reached only after an exception, as the other ways out return inside the try. The log line
    // is written even when the page is gone.
    logLine(lcPhotos, QStringLiteral("Photos: gallery import failed: ") + failure);
    if (guard)
        showBar(bars, kGalleryImportFailedText + failure, app::BarColors::neutral);
}

QCoro::Task<void> addPhotoFromCamera(SessionPhotoTarget target) {
    app::ScreenGuard guard(target.page);
    const QPointer<app::MessageBarHost> bars = app::MessageBarHost::of(target.page);
    QString failure;
    try {
        const PhotoServices services = *target.services.get();
        auto camera = app::pushPage(
            target.page, new CameraCaptureScreen(kSnapshotPrefix, QStringLiteral("Снимок поля"), services.camera()));
        const app::RouteResult result = co_await std::move(camera);
        if (!result || !guard)
            co_return;
        // The screen's result serves as the stored path as it is, without the toStoredImagePath
        // step of the gallery import.
        auto adding = addPhotoRow(target, result->toString());
        co_await std::move(adding);
        if (guard)
            showBar(bars, kCameraPhotoSavedText, app::BarColors::success);
        co_return;
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    logLine(lcPhotos, QStringLiteral("Photos: camera photo not added: ") + failure);
    if (guard)
        showBar(bars, kCameraPhotoFailedText + failure, app::BarColors::neutral);
}

QCoro::Task<void> autoTagPhoto(SessionPhotoTarget target, PhotoServices services, qint64 imageId, QString storedPath,
                               QString apiKey, QString model) {
    app::ScreenGuard guard(target.page);
    const QString id = QString::number(imageId);
    // The list the analysis replaces; what is added to it meanwhile is kept.
    std::optional<std::optional<QString>> before;
    for (int attempt = 1; attempt <= kAutoTagAttempts; ++attempt) {
        QString failure;
        try {
            // The repository is looked up at every use: a reload replaces the database.
            if (!before) {
                auto reading = sessionRepository(target.services).getImage(imageId);
                const std::optional<db::ImageItem> row = co_await reading;
                // The outer optional says whether the list was read, the inner one whether the
                // photo had tags. A photo without tags therefore counts as read, and a retry does
                // not take a newer list as its starting point.
                before.emplace(row ? row->aiTags : std::nullopt);
            }
            const QString path = db::resolveImagePath(storedPath);
            auto analysis = ai::AiService().analyzeTrayPhoto(apiKey, path, model);
            const QList<QJsonObject> tags = co_await std::move(analysis);
            if (!guard)
                co_return;
            auto writing = sessionRepository(target.services).editImageTags(imageId, analysisTagEdit(tags, *before));
            co_await writing;
            logLine(lcAi, QStringLiteral("AI: Авто-тегирование снимка %1 завершено успешно (попытка %2).").arg(id).arg(attempt));
            co_return;
        } catch (const std::exception &e) {
            failure = errorText(e);
        } catch (...) {
            failure = QStringLiteral("неизвестная ошибка");
        }
        logLine(lcAi, QStringLiteral("AI Error (попытка %1): Ошибка автоматического анализа снимка %2: ").arg(attempt).arg(id) +
                failure);
        // Waits 2 s after attempt 1 and 4 s after attempt 2; after attempt 3 the loop ends without
        // a pause. The wait stands outside the handlers because C++ does not allow co_await in a
        // catch block.
        if (attempt < kAutoTagAttempts) {
            auto pause = services.delay->wait(std::chrono::seconds(attempt * 2));
            co_await std::move(pause);
        }
    }
    logLine(lcAi, QStringLiteral("AI: Не удалось проанализировать снимок %1 после %2 попыток.").arg(id).arg(kAutoTagAttempts));
}

} // namespace tz::photos
