#pragma once

#include "schedule/reminders.h"

#include "core/clock.h"
#include "database/clientrepository.h"
#include "database/profilerepository.h"
#include "database/sessionrepository.h"

#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace tz::schedule {

// What the platform itself does with a reminder. The desktop has nothing to hand it to: the
// default accepts everything. A platform that refuses exact alarms throws PlatformException
// with the code "exact_alarms_not_permitted".
class NotificationPlatform {
public:
    virtual ~NotificationPlatform() = default;
    virtual void scheduleExact(qint64 sessionId, const QDateTime &time, const QString &text);
    virtual bool requestExactAlarmPermission();
};

// The one way to the platform's notifications; the program makes one (its schedule install) and
// hands it to whoever posts or listens. This desktop has no notification facility: every
// operation completes at once without delivering anything, the permission counts as granted,
// there is no launch payload and notificationTaps never fires. The service keeps what it was
// asked for (the reminder of each session replaces the previous one), so that callers can be
// checked.
class NotificationService : public QObject {
    Q_OBJECT
public:
    // The payload form that opens the session brief: "brief:" + session id.
    static QString briefPayload(qint64 sessionId);

    // now: what the reminder pass counts the future from.
    explicit NotificationService(NowSource now = systemNow, QObject *parent = nullptr);
    QDateTime now() const { return m_now(); }

    QCoro::Task<void> initializeNotifications();
    QCoro::Task<void> showNotification(QString text);
    QCoro::Task<void> scheduleSessionReminder(qint64 sessionId, QDateTime time, QString text);
    QCoro::Task<void> cancelSessionReminder(qint64 sessionId);
    QCoro::Task<bool> requestExactAlarmPermission();
    QCoro::Task<std::optional<QString>> getLaunchPayload();

    bool isInitialized() const { return m_initialized; }
    // What has been asked for so far.
    QMap<qint64, SessionReminder> scheduledReminders() const { return m_reminders; }
    QStringList shownNotifications() const { return m_shown; }
    void clearRecords();
    // null: back to the desktop's own.
    void setPlatform(std::shared_ptr<NotificationPlatform> platform);

signals:
    // The payload of a tapped notification (null: none).
    void notificationTaps(const QString &payload);

private:
    bool m_initialized = false;
    QMap<qint64, SessionReminder> m_reminders;
    QStringList m_shown;
    std::shared_ptr<NotificationPlatform> m_platform;
    NowSource m_now;
};

// Hands the payload of the notification that launched the program (none here) to route.
QCoro::Task<void> checkLaunchNotification(std::function<void(const std::optional<QString> &)> route,
                                          NotificationService *service);

// Schedules the reminder of every live planned session with a start time and a live client
// whose reminder time lies in the future; nothing without a profile row. Cancels nothing. A
// failing read or an unreadable date ends the pass there (the error reaches the caller).
QCoro::Task<void> rescheduleSessionReminders(db::SessionRepository sessions, db::ClientRepository clients,
                                             db::ProfileRepository profiles, NotificationService *service);

} // namespace tz::schedule
