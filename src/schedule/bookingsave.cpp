/*
 * Saves a booking from the form as a coroutine and builds the texts that describe past or held
 * sessions on the way. The form is checked first, then a past start is confirmed, then the time
 * range is read for overlaps, and the user settles a conflict before anything is written. Each
 * wait can outlast the dialog, so the host is asked whether it is still shown before the save goes
 * on. Once the saving state is on, an exit with the form still shown either turns it off or closes
 * the form.
 */
#include "schedule/bookingsave.h"

#include "core/money.h"
#include "database/codevalues.h"
#include "database/sessionrules.h"
#include "schedule/freeslots.h"

#include "core/errors.h"
#include "core/logging.h"
#include "core/timeofday.h"

#include <QCoroFuture>

namespace tz::schedule {

QString bookingEndTime(const QString &start, int durationMinutes) {
    // A start of 23:30 with 50 minutes gives 00:20, so the end can be earlier on the clock than
    // the start.
    return addMinutesToTime(start, durationMinutes, TimeFallback{.hour = 10, .end = QStringLiteral("11:00")});
}

bool isBookingInPast(const QString &date, const QString &time, const QDateTime &now) {
    // Date keys are year first and zero-padded, so comparing them as text orders them by day.
    const QString today = formatDateKey(now.date());
    if (date < today)
        return true;
    if (date > today)
        return false;
    const int minutes = parseTimeOfDay(time);
    const QDateTime at(now.date(), QTime(minutes / 60, minutes % 60));
    // The start is taken at second zero: at 14:00:20 a booking for 14:00 already counts as past.
    return at < now;
}

// The first name that applies wins: a non-empty title, the unidentified label, the client, then
// the name archived in the session. A missing time leaves its place blank instead of failing.
QString keptSessionName(const db::Session &session, const std::optional<db::Client> &client) {
    QString name;
    if (session.title && !session.title->isEmpty())
        name = *session.title;
    else if (isUnidentifiedSession(session, client))
        name = QStringLiteral("неопознанный сеанс");
    else if (client)
        name = client->isSystem ? QStringLiteral("проф. событие") : client->fullName;
    else
        name = session.archivedClientName.value_or(QStringLiteral("клиент удален"));
    return session.startTime.value_or(QString()) + QStringLiteral(" - ") + session.endTime.value_or(QString()) +
           QStringLiteral(" (") + name + QLatin1Char(')');
}

// Russian needs a separate singular and plural sentence, hence the two branches. Entries are
// inserted as they come, so they should already be readable names.
QString keptSessionsText(const QStringList &kept) {
    if (kept.isEmpty())
        return {};
    if (kept.size() == 1)
        return QStringLiteral("Проведенный сеанс ") + kept.first() +
               QStringLiteral(" не будет отменен: заменяются только незавершенные записи.");
    return QStringLiteral("Проведенные сеансы ") + kept.join(QStringLiteral(", ")) +
           QStringLiteral(" не будут отменены: заменяются только незавершенные записи.");
}

QCoro::Task<void> saveBooking(std::shared_ptr<BookingHost> host, BookingRepositories repos, NowSource now) {
    // The form is read once, so edits made during a later wait don't reach this save.
    const BookingForm form = host->form();
    const bool isClient = form.eventType == db::EventType::client;
    if (isClient && !form.clientId) {
        host->setError(QStringLiteral("Выберите клиента"));
        co_return;
    }
    const std::optional<qint64> cost = parseMoney(form.costText);
    if (!cost) {
        host->setError(moneyInputError());
        co_return;
    }
    bool completed = false;
    try {
        completed = isBookingInPast(form.date, form.time, now());
    } catch (const std::exception &e) {
        // The saving state is not on yet, so the early exits up to here have nothing to undo.
        host->setError(QStringLiteral("Ошибка сохранения: ") + errorText(e));
        co_return;
    }
    if (completed) {
        auto ask = host->confirmPastBooking();
        const std::optional<bool> yes = co_await ask;
        // Closing the question counts the same as answering no.
        if (!yes || !*yes)
            co_return;
    }
    if (!host->isShown())
        co_return;
    host->setSaving(true);
    host->setError(std::nullopt);

    // One end value serves both the overlap search and the stored record, so the range checked is
    // the range saved.
    const QString end = bookingEndTime(form.time, form.durationMinutes);
    // A confirmed past booking is stored as already held, so a later conflict over its time will
    // list it as kept.
    const QString status = completed ? db::SessionStatus::completed : db::SessionStatus::planned;
    // The fallback of 0 is never written: a client session without a client was turned away above,
    // and other events use the record below.
    const db::ClientSessionFields clientSession{.clientId = form.clientId.value_or(0),
                                                .durationMinutes = form.durationMinutes,
                                                .endTime = end,
                                                .sessionCost = *cost,
                                                .sessionDate = form.date,
                                                .startTime = form.time,
                                                .status = status};
    const QString title = form.titleText.trimmed();
    // The linked client is dropped unless the type is supervision, even if the form still holds
    // one. A title of only spaces is stored as none.
    const db::ProfessionalEventFields event{
        .durationMinutes = form.durationMinutes,
        .endTime = end,
        .eventType = form.eventType,
        .linkedClientId = form.eventType == db::EventType::supervision ? form.linkedClientId : std::nullopt,
        .sessionCost = *cost,
        .sessionDate = form.date,
        .startTime = form.time,
        .status = status,
        .title = title.isEmpty() ? std::nullopt : std::optional(title)};

    try {
        auto overlapRead = repos.schedule.findOverlappingSessions(form.date, form.time, end);
        const QList<db::Session> overlapping = co_await overlapRead;
        if (!host->isShown())
            co_return;
        int cancelled = 0;
        if (!overlapping.isEmpty()) {
            // The clock is read again because the confirmation may have stayed open for a while,
            // and today's slots start from the present.
            auto slotRead = findFreeSlots(repos.schedule, form.date, form.durationMinutes, now());
            const QStringList freeSlots = co_await slotRead;
            // A held session stays in the finances and the history: a replace never cancels it.
            QStringList kept;
            for (const db::Session &s : overlapping) {
                if (s.status != db::SessionStatus::completed)
                    continue;
                auto clientRead = repos.clients.getClient(s.clientId);
                const std::optional<db::Client> client = co_await clientRead;
                kept << keptSessionName(s, client);
            }
            if (!host->isShown())
                co_return;
            auto conflict = host->showSlotConflictDialog(form.time, end, freeSlots, kept);
            const std::optional<ConflictAnswer> answer = co_await conflict;
            // No answer, a cancel and a move without a slot all end alike: nothing is written and
            // the form becomes editable again.
            if (!answer || answer->action == ConflictAction::Cancel ||
                (answer->action == ConflictAction::Move && answer->slot.isEmpty())) {
                if (host->isShown())
                    host->setSaving(false);
                co_return;
            }
            if (answer->action == ConflictAction::Move) {
                if (host->isShown()) {
                    // The new run reads the form afresh, so the time has to be set before it
                    // starts. It repeats every check, including the overlap search for the chosen
                    // slot.
                    host->setTime(answer->slot);
                    host->setSaving(false);
                    host->restartSave();
                }
                co_return;
            }
            if (!host->isShown())
                co_return;
            // The cancellations and the insert are one write: both or neither.
            if (isClient) {
                auto write = repos.schedule.replaceWithClientSession(clientSession);
                cancelled = (co_await write).cancelled;
            } else {
                auto write = repos.schedule.replaceWithProfessionalEvent(event);
                cancelled = (co_await write).cancelled;
            }
        } else if (isClient) {
            auto write = repos.schedule.addClientSession(clientSession);
            co_await write;
        } else {
            auto write = repos.sessions.addProfessionalEvent(event);
            co_await write;
        }
        if (host->isShown())
            host->closeSaved(cancelled);
    } catch (const std::exception &e) {
        // Logged before the host is asked, so a failure leaves a trace even when the dialog is
        // already gone.
        logLine(lcSchedule, QStringLiteral("Booking save failed: ") + errorText(e));
        if (host->isShown()) {
            host->setError(QStringLiteral("Ошибка сохранения: ") + errorText(e));
            host->setSaving(false);
        }
    }
}

} // namespace tz::schedule
