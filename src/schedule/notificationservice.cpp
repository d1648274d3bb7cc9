/*
 * Takes notification requests as coroutines that finish without suspending, keeps a record of them
 * in memory, and passes session reminders and the permission question on to a replaceable platform
 * object. rescheduleSessionReminders is the pass that feeds it: it reads the profile, then the
 * planned sessions, then the client of each session that has a start time, and lets
 * plannedSessionReminder decide whether a reminder is still due. The constructor and setPlatform
 * both leave a platform in place, which the other methods rely on.
 */
#include "schedule/notificationservice.h"

#include <QCoroFuture>

namespace tz::schedule {

QString NotificationService::briefPayload(qint64 sessionId) {
    return QStringLiteral("brief:") + QString::number(sessionId);
}

void NotificationPlatform::scheduleExact(qint64, const QDateTime &, const QString &) {}

bool NotificationPlatform::requestExactAlarmPermission() { return true; }

NotificationService::NotificationService(NowSource now, QObject *parent)
    : QObject(parent), m_platform(std::make_shared<NotificationPlatform>()), m_now(std::move(now)) {}

void NotificationService::setPlatform(std::shared_ptr<NotificationPlatform> platform) {
    // Null is replaced by a fresh default here, because the scheduling and permission calls
    // dereference m_platform without a check.
    m_platform = platform ? std::move(platform) : std::make_shared<NotificationPlatform>();
}

QCoro::Task<void> NotificationService::initializeNotifications() {
    m_initialized = true;
    co_return;
}

QCoro::Task<void> NotificationService::showNotification(QString text) {
    m_shown.append(text);
    co_return;
}

QCoro::Task<void> NotificationService::scheduleSessionReminder(qint64 sessionId, QDateTime time, QString text) {
    // The platform goes first: if it throws, the reminder is not recorded and the exception
    // reaches whoever awaits the task.
    m_platform->scheduleExact(sessionId, time, text);
    m_reminders.insert(sessionId, SessionReminder{sessionId, time, text});
    logLine(lcSchedule, QStringLiteral("Reminder for session ") + QString::number(sessionId) + QStringLiteral(" at ") +
            isoText(time));
    co_return;
}

QCoro::Task<void> NotificationService::cancelSessionReminder(qint64 sessionId) {
    m_reminders.remove(sessionId);
    co_return;
}

QCoro::Task<bool> NotificationService::requestExactAlarmPermission() {
    co_return m_platform->requestExactAlarmPermission();
}

QCoro::Task<std::optional<QString>> NotificationService::getLaunchPayload() { co_return std::nullopt; }

void NotificationService::clearRecords() {
    // Only the records go; the initialized flag and the platform stay as they are.
    m_reminders.clear();
    m_shown.clear();
}

QCoro::Task<void> checkLaunchNotification(std::function<void(const std::optional<QString> &)> route,
                                          NotificationService *service) {
    auto reading = service->getLaunchPayload();
    const std::optional<QString> payload = co_await reading;
    route(payload);
}

// Each co_await stands in a statement of its own: the awaited task is named first, so no temporary
// of a larger expression has to live across the suspension.
QCoro::Task<void> rescheduleSessionReminders(db::SessionRepository sessions, db::ClientRepository clients,
                                             db::ProfileRepository profiles, NotificationService *service) {
    // The repositories are held by value in the coroutine's frame, so they last across every
    // suspension. service is a plain pointer and must outlive the whole pass.
    QFuture<std::optional<db::TherapistProfileData>> profileRead = profiles.getProfile();
    const std::optional<db::TherapistProfileData> profile = co_await profileRead;
    if (!profile)
        co_return;
    const qint64 minutes = profile->notificationMinutesBefore;
    QFuture<QList<db::Session>> plannedRead = sessions.getPlannedSessions();
    const QList<db::Session> planned = co_await plannedRead;
    for (const db::Session &session : planned) {
        // Tested before the client is read, which saves a database request for a session that can
        // have no reminder.
        if (!session.startTime || session.startTime->isEmpty())
            continue;
        QFuture<std::optional<db::Client>> clientRead = clients.getClient(session.clientId);
        const std::optional<db::Client> client = co_await clientRead;
        if (!client)
            continue;
        // The clock is asked anew for each session, since the awaited reads before it take time
        // and a reminder may fall due meanwhile.
        const std::optional<SessionReminder> reminder =
            plannedSessionReminder(session, *client, minutes, service->now());
        if (!reminder)
            continue;
        auto scheduling = service->scheduleSessionReminder(reminder->sessionId, reminder->time, reminder->text);
        co_await scheduling;
    }
}

} // namespace tz::schedule
