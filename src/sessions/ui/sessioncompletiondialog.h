#pragma once

#include "app/ui/card.h"
#include "app/ui/navigator.h"
#include "database/resultrecords.h"
#include "sessions/ui/sessionservices.h"

#include <QCoroTask>
#include <QStringList>

class QBoxLayout;
class QLabel;
class QPushButton;

namespace tz::app {
class Spinner;
}

namespace tz::sessions {

// How the completion sheet asks for picture files: the chosen paths in their order, empty when
// cancelled. Tests provide their own.
class SessionPhotoPicker {
public:
    virtual ~SessionPhotoPicker() = default;
    virtual QCoro::Task<QStringList> pickPhotos(QWidget *from) = 0;
};

// The in-window file picker, several files at once.
class DialogPhotoPicker : public SessionPhotoPicker {
public:
    QCoro::Task<QStringList> pickPhotos(QWidget *from) override;
};

// The sheet that closes a session that has just ended: its cost, its photographs and the status
// (held, missed, moved). Closes with true after a status was written or the session page opened
// by "ПЕРЕНОС" came back with true; with no value otherwise.
class SessionCompletionDialog : public app::Card {
    Q_OBJECT
public:
    SessionCompletionDialog(SessionServices services, db::SessionWithClient entry, QWidget *parent = nullptr);

    qint64 cost() const { return m_cost; }
    int photoCount() const { return m_photoCount; }
    bool isImporting() const { return m_importing; }
    QList<QPushButton *> statusButtons() const { return m_statusButtons; }

    QCoro::Task<void> loadSessionPhotoCount();
    QCoro::Task<void> editSessionCost();
    QCoro::Task<void> importSessionPhotos();
    QCoro::Task<void> finishSessionWithStatus(QString status);
    QCoro::Task<void> rescheduleFromCompletion();
    // The session and its client as stored now, with the photo count.
    QCoro::Task<void> readSessionAgain();

protected:
    void showEvent(QShowEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPushButton *buildCompletionButton(const QColor &color, const QString &label, bool primary = false);
    void layOutButtons();
    void refresh();
    void run(QCoro::Task<void> &&task, const QString &what);

    SessionServices m_services;
    db::SessionWithClient m_entry;
    qint64 m_cost = 0;
    // The stored cost the sheet last read.
    qint64 m_storedCost = 0;
    int m_photoCount = 0;
    bool m_importing = false;

    QLabel *m_name = nullptr;
    QLabel *m_when = nullptr;
    QPushButton *m_costChip = nullptr;
    app::TapCard *m_photoRow = nullptr;
    QLabel *m_photoIcon = nullptr;
    QLabel *m_photoText = nullptr;
    QLabel *m_addIcon = nullptr;
    app::Spinner *m_spinner = nullptr;
    QBoxLayout *m_buttonBox = nullptr;
    QList<QPushButton *> m_statusButtons;
    QList<bool> m_primary;
    QPushButton *m_later = nullptr;
    QPointer<QWidget> m_watchedWindow;
};

// Shows the sheet for the entry over the window of from; completes with the sheet's result.
QCoro::Task<app::RouteResult> showCompletionSheet(const QWidget *from, SessionServices services,
                                                  db::SessionWithClient entry);

inline const QString kSessionFinishedText = QStringLiteral("Сеанс завершен");
inline const QString kStatusUpdatedText = QStringLiteral("Статус обновлен");

} // namespace tz::sessions
