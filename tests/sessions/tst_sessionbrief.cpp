// The session brief: the countdown's text, the choice of the previous session and its photo, the
// lock gate and a session that is gone; and the route of reminder payloads to it.

#include "sessionsfixture.h"

#include "sessions/sessionbrief.h"
#include "sessions/ui/sessionbriefscreen.h"

#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QThreadPool>
#include <QTest>

using namespace tz;
using namespace tz::sessions;

namespace {
QLabel *countdown(const QWidget *page) { return tz::test::child<QLabel>(page, QStringLiteral("briefCountdown")); }
} // namespace

// Some tests call the brief's functions directly, with no window; the others push a page over a
// fixture of their own and drive it by the fixture's clock and by SQL.
class TestSessionBrief : public QObject {
    Q_OBJECT
private slots:
    void countdownText_data();
    void countdownText();
    void remainingFromTheClock();
    void previousSessionByDateText();
    void pageShowsLastTime();
    void pageWithoutHistory();
    void photoDecodedScaledDown();
    void gateAndMissingSession();
    void followsTheSessionAndItsClient();
    void installedAsTheBriefEntry();
};

// The start moved and the client renamed elsewhere (a sync): the countdown and the name follow;
// the session deleted elsewhere is said on the page.
void TestSessionBrief::followsTheSessionAndItsClient() {
    test::SessionsFixture f;
    const qint64 anna = f.repo.client(QStringLiteral("Анна"));
    const qint64 id = f.repo.session(anna, {.status = "PLANNED", .start = "10:45", .end = "11:35"});
    // Ten o'clock is 45 minutes before the 10:45 start, hence 45:00; moving the start to 10:30
    // below must bring it to 30:00 with the clock unchanged.
    f.repo.setNow(QStringLiteral("2024-05-15T10:00:00.000"));
    auto *page = f.push(new SessionBriefScreen(f.services(), id));
    QVERIFY(test::waitUntil([&] { return !page->isLoading(); }));
    QCOMPARE(countdown(page)->text(), QStringLiteral("45:00"));
    f.repo.sql(QStringLiteral("UPDATE sessions SET start_time = '10:30' WHERE id = %1").arg(id));
    f.repo.sql(QStringLiteral("UPDATE clients SET full_name = 'Анна К.', primary_request = 'Сон' WHERE id = %1")
                   .arg(anna));
    QVERIFY(test::waitUntil([&] { return countdown(page)->text() == QStringLiteral("30:00"); }));
    // Session and client are changed by separate statements, so each effect is waited for on its
    // own. The request was written together with the name and is read without another wait.
    QVERIFY(test::waitUntil([&] { return f.labelText(page, "briefName") == QStringLiteral("Анна К."); }));
    QCOMPARE(f.labelText(page, "briefRequest"), QStringLiteral("Сон"));
    // The notice exists from the beginning and is hidden; deleting the session only makes it
    // visible.
    auto *gone = tz::test::child<QLabel>(page, "briefGone");
    QVERIFY(!gone->isVisible());
    f.repo.sql(QStringLiteral("UPDATE sessions SET is_deleted = 1 WHERE id = %1").arg(id));
    QVERIFY(test::waitUntil([&] { return gone->isVisible(); }));
}

void TestSessionBrief::countdownText_data() {
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("45:30") << qint64((45 * 60 + 30) * 1000) << "45:30";
    // 425,999 ms is 7 minutes and 5.999 seconds: the fraction is cut off, not rounded up to 07:06.
    QTest::newRow("07:05") << qint64((7 * 60 + 5) * 1000 + 999) << "07:05";
    // The last value in minutes and seconds; one second more, 3600 s, switches to hours and
    // minutes.
    QTest::newRow("59:59") << qint64(3599 * 1000) << "59:59";
    QTest::newRow("1 h") << qint64(3600 * 1000) << "1 ч 00 м";
    // 7500 s is 2 hours and 5 minutes; the minutes keep two digits.
    QTest::newRow("2 h 5 m") << qint64((2 * 3600 + 5 * 60) * 1000) << "2 ч 05 м";
    // 400 ms holds no whole second, so it reads the same as a start already past.
    QTest::newRow("0.4 s") << qint64(400) << "Начинаем";
    QTest::newRow("past") << qint64(-5000) << "Начинаем";
}

void TestSessionBrief::countdownText() {
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(formatBriefCountdown(ms), text);
}

void TestSessionBrief::remainingFromTheClock() {
    db::Session s;
    // The date carries a time part of midnight, which must not disturb the start time taken from
    // startTime.
    s.sessionDate = QStringLiteral("2024-05-15T00:00:00");
    s.startTime = QStringLiteral("10:00");
    // From 09:14:30 to 10:00 is 45 minutes 30 seconds, or 2,730,000 ms.
    QCOMPARE(briefRemainingMs(s, test::at("2024-05-15T09:14:30.000")), std::optional<qint64>((45 * 60 + 30) * 1000));
    // Twenty minutes late gives 0, not a negative number.
    QCOMPARE(briefRemainingMs(s, test::at("2024-05-15T10:20:00.000")), std::optional<qint64>(0));
    // An hour without minutes is no readable time and gives nullopt, the same as an unset start,
    // so the caller can tell it from 0.
    s.startTime = QStringLiteral("10");
    QCOMPARE(briefRemainingMs(s, test::at("2024-05-15T09:00:00.000")), std::nullopt);
    s.startTime.reset();
    QCOMPARE(briefRemainingMs(s, test::at("2024-05-15T09:00:00.000")), std::nullopt);
}

void TestSessionBrief::previousSessionByDateText() {
    auto make = [](qint64 id, const char *date, const char *status) {
        db::Session s;
        s.id = id;
        s.sessionDate = date;
        s.status = status;
        return s;
    };
    // The later date wins whatever the ids; the brief's own session and other statuses never count.
    const QList<db::Session> history = {make(1, "2025-03-01", "COMPLETED"), make(2, "2025-02-20", "COMPLETED"),
                                        make(3, "2025-04-01", "PLANNED"), make(4, "2025-05-01", "CANCELED"),
                                        make(5, "2025-06-01", "COMPLETED")};
    // Session 5 is the latest completed one but is the brief's own. Of the other completed ones, 1
    // (March 1) beats 2 (February 20) despite its lower id.
    QCOMPARE(previousCompletedSession(history, 5)->id, qint64(1));
    // mid(2, 3) leaves sessions 3, 4 and 5: planned, canceled and the brief's own, so nothing
    // qualifies.
    QCOMPARE(previousCompletedSession(history.mid(2, 3), 5), std::nullopt);
}

void TestSessionBrief::pageShowsLastTime() {
    test::SessionsFixture f;
    const qint64 anna = f.repo.client(QStringLiteral("Анна Петрова"));
    f.repo.sql(QStringLiteral("UPDATE clients SET primary_request = 'Тревога' WHERE id = %1").arg(anna));
    const qint64 recent = f.repo.session(anna, {.date = "2024-05-01", .notes = QStringLiteral("Песок и вода")});
    // Added after the recent session although its date is earlier, so choosing by the highest id
    // would show the wrong notes.
    const qint64 older = f.repo.session(anna, {.date = "2024-04-20", .notes = QStringLiteral("Старое")});
    Q_UNUSED(older);
    f.repo.image(recent, QStringLiteral("2024-05-01T10:00:00.000"));
    // The deleted photo is the later of the two, so taking the newest without regard to is_deleted
    // would pick it.
    const qint64 deleted = f.repo.image(recent, QStringLiteral("2024-05-01T10:30:00.000"));
    f.repo.sql(QStringLiteral("UPDATE images SET is_deleted = 1 WHERE id = %1").arg(deleted));
    const qint64 today = f.repo.session(anna, {.status = "PLANNED", .start = "10:45", .end = "11:35"});
    f.repo.setNow(QStringLiteral("2024-05-15T10:00:00.000"));

    auto *page = f.push(new SessionBriefScreen(f.services(), today));
    QVERIFY(test::waitUntil([&] { return !page->isLoading(); }));
    test::settle();
    QCOMPARE(countdown(page)->text(), QStringLiteral("45:00"));
    QCOMPARE(f.labelText(page, "briefName"), QStringLiteral("Анна Петрова"));
    QCOMPARE(f.labelText(page, "briefRequest"), QStringLiteral("Тревога"));
    QCOMPARE(f.labelText(page, "briefNotes"), QStringLiteral("Песок и вода"));
    QCOMPARE(page->previousSession()->id, recent);
    QVERIFY(page->previousPhoto() && page->previousPhoto()->id != deleted);
    QVERIFY(page->findChild<QWidget *>(QStringLiteral("briefPhoto")));

    // The countdown moves with the clock, every second.
    f.repo.setNow(QStringLiteral("2024-05-15T10:44:59.600"));
    // The text changes on the page's next tick, so the wait allows for a few of them.
    QVERIFY(test::waitUntil([&] { return countdown(page)->text() == QStringLiteral("Начинаем"); }, 3000));
    QTest::mouseClick(test::findButton(page, QStringLiteral("ГОТОВ К РАБОТЕ")), Qt::LeftButton);
    test::settle();
    // Depth 1 means the button closed the brief and only the first page is left.
    QCOMPARE(f.nav()->depth(), 1);
}

void TestSessionBrief::pageWithoutHistory() {
    test::SessionsFixture f;
    const qint64 anna = f.repo.client(QStringLiteral("Анна Петрова"));
    // Both are later than the completed session of April 1, so a choice that overlooked the status
    // would land on one of them.
    f.repo.session(anna, {.date = "2024-05-01", .status = "PLANNED"});
    f.repo.session(anna, {.date = "2024-05-02", .status = "CANCELED"});
    const qint64 photoless = f.repo.session(anna, {.date = "2024-04-01"});
    // The only photo of the previous session is deleted, so the page must build no photo box.
    const qint64 deleted = f.repo.image(photoless);
    f.repo.sql(QStringLiteral("UPDATE images SET is_deleted = 1 WHERE id = %1").arg(deleted));
    const qint64 today = f.repo.session(anna, {.status = "PLANNED"});
    // With the client deleted, the name has to come from the copy archived on the session.
    f.repo.sql(QStringLiteral("UPDATE clients SET is_deleted = 1 WHERE id = %1; "
                              "UPDATE sessions SET archived_client_name = 'Анна (архив)' WHERE id = %2")
                   .arg(anna)
                   .arg(today));
    auto *page = f.push(new SessionBriefScreen(f.services(), today));
    QVERIFY(test::waitUntil([&] { return !page->isLoading(); }));
    test::settle();
    QCOMPARE(f.labelText(page, "briefName"), QStringLiteral("Анна (архив)"));
    QCOMPARE(f.labelText(page, "briefRequest"), QStringLiteral("Запрос не указан"));
    QCOMPARE(f.labelText(page, "briefNotes"), QStringLiteral("Заметки отсутствуют"));
    QVERIFY(!page->findChild<QWidget *>(QStringLiteral("briefPhoto")));
    // No start time: "Начинаем" for as long as it is open.
    QCOMPARE(countdown(page)->text(), QStringLiteral("Начинаем"));
}

void TestSessionBrief::photoDecodedScaledDown() {
    // A camera-sized picture is shown from a copy decoded at the size of the box.
    test::SessionsFixture f;
    // Twice the expected result on each side: 3200 x 2400 must come out as 1600 x 1200 with its
    // proportions kept.
    QImage big(3200, 2400, QImage::Format_RGB32);
    big.fill(QColor(90, 140, 200));
    // The image rows below are added without a path, so the file must bear the name that
    // repo.image() records for them.
    QVERIFY(big.save(f.media() + QStringLiteral("/p.jpg"), "JPG"));
    const qint64 anna = f.repo.client(QStringLiteral("Анна Петрова"));
    f.repo.image(f.repo.session(anna, {.date = "2024-05-01"}));
    const qint64 today = f.repo.session(anna, {.status = "PLANNED", .start = "10:45", .end = "11:35"});

    // Closed as soon as it is built, while the picture may still be decoded.
    QPointer<SessionBriefScreen> first = f.push(new SessionBriefScreen(f.services(), today));
    QVERIFY(test::waitUntil([&] { return !first->isLoading(); }));
    f.nav()->pop();
    // Waits until the page is destroyed, not merely off the stack, since the point is a decode
    // that outlives its page.
    QVERIFY(test::waitUntil([&] {
        test::settle();
        return first.isNull();
    }));
    // Lets decoding still under way run out; the settle() after it gives a late result the chance
    // to arrive with the page gone.
    QThreadPool::globalInstance()->waitForDone(10000);
    test::settle();

    auto *page = f.push(new SessionBriefScreen(f.services(), today));
    // The picture arrives after loading has ended, so the wait is for its size and not for
    // isLoading().
    QVERIFY(test::waitUntil([&] { return page->previousPhotoSize().isValid(); }));
    QCOMPARE(page->previousPhotoSize(), QSize(1600, 1200));

    // A photograph gone from the media folder says so in its box.
    f.nav()->pop();
    QVERIFY(QFile::remove(f.media() + QStringLiteral("/p.jpg")));
    // A new page is needed: it has to look for the file again after the removal.
    auto *missing = f.push(new SessionBriefScreen(f.services(), today));
    QVERIFY(test::waitUntil([&] {
        // The message is searched for among all labels by its text and not by an object name.
        const auto labels = missing->findChildren<QLabel *>();
        return std::any_of(labels.begin(), labels.end(),
                           [](const QLabel *l) { return l->text() == QStringLiteral("Фото недоступно"); });
    }));
    QVERIFY(missing->previousPhotoSize().isEmpty());
}

void TestSessionBrief::gateAndMissingSession() {
    test::SessionsFixture f;
    const qint64 anna = f.repo.client(QStringLiteral("Анна Петрова"));
    const qint64 id = f.repo.session(anna, {.status = "PLANNED", .start = "10:45", .end = "11:35"});
    // Access refused: the page closes without loading.
    f.usePrompt(false);
    f.push(new SessionBriefScreen(f.services(), id));
    QVERIFY(test::waitUntil([&] { return f.nav()->depth() == 1; }));
    // Granted, but the session is deleted meanwhile: closes at once.
    f.usePrompt(true);
    // A session deleted before the page opens closes it; one deleted while the page is open leaves
    // it up with a notice.
    f.repo.sql(QStringLiteral("UPDATE sessions SET is_deleted = 1 WHERE id = %1").arg(id));
    f.push(new SessionBriefScreen(f.services(), id));
    QVERIFY(test::waitUntil([&] { return f.nav()->depth() == 1; }));
}

void TestSessionBrief::installedAsTheBriefEntry() {
    test::SessionsFixture f;
    const qint64 anna = f.repo.client(QStringLiteral("Анна Петрова"));
    const qint64 id = f.repo.session(anna, {.status = "PLANNED", .start = "10:45", .end = "11:35"});
    // Filled in by the fixture's constructor through installSessionParts(); the check before the
    // call shows that an opener was really installed.
    const auto &open = f.registry.entries<app::ShellHooks>().openSessionBrief;
    QVERIFY(open);
    open(f.nav(), id);
    QVERIFY(f.waitForTop<SessionBriefScreen>());
}

QTEST_MAIN(TestSessionBrief)
#include "tst_sessionbrief.moc"
