#pragma once

// A shown window over a practice database in a temporary folder, with the photo views' services
// and the views other screens embed installed, and real picture files in the media folder.

#include "repofixture.h"
#include "uitest.h"

#include "ai/apikeystore.h"
#include "app/serviceregistry.h"
#include "app/ui/messagebar.h"
#include "database/schedulerepository.h"
#include "memorysecurestore.h"
#include "photos/ui/photoadding.h"
#include "photos/ui/photoservices.h"
#include "photos/ui/photosparts.h"
#include "security/securestore.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>

namespace tz::test {

// Files under picture names that no photo page could show: an import refuses them.
inline QList<std::pair<QString, QByteArray>> nonPictures() {
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(QColor(200, 170, 120));
    picture.save(&buffer, "JPG");
    return {{QStringLiteral("empty.jpg"), QByteArray()},
            {QStringLiteral("notes.jpg"), QByteArray("Это текст, а не снимок.\n")},
            // The JPEG header, then its data overwritten.
            {QStringLiteral("broken.jpg"), jpeg.left(20) + QByteArray(2000, 'x')},
            {QStringLiteral("scan.pdf"), QByteArray("%PDF-1.4\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n")}};
}

// A small real picture in that format ("PNG", "JPG"), for an import to take.
inline QByteArray pictureBytes(const char *format = "PNG") {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImage picture(48, 32, QImage::Format_RGB32);
    picture.fill(QColor(90, 140, 200));
    picture.save(&buffer, format);
    return bytes;
}

class ViewFixture {
public:
    ViewFixture() {
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settings.filePath(QStringLiteral("settings")));
        QDir().mkpath(media());
        // A tray photograph wider than high.
        QImage picture(64, 40, QImage::Format_RGB32);
        picture.fill(QColor(200, 170, 120));
        picture.save(media() + QStringLiteral("/p.jpg"), "JPG");
        store = std::make_shared<test::MemorySecureStore>();
        registry.provide<security::SecureStore>([store = store](app::ServiceRegistry &) { return store; });

        auto handle = repo.db;
        registry.provide<photos::PhotoServices>([handle, store = store](app::ServiceRegistry &) {
            auto s = std::make_shared<photos::PhotoServices>();
            s->sessions = app::Provided<db::SessionRepository>::of(db::SessionRepository(handle));
            s->profiles = app::Provided<db::ProfileRepository>::of(db::ProfileRepository(handle));
            s->apiKey = [handle, store] { return ai::AiApiKeyStore::read(db::ProfileRepository(handle), store); };
            return s;
        });
        registry.provide<db::ClientRepository>(
            [handle](app::ServiceRegistry &) { return std::make_shared<db::ClientRepository>(handle); });
        photos::installPhotoViews(registry);
    }

    // The session, schedule and profile repositories on the fixture's database.
    void provideRepositories() {
        auto handle = repo.db;
        registry.provide<db::SessionRepository>(
            [handle](app::ServiceRegistry &) { return std::make_shared<db::SessionRepository>(handle); });
        registry.provide<db::ScheduleRepository>(
            [handle](app::ServiceRegistry &) { return std::make_shared<db::ScheduleRepository>(handle); });
        registry.provide<db::ProfileRepository>(
            [handle](app::ServiceRegistry &) { return std::make_shared<db::ProfileRepository>(handle); });
    }

    QString media() const { return home.documents() + QStringLiteral("/TiderestZizoz/media"); }
    // What the photos part gives a view, from the fixture's registry.
    photos::PhotoViewServices photoViews() { return photos::photoViewServices(registry); }
    db::SessionRepository sessions() const { return db::SessionRepository(repo.db); }
    db::ImageItem image(qint64 id) { return repo.row<db::ImageItem>(id); }
    std::optional<app::MessageBarRecord> lastBar() const { return shown.root.messageBars()->last(); }
    app::Navigator *nav() const { return shown.nav(); }
    // Pushes a page and lets it start.
    template <class Page>
    Page *push(Page *page) {
        collect(nav()->push(page));
        settle();
        return page;
    }
    // Makes every write to the images table fail.
    void failImageWrites() {
        repo.sql(QStringLiteral("CREATE TRIGGER no_image_writes BEFORE UPDATE ON images BEGIN "
                                "SELECT RAISE(ABORT, 'запись запрещена'); END;"));
    }

private:
    QTemporaryDir m_settings;

public:
    TempHome home;
    RepoFixture repo;
    app::ServiceRegistry registry;
    ShownRoot shown;
    std::shared_ptr<test::MemorySecureStore> store;
};

} // namespace tz::test
