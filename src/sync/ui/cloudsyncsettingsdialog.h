#pragma once

#include "app/repositories.h"
#include "app/ui/shellhooks.h"

#include <QCoroTask>
#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>
#include <memory>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tz::app {
class FormTextField;
class SecretField;
class Spinner;
class ToggleSwitch;
} // namespace tz::app

class QScrollArea;

namespace tz::sync {

class SyncService;

// A quick-connect choice: the chip's label, its emoji and the address it puts into the field.
struct SyncPreset {
    QString name;
    QString icon;
    QString url;
};
const QList<SyncPreset> &syncPresets();

// The colour of a line of the sync log: failures red, the run's markers yellow, the rest grey.
QColor syncLogLineColor(const QString &line);

// The dialog "Синхронизация": the WebDAV connection, the device name and the two switches of the
// sync service, saved (and synchronised at once when sync is on) by its one button while the
// service's log is shown. Reaches the backups screen and the archive of deleted clients.
class CloudSyncSettingsDialog : public QWidget {
    Q_OBJECT
public:
    // hooks: where the backups and the archive open.
    CloudSyncSettingsDialog(std::shared_ptr<SyncService> sync, app::Hooks<app::SettingsHooks> hooks,
                            QWidget *parent = nullptr);

    QPushButton *saveButton() const { return m_save; }
    QList<QPushButton *> presetChips() const { return m_chips; }
    // The preset whose chip is shown selected, or -1.
    int selectedPreset() const;
    // The log lines as shown, newest first; empty while the log section is hidden.
    QList<QLabel *> logLabels() const;

    QCoro::Task<void> saveAndSync();
    void choosePreset(int index);

private:
    QCoro::Task<void> loadSyncFields();
    QWidget *buildCloudSyncForm();
    QWidget *buildPresetChips();
    QWidget *buildSyncSwitches();
    QWidget *buildSyncLogPanel();
    QWidget *buildSaveAndSyncButton();
    QWidget *buildBackupAndTrashButtons();
    void refreshChips();
    void refreshFromService();

    std::shared_ptr<SyncService> m_sync;
    app::Hooks<app::SettingsHooks> m_hooks;
    app::FormTextField *m_deviceName = nullptr;
    app::FormTextField *m_url = nullptr;
    app::FormTextField *m_login = nullptr;
    app::SecretField *m_password = nullptr;
    app::ToggleSwitch *m_syncEnabled = nullptr;
    app::ToggleSwitch *m_dataSaver = nullptr;
    QList<QPushButton *> m_chips;
    QWidget *m_logSection = nullptr;
    QWidget *m_logLines = nullptr;
    QVBoxLayout *m_logLayout = nullptr;
    QScrollArea *m_logScroll = nullptr;
    // The log shows its newest line (at its top) unless the user scrolled away from it.
    bool m_logFollows = true;
    int m_logFromEnd = 0; // where the reader left it, counted from the log's oldest end
    QPushButton *m_save = nullptr;
    app::Spinner *m_ring = nullptr;
    bool m_saving = false;
    bool m_loaded = false;
};

} // namespace tz::sync
