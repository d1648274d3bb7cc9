#pragma once

#include "database/resultrecords.h"
#include "sessions/ui/sessionservices.h"
#include "sessions/todayplan.h"

#include <QPointer>
#include <QWidget>
#include <optional>

class QTimer;
class QVBoxLayout;

namespace tz::db {
class WatchHookup;
}

namespace tz::sessions {

// The strip above every tab page: what is due now today (prepare, running, to close), the day's
// summary, the next session, or that there is nothing today. Reads the agenda and writes nothing;
// the pages and sheets it opens do. Drawn again at every delivery and at every turn of the minute,
// with the clock read afresh; after midnight it follows the new day.
class TodayPanel : public QWidget {
    Q_OBJECT
public:
    explicit TodayPanel(SessionServices services, QWidget *parent = nullptr);

    const TodayPlan &plan() const { return m_plan; }
    bool isDaySummaryDismissed() const { return m_summaryDismissed; }
    // Draws again with the clock as it is now.
    void buildTodayPanel();
    void dismissDaySummary();
    void showTodaySheet();

private:
    void startAgenda();
    void scheduleTick();
    QWidget *buildSmartSessionCard(const db::SessionWithClient &entry, SmartButtonState state);
    QWidget *buildDaySummary();
    QWidget *buildNextSessionLine(const db::SessionWithClient &entry);
    QWidget *buildNoSessionsToday();
    void openEntry(const db::SessionWithClient &entry);
    void showCompletion(const db::SessionWithClient &entry);

    SessionServices m_services;
    QVBoxLayout *m_layout = nullptr;
    QPointer<QWidget> m_content;
    db::WatchHookup *m_hookup = nullptr;
    std::optional<QList<db::SessionWithClient>> m_agenda;
    QString m_agendaDay;
    bool m_summaryDismissed = false;
    TodayPlan m_plan;
    QTimer *m_tick = nullptr;
};

// The today sheet's list: one tile per entry, a tap closes the sheet and opens the entry.
QWidget *buildTodaySheet(const SessionServices &services, const QList<db::SessionWithClient> &entries,
                         int windowHeight);

} // namespace tz::sessions
