#pragma once

#include "core/clock.h"
#include "database/clientrepository.h"
#include "database/codevalues.h"
#include "database/schedulerepository.h"
#include "database/sessionrepository.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace tz::schedule {

// What the booking form holds when its main button is pressed.
struct BookingForm {
    QString eventType = db::EventType::client;
    std::optional<qint64> clientId{};       // the client of a client session
    std::optional<qint64> linkedClientId{}; // the client linked to a supervision
    QString date;                           // YYYY-MM-DD
    QString time;                           // HH:MM
    int durationMinutes = 50;
    QString costText;
    QString titleText;
};

enum class ConflictAction { Cancel, Move, Replace };
struct ConflictAnswer {
    ConflictAction action = ConflictAction::Cancel;
    QString slot; // with Move
};

// The form the save works on: the dialog, or a fake in tests. Held by the save for its whole run,
// so a host outlives the dialog it stands for and says so through isShown.
class BookingHost {
public:
    virtual ~BookingHost() = default;
    virtual bool isShown() const = 0;
    virtual BookingForm form() const = 0;
    virtual void setSaving(bool saving) = 0;
    virtual void setError(const std::optional<QString> &text) = 0;
    virtual void setTime(const QString &time) = 0;
    // None: closed without an answer.
    virtual QCoro::Task<std::optional<bool>> confirmPastBooking() = 0;
    // kept: the held sessions in the way, which a replace leaves in place ("10:30 - 11:20 Анна").
    virtual QCoro::Task<std::optional<ConflictAnswer>> showSlotConflictDialog(QString start, QString end,
                                                                              QStringList freeSlots,
                                                                              QStringList kept) = 0;
    // Closes the form after a save; cancelled > 0 asks for the warning bar.
    virtual void closeSaved(int cancelled) = 0;
    // Starts the save again (after a move to a free slot) without waiting for it.
    virtual void restartSave() = 0;
};

// The end of a booking; times past midnight wrap to the early hours. "11:00" for a start that
// is not two parts; a part that is not a number counts as 10 hours or 0 minutes.
QString bookingEndTime(const QString &start, int durationMinutes);
// Before the moment now; throws tz::Error on a time of that day that is not HH:MM.
bool isBookingInPast(const QString &date, const QString &time, const QDateTime &now);
// A held session as the conflict question names it: its times and its client (or title).
QString keptSessionName(const db::Session &session, const std::optional<db::Client> &client);
// The conflict question's note on the held sessions a replace leaves in place; empty for none.
QString keptSessionsText(const QStringList &kept);

struct BookingRepositories {
    db::ScheduleRepository schedule;
    db::SessionRepository sessions;
    db::ClientRepository clients;
};

// now: what "in the past" and the free slots of a conflict count from.
QCoro::Task<void> saveBooking(std::shared_ptr<BookingHost> host, BookingRepositories repos, NowSource now);

} // namespace tz::schedule
