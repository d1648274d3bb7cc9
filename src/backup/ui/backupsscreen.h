#pragma once

#include "backup/backuplist.h"
#include "backup/backupsservices.h"

#include <QCoroTask>
#include <QWidget>

#include <memory>

class QVBoxLayout;

namespace tz::backup {

// "Машина времени": the local copies grouped by day, restore, delete, restore points and the
// rescue centre (export to Downloads, import from there).
class BackupsScreen : public QWidget {
    Q_OBJECT
public:
    explicit BackupsScreen(BackupsServices services, QWidget *parent = nullptr);

    bool isLoading() const { return m_loading; }
    const QList<BackupDay> &backupGroups() const { return m_groups; }

    QCoro::Task<void> loadBackups();
    QCoro::Task<void> deleteBackupFromList(QString file);
    QCoro::Task<void> confirmBackupDeletion(QString file);
    QCoro::Task<void> confirmRestore(QString file);
    QCoro::Task<void> restoreBackup(QString file);
    QCoro::Task<void> createRestorePoint();
    QCoro::Task<void> showRescueCentre();
    QCoro::Task<void> exportRescueBackup();
    QCoro::Task<void> importFromDownloads();

signals:
    void loaded();

private:
    void rebuild();
    QWidget *buildBackupTile(const BackupFile &file);

    BackupsServices m_services;
    bool m_loading = true;
    QList<BackupDay> m_groups;
    QVBoxLayout *m_body = nullptr;
    QWidget *m_content = nullptr;
};

// A tile that can be dragged from the end towards the start over a red field; a drag past the
// threshold asks deleteRequested, and the tile slides back until the answer comes.
class BackupTile : public QWidget {
    Q_OBJECT
public:
    explicit BackupTile(const BackupFile &file, QWidget *parent = nullptr);
    QString path() const { return m_path; }
    QString title() const { return m_title; }
    int offset() const { return m_offset; }
    void resetSwipe();

signals:
    void deleteRequested(const QString &path);
    void restoreRequested(const QString &path);

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void paintEvent(QPaintEvent *e) override;

private:
    void place();
    QString m_path;
    QString m_title;
    QWidget *m_card = nullptr;
    int m_offset = 0;
    int m_pressX = -1;
};

} // namespace tz::backup
