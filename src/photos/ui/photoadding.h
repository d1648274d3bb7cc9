#pragma once

#include "app/repositories.h"
#include "photos/camerabackend.h"
#include "database/profilerepository.h"
#include "database/sessionrepository.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace tz {
class Delay;
class FileSystem;
} // namespace tz

namespace tz::photos {

// The services of the photo operations; the repositories are taken again when a row is written,
// since a reload may have replaced the database meanwhile.
struct PhotoServices {
    app::Provided<db::SessionRepository> sessions;
    app::Provided<db::ProfileRepository> profiles;
    // The AI key from the encrypted store; none when none is stored.
    std::function<QCoro::Task<std::optional<QString>>()> apiKey;
    // The waits between tagging attempts.
    std::shared_ptr<Delay> delay;
    std::shared_ptr<FileSystem> files;
    // The picture picker (pickTrayImage unless replaced).
    std::function<QCoro::Task<std::optional<QString>>(QWidget *from)> pickImage;
    // What the capture screen runs on (CameraEnvironment::machine unless replaced).
    std::function<CameraEnvironment()> camera;
    // What an imported picture's file is named for.
    NowSource now = systemNow;
};

// What the photo operations use of the session page: the session, the page itself (its window
// for pages and message bars; whether it is still shown) and the services, asked again at every
// use (a missing one throws AppException).
struct SessionPhotoTarget {
    QPointer<QWidget> page;
    qint64 sessionId = 0;
    app::Provided<PhotoServices> services;
};

// What automatic tagging needs, when the profile asks for it.
struct AutoTagSettings {
    QString apiKey;
    QString model;
};

// Automatic analysis is wanted when the profile row exists, its is_auto_ai_enabled is exactly 1
// and a key is stored; none otherwise. A failure to read either reaches the caller.
QCoro::Task<std::optional<AutoTagSettings>> autoTagSettings(PhotoServices services);

// Asks for a picture file with the in-window file picker (app::pickFile); none when cancelled,
// when the lock closes it or when the page that asked goes away.
QCoro::Task<std::optional<QString>> pickTrayImage(QWidget *from);

// Copies a picked picture into the media folder as "gallery_<ms>.jpg", adds it to the session,
// starts automatic tagging when the profile asks for it and reports in a message bar.
QCoro::Task<void> importPhotoFromGallery(SessionPhotoTarget target);
// Opens the camera page ("snapshot", "Снимок поля") and adds the photograph it returns.
QCoro::Task<void> addPhotoFromCamera(SessionPhotoTarget target);
// Up to 3 analyses of the photograph, 2 s and 4 s apart, writing the tag list of the first that
// succeeds in place of the list it started from (tags added meanwhile stay); the result is dropped
// when the session page has gone meanwhile. The session repository is looked up in the target's
// services at every read and write, so a replaced database is written to; services give the waits.
// Never throws.
QCoro::Task<void> autoTagPhoto(SessionPhotoTarget target, PhotoServices services, qint64 imageId, QString storedPath,
                               QString apiKey, QString model);

// The messages of the operations.
inline const QString kGalleryImportedText = QStringLiteral("Снимок успешно загружен из галереи");
inline const QString kGalleryImportFailedText = QStringLiteral("Ошибка загрузки снимка: ");
inline const QString kCameraPhotoSavedText = QStringLiteral("Снимок успешно сохранен в ленту");
inline const QString kCameraPhotoFailedText = QStringLiteral("Ошибка сохранения снимка: ");

inline constexpr int kAutoTagAttempts = 3;

} // namespace tz::photos
