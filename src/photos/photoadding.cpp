/*
 * Adds photographs to a session, either copied from a picked file or taken on the camera screen,
 * and has them tagged by AI when the profile asks for it. Both ways end in addPhotoRow(), which
 * stores the row first and then starts autoTagPhoto() without waiting for it. The coroutines take
 * their arguments by value and hold a ScreenGuard on the page, because the page may close during a
 * wait. Import and camera failures are logged, and shown in the message bar if the page is still
 * there.
 */
#include "photoadding.h"

#include "ai/aiservice.h"
#include "ai/taglist.h"
#include "app/async.h"
#include "app/messagebar.h"
#include "app/navigator.h"
#include "app/serviceregistry.h"
#include "cameracapturescreen.h"
#include "database/clock.h"
#include "database/delay.h"
#include "database/errors.h"
#include "database/filesystem.h"
#include "mediapaths.h"
#include "oneshot.h"
#include "photofiles.h"

#include <QCoroFuture>
#include <QFileDialog>
#include <QStandardPaths>

namespace tz::photos {

namespace {

constexpr int kBarMs = 4000;

// The host is held by a QPointer, so a bar that was destroyed during a wait is simply skipped.
void showBar(const QPointer<ui::MessageBarHost> &bars, const QString &text, const QColor &color) {
    if (bars)
        bars->show(text, color, kBarMs);
}

// Adds the row of a stored photograph and starts its tagging when wanted.
QCoro::Task<void> addPhotoRow(SessionPhotoTarget target, PhotoServices services, QString storedPath) {
    auto adding = services.sessions->addImage(target.sessionId, storedPath, fileNameOf(storedPath));
    // The row's id is needed before tagging can start, since the tags are written to that row
    // later.
    const qint64 imageId = co_await adding;
    const std::optional<AutoTagSettings> settings = co_await autoTagSettings(services);
    if (settings)
        ui::startDetached(autoTagPhoto(target, services, imageId, storedPath, settings->apiKey, settings->model),
                          QStringLiteral("AI: "));
}

} // namespace

PhotoServices PhotoServices::of(const QWidget *) { return *app::ServiceRegistry::fromCurrent<PhotoServices>(); }

// Gives no settings when there is no profile, when the switch holds anything but 1, or when the
// key is missing or empty. The key is not read unless the switch is on.
QCoro::Task<std::optional<AutoTagSettings>> autoTagSettings(PhotoServices services) {
    auto reading = services.profiles->getProfile();
    const std::optional<db::TherapistProfileData> profile = co_await reading;
    if (!profile || profile->isAutoAiEnabled != 1)
        co_return std::nullopt;
    auto keyReading = services.apiKey();
    const std::optional<QString> key = co_await std::move(keyReading);
    if (!key || key->isEmpty())
        co_return std::nullopt;
    co_return AutoTagSettings{*key, profile->aiModel};
}

// Wraps the dialog's signals in an awaitable result: the chosen path, or none when the user
// cancels or the dialog disappears.
QCoro::Task<std::optional<QString>> pickTrayImage(QWidget *from) {
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    auto *dialog = new QFileDialog(from ? from->window() : nullptr, QStringLiteral("Выберите снимок песочницы"),
                                   pictures,
                                   QStringLiteral("Изображения (*.jpg *.jpeg *.png *.bmp *.gif *.webp *.heic *.heif);;"
                                                  "Все файлы (*)"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setWindowModality(Qt::WindowModal);

    OneShot<std::optional<QString>> chosen;
    // The result code has to be checked as well as the list, because a cancelled dialog can still
    // report a selected file.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, chosen](int result) {
        const QStringList files = dialog->selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty())
            chosen.complete(files.first());
        else
            chosen.complete(std::nullopt);
    });
    // Covers a dialog deleted without finishing, for example together with its parent window; the
    // waiting coroutine would otherwise never resume. After a normal finish this is a second
    // completion, which must have no effect.
    QObject::connect(dialog, &QObject::destroyed, [chosen] { chosen.complete(std::nullopt); });
    // A page closed meanwhile (a lock, say) takes its picker with it.
    if (from)
        QObject::connect(from, &QObject::destroyed, dialog, &QDialog::reject);
    // Returns at once, unlike exec(), so no nested event loop runs while the coroutine waits.
    dialog->open();
    co_return co_await chosen;
}

QCoro::Task<void> importPhotoFromGallery(SessionPhotoTarget target) {
    ui::ScreenGuard guard(target.page);
    const QPointer<ui::MessageBarHost> bars = ui::MessageBarHost::of(target.page);
    QString failure;
    try {
        const PhotoServices services = PhotoServices::of(target.page);
        auto picking = services.pickImage(target.page);
        const std::optional<QString> picked = co_await std::move(picking);
        // Cancelling is not an error: it ends here without a message, as does a page closed while
        // the picker was open.
        if (!picked || !guard)
            co_return;

        const QString path = newPhotoPath(getMediaDirectory(), kGalleryPrefix);
        const std::shared_ptr<db::FileSystem> files = services.files;
        const QString source = *picked;
        // Byte for byte, whatever the format: the name says .jpg for every picture.
        auto copying = db::runFileWork([files, source, path] { db::copyFileSafely(*files, source, path); });
        // The row is added after the copy has succeeded. A failed copy throws, and no row then
        // points to a missing file.
        co_await copying;
        // The database gets the stored form of the path; autoTagPhoto() turns it back with
        // resolveImagePath().
        const QString stored = toStoredImagePath(path);
        co_await addPhotoRow(target, services, stored);
        // Only the message depends on the page. A page closed during the copy does not stop the
        // picture from being added.
        if (guard)
            showBar(bars, kGalleryImportedText, ui::BarColors::success);
        co_return;
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    // Reached only after an exception, since every other way out of the try block returns.
    logLine(QStringLiteral("Photos: gallery import failed: ") + failure);
    if (guard)
        showBar(bars, kGalleryImportFailedText + failure, ui::BarColors::neutral);
}

QCoro::Task<void> addPhotoFromCamera(SessionPhotoTarget target) {
    ui::ScreenGuard guard(target.page);
    const QPointer<ui::MessageBarHost> bars = ui::MessageBarHost::of(target.page);
    QString failure;
    try {
        const PhotoServices services = PhotoServices::of(target.page);
        auto camera = ui::pushPage(target.page, new CameraCaptureScreen(kSnapshotPrefix, QStringLiteral("Снимок поля")));
        const ui::RouteResult result = co_await std::move(camera);
        // An empty result means the camera page was left without a picture. Otherwise it carries
        // the path, which goes into the row as it is.
        if (!result || !guard)
            co_return;
        co_await addPhotoRow(target, services, result->toString());
        if (guard)
            showBar(bars, kCameraPhotoSavedText, ui::BarColors::success);
        co_return;
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    logLine(QStringLiteral("Photos: camera photo not added: ") + failure);
    if (guard)
        showBar(bars, kCameraPhotoFailedText + failure, ui::BarColors::neutral);
}

// Tries the analysis up to kAutoTagAttempts times. Success, or a page found closed after an
// analysis, ends it early.
QCoro::Task<void> autoTagPhoto(SessionPhotoTarget target, PhotoServices services, qint64 imageId, QString storedPath,
                               QString apiKey, QString model) {
    ui::ScreenGuard guard(target.page);
    const QString id = QString::number(imageId);
    for (int attempt = 1; attempt <= kAutoTagAttempts; ++attempt) {
        // Carries the error text out of the handlers: co_await is not allowed inside a catch
        // block, so the pause has to come after them.
        QString failure;
        try {
            const QString path = resolveImagePath(storedPath);
            auto analysis = AiService().analyzeTrayPhoto(apiKey, path, model);
            const QList<QJsonObject> tags = co_await std::move(analysis);
            // The tags of a finished analysis are dropped when the page has closed, and no further
            // attempt is made.
            if (!guard)
                co_return;
            auto writing = services.sessions->updateImageTags(imageId, encodeTagList(tags));
            co_await writing;
            logLine(QStringLiteral("AI: Авто-тегирование снимка %1 завершено успешно (попытка %2).").arg(id).arg(attempt));
            co_return;
        } catch (const std::exception &e) {
            failure = errorText(e);
        } catch (...) {
            failure = QStringLiteral("неизвестная ошибка");
        }
        logLine(QStringLiteral("AI Error (попытка %1): Ошибка автоматического анализа снимка %2: ").arg(attempt).arg(id) +
                failure);
        // The pause grows with the attempt, 2 s after the first and 4 s after the second, and is
        // left out after the last.
        if (attempt < kAutoTagAttempts) {
            auto pause = services.delay->wait(std::chrono::seconds(attempt * 2));
            co_await std::move(pause);
        }
    }
    logLine(QStringLiteral("AI: Не удалось проанализировать снимок %1 после %2 попыток.").arg(id).arg(kAutoTagAttempts));
}

} // namespace tz::photos
