#pragma once

#include "app/repositories.h"
#include "app/ui/icons.h"
#include "app/ui/shellhooks.h"
#include "shell/ui/profiledialog.h"

#include <QAbstractButton>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace tz::app {
class ServiceRegistry;
}
namespace tz::db {
class ProfileRepository;
}

namespace tz::shell {

// What the settings page needs of the shared services; installSettingsParts registers it in the
// registry.
struct SettingsServices {
    // Locks the application (LockService::lock).
    std::function<void()> lock;
    // The profile repository of the database that is open at the moment of the call.
    app::Provided<db::ProfileRepository> profiles;
    // Whether cloud sync is switched on, and a subscription to every change of the sync service
    // that ends with context.
    std::function<bool()> syncEnabled;
    std::function<void(QObject *context, std::function<void()> onChange)> subscribeSync;
    // What the profile dialog works with.
    ProfileDialogServices profileDialog;
    // The screens behind the tiles that other parts provide.
    app::Hooks<app::SettingsHooks> hooks;
};

// One tile of the settings page: an icon box, the title (with an optional green badge), the
// subtitle and a chevron. A destructive tile is drawn in red.
class SettingsTile : public QAbstractButton {
    Q_OBJECT
public:
    SettingsTile(app::Icon icon, const QString &title, const QString &subtitle, std::optional<QString> badge = {},
                 bool destructive = false, QWidget *parent = nullptr);

    app::Icon icon() const { return m_icon; }
    QString title() const { return m_title; }
    QString subtitle() const { return m_subtitle; }
    std::optional<QString> badge() const { return m_badge; }
    void setBadge(std::optional<QString> badge);
    bool isDestructive() const { return m_destructive; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    app::Icon m_icon;
    QString m_title;
    QString m_subtitle;
    std::optional<QString> m_badge;
    bool m_destructive;
    bool m_hover = false;
};

SettingsTile *buildSettingsTile(app::Icon icon, std::function<void()> action, const QString &subtitle,
                                const QString &title, std::optional<QString> badge = {}, bool destructive = false);
// The caption in upper case above the tiles, one below the other.
QWidget *buildSettingsSection(const QList<SettingsTile *> &tiles, const QString &caption);

inline const QString kSyncActiveBadge = QStringLiteral("АКТИВНО");

// The page of the fourth tab: four sections of tiles that open the profile dialog, the help
// pages, the archive, the working hours, cloud sync and backups, or lock the application.
class SettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit SettingsPage(SettingsServices services, QWidget *parent = nullptr);

    QList<SettingsTile *> tiles() const { return m_tiles; }
    SettingsTile *tile(const QString &title) const;

private:
    void updateSyncBadge();
    void openProfile(const QString &section);

    SettingsServices m_services;
    QList<SettingsTile *> m_tiles;
    SettingsTile *m_syncTile = nullptr;
};

} // namespace tz::shell
