#include "app/serviceregistry.h"
#include "app/shellhooks.h"
#include "app/theme.h"
#include "../app/uitest.h"
#include "database/clock.h"
#include "../database/repofixture.h"
#include "schedule/schedulecalendar.h"
#include "schedule/schedulescreen.h"
#include "schedule/schedulestate.h"
#include "schedule/scheduleservices.h"
#include "schedule/scheduleviews.h"
#include "testsupport.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMouseEvent>
#include <QtTest>

using namespace tz;
using namespace tz::schedule;

namespace {

QList<CalendarCell *> cells(QWidget *w) {
    QList<CalendarCell *> out;
    for (CalendarCell *c : w->findChildren<CalendarCell *>())
        if (c->isVisibleTo(w))
            out.append(c);
    std::sort(out.begin(), out.end(), [](auto *a, auto *b) { return a->date() < b->date(); });
    return out;
}

void click(QWidget *w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }

QAbstractButton *button(QWidget *w, const QString &text) {
    for (auto *b : w->findChildren<QAbstractButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

} // namespace

class ScheduleScreenTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void opensOnTheDayAndArrowsFollowTheMode();
    void weekStripCountsAndDaysOff();
    void weekCellSwitchesToTheDay();
    void tileOpensTheSessionAndMarksUnidentified();
    void monthGridAndTapOnADay();
    void cellLooks();

private:
    QString title() const { return m_screen->findChild<QLabel *>(QStringLiteral("periodTitle"))->text(); }
    std::unique_ptr<test::TempHome> m_home;
    std::unique_ptr<test::RepoFixture> m_fx;
    std::unique_ptr<app::ServiceRegistry> m_registry;
    std::unique_ptr<ScheduleScreen> m_screen;
    qint64 m_anna = 0;
    qint64 m_express = 0;
    QList<qint64> m_opened;
};

void ScheduleScreenTest::init() {
    m_home = std::make_unique<test::TempHome>();
    m_fx = std::make_unique<test::RepoFixture>();
    m_fx->setNow(QStringLiteral("2025-03-12T10:00:00.000")); // Wednesday
    m_registry = std::make_unique<app::ServiceRegistry>();
    auto handle = m_fx->db;
    m_registry->provideOnDatabase<db::PracticeDatabase>([handle](app::ServiceRegistry &) { return handle; });
    installScheduleServices(*m_registry);
    m_opened.clear();
    m_registry->entries<ui::ShellHooks>().openSessionWorkspace = [this](QWidget *, qint64 id) { m_opened.append(id); };
    m_anna = m_fx->client(QStringLiteral("Анна"));
    m_express = m_fx->client(QStringLiteral("[ЭКСПРЕСС-ЗАПИСЬ]"), QStringLiteral("IN_PROGRESS"), true);
}

void ScheduleScreenTest::cleanup() {
    m_screen.reset();
    test::settle();
    m_registry.reset();
    m_fx.reset();
    m_home.reset();
}

void ScheduleScreenTest::opensOnTheDayAndArrowsFollowTheMode() {
    auto state = m_registry->get<ScheduleState>();
    state->setSelectedDate(QDateTime(QDate(2025, 12, 31), QTime(9, 30)));
    m_screen = std::make_unique<ScheduleScreen>();
    QCOMPARE(m_screen->viewMode(), kModeDay);
    QCOMPARE(title(), QStringLiteral("31.12.2025"));
    click(m_screen->findChild<QWidget *>(QStringLiteral("nextPeriod")));
    QCOMPARE(title(), QStringLiteral("01.01.2026"));
    QCOMPARE(state->selectedDate().time(), QTime(9, 30));

    click(button(m_screen.get(), kModeWeek));
    QCOMPARE(m_screen->viewMode(), kModeWeek);
    click(m_screen->findChild<QWidget *>(QStringLiteral("previousPeriod")));
    QCOMPARE(state->selectedDate().date(), QDate(2025, 12, 25));

    state->setSelectedDate(QDateTime(QDate(2025, 1, 31), QTime(0, 0)));
    click(button(m_screen.get(), kModeMonth));
    click(m_screen->findChild<QWidget *>(QStringLiteral("nextPeriod")));
    QCOMPARE(title(), QStringLiteral("Март 2025"));

    // The mode does not survive the page; the date does.
    m_screen = std::make_unique<ScheduleScreen>();
    QCOMPARE(m_screen->viewMode(), kModeDay);
    QCOMPARE(title(), QStringLiteral("02.03.2025"));
}

void ScheduleScreenTest::weekStripCountsAndDaysOff() {
    for (const char *day : {"2025-03-10", "2025-03-10", "2025-03-10", "2025-03-15"})
        m_fx->session(m_anna, {.date = QString::fromLatin1(day), .status = QStringLiteral("PLANNED"),
                               .start = QStringLiteral("10:00"), .end = QStringLiteral("10:50")});
    m_fx->session(m_anna, {.date = QStringLiteral("2025-03-10"), .status = QStringLiteral("CANCELED")});
    m_fx->session(m_anna, {.date = QStringLiteral("2025-03-17"), .status = QStringLiteral("PLANNED")}); // next week
    m_fx->sql(QStringLiteral("INSERT INTO schedule_exceptions (date, is_blocked, updated_at) VALUES "
                             "('2025-03-11', 1, 'x'), ('2025-03-15', 0, 'x')"));
    m_registry->get<ScheduleState>()->setSelectedDate(QDateTime(QDate(2025, 3, 9), QTime(8, 0))); // Sunday
    m_screen = std::make_unique<ScheduleScreen>();
    m_screen->setViewMode(kModeWeek);
    QVERIFY(test::waitUntil([&] {
        const auto c = cells(m_screen->body());
        return c.size() == 7 && c[0]->count() == 0;
    })); // selected Sunday 9 March: the week of 3 to 9 March, no sessions
    QCOMPARE(cells(m_screen->body()).first()->date(), QDate(2025, 3, 3));
    QCOMPARE(cells(m_screen->body()).last()->look().fill, ui::withAlpha(ui::Colors::accent, 0.2));

    m_registry->get<ScheduleState>()->setSelectedDate(QDateTime(QDate(2025, 3, 12), QTime(8, 0)));
    QVERIFY(test::waitUntil([&] {
        const auto c = cells(m_screen->body());
        return c.size() == 7 && c[0]->count() == 3 && c[5]->count() == 1;
    }));
    const auto c = cells(m_screen->body());
    QCOMPARE(c[0]->date(), QDate(2025, 3, 10));
    QCOMPARE(c[6]->count(), 0);
    const QColor dim = ui::withAlpha(ui::Colors::text, 0.24);
    QCOMPARE(c[1]->look().numberText, dim);            // blocked Tuesday
    QCOMPARE(c[5]->look().numberText, ui::withAlpha(ui::Colors::text, 0.7)); // opened Saturday
    QCOMPARE(c[5]->look().badge, ui::Colors::green);
    QCOMPARE(c[6]->look().numberText, dim);            // plain Sunday
    QCOMPARE(c[2]->look().numberText, ui::Colors::text); // selected Wednesday
}

void ScheduleScreenTest::weekCellSwitchesToTheDay() {
    m_registry->get<ScheduleState>()->setSelectedDate(QDateTime(QDate(2025, 12, 31), QTime(8, 15)));
    m_screen = std::make_unique<ScheduleScreen>();
    m_screen->setViewMode(kModeWeek);
    const auto c = cells(m_screen->body());
    QCOMPARE(c.size(), 7);
    QCOMPARE(c.last()->date(), QDate(2026, 1, 4));
    click(c[4]);
    test::settle();
    QCOMPARE(m_screen->viewMode(), kModeDay);
    QCOMPARE(m_registry->get<ScheduleState>()->selectedDate(), QDateTime(QDate(2026, 1, 2), QTime(8, 15)));
    QCOMPARE(title(), QStringLiteral("02.01.2026"));
}

void ScheduleScreenTest::tileOpensTheSessionAndMarksUnidentified() {
    const qint64 held = m_fx->session(m_anna, {.date = QStringLiteral("2025-03-12"), .status = QStringLiteral("COMPLETED"),
                                               .start = QStringLiteral("10:00"), .end = QStringLiteral("10:50")});
    const qint64 express = m_fx->session(m_express, {.date = QStringLiteral("2025-03-12"),
                                                     .start = QStringLiteral("12:00"), .end = QStringLiteral("12:50")});
    m_registry->get<ScheduleState>()->setSelectedDate(QDateTime(QDate(2025, 3, 12), QTime(8, 0)));
    m_screen = std::make_unique<ScheduleScreen>();
    m_screen->setViewMode(kModeWeek);
    auto labelTexts = [&] {
        QStringList out;
        for (auto *l : m_screen->body()->findChildren<QLabel *>())
            out << l->text();
        return out;
    };
    QVERIFY(test::waitUntil([&] { return labelTexts().contains(QStringLiteral("⚠️ НЕОПОЗНАННЫЙ СЕАНС")); }));
    const QStringList texts = labelTexts();
    QVERIFY(texts.contains(QStringLiteral("Анна")));
    QVERIFY(texts.contains(QStringLiteral("10:00 - 10:50 • Длительность: 50 мин\nСтоимость: 0 ₽")));
    QVERIFY(texts.contains(QStringLiteral("Нажмите, чтобы указать клиента")));
    test::settle(); // earlier lists of the same day go with the deferred deletions
    QList<QWidget *> tiles = m_screen->body()->findChildren<QWidget *>(QStringLiteral("sessionTile"));
    QCOMPARE(tiles.size(), 2);
    m_screen->resize(400, 700);
    m_screen->show();
    for (QWidget *t : tiles)
        click(t);
    std::sort(m_opened.begin(), m_opened.end());
    QCOMPARE(m_opened, (QList<qint64>{held, express}));
}

void ScheduleScreenTest::monthGridAndTapOnADay() {
    m_fx->session(m_anna, {.date = QStringLiteral("2025-03-17"), .status = QStringLiteral("PLANNED")});
    m_fx->session(m_anna, {.date = QStringLiteral("2025-03-17"), .status = QStringLiteral("COMPLETED")});
    m_fx->sql(QStringLiteral("INSERT INTO schedule_exceptions (date, is_blocked, updated_at) VALUES "
                             "('2025-03-04', 1, 'x'), ('2025-03-08', 0, 'x')"));
    m_registry->get<ScheduleState>()->setSelectedDate(QDateTime(QDate(2025, 3, 20), QTime(15, 0)));
    m_screen = std::make_unique<ScheduleScreen>();
    m_screen->setViewMode(kModeMonth);
    QVERIFY(test::waitUntil([&] {
        const auto c = cells(m_screen->body());
        return c.size() == 31 && c[16]->count() == 2 && c[3]->look().borderWidth == 2;
    }));
    const auto c = cells(m_screen->body());
    QCOMPARE(c[0]->look().numberText, ui::withAlpha(ui::Colors::text, 0.24)); // Saturday the 1st
    QCOMPARE(c[7]->look().numberText, ui::Colors::text);                     // opened Saturday the 8th
    QCOMPARE(c[7]->look().borderWidth, 2.0);
    QCOMPARE(c[11]->look().border, ui::Colors::green); // today, 12 March
    QCOMPARE(c[19]->look().fill, ui::Colors::accent);  // selected 20 March
    click(c[16]);
    test::settle();
    QCOMPARE(m_screen->viewMode(), kModeDay);
    QCOMPARE(m_registry->get<ScheduleState>()->selectedDate(), QDateTime(QDate(2025, 3, 17), QTime(0, 0)));
}

void ScheduleScreenTest::cellLooks() {
    // Today that is a day off: day-off fill, green border and texts.
    const auto week = weekCellLook(false, true, true, 0);
    QCOMPARE(week.fill, ui::withAlpha(ui::Colors::text, 0.03));
    QCOMPARE(week.border, ui::Colors::green);
    QCOMPARE(week.numberText, ui::Colors::green);
    QCOMPARE(weekCellLook(false, false, true, 2).badge, QColor(0x9E, 0x9E, 0x9E));
    // Today and selected in the month: yellow, black number, transparent border still 2 wide.
    const auto month = monthCellLook(true, true, false, false, 1);
    QCOMPARE(month.fill, ui::Colors::accent);
    QCOMPARE(month.numberText, QColor(Qt::black));
    QCOMPARE(month.border.alpha(), 0);
    QCOMPARE(month.borderWidth, 2.0);
    QCOMPARE(month.badgeText, QColor(Qt::black));
}

QTEST_MAIN(ScheduleScreenTest)
#include "tst_schedulescreen.moc"
