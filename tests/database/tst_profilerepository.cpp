/*
 * Checks that profile writes go to the single row with id 1, change just the given fields, stamp
 * the row with the current time, and create the row from defaults when it is missing. A watcher
 * runs beside the writes, and nextValue picks its deliveries by an index that starts at 0, so the
 * writes and the checks must keep their order.
 */
#include "database/profilerepository.h"
#include "repofixture.h"

using namespace tz::db;
using tz::test::await;
using tz::test::nextValue;

class TestProfileRepository : public QObject {
    Q_OBJECT

private slots:
    void writesChangeOnlyTheirFields() {
        tz::test::RepoFixture f;
        ProfileRepository repo(f.db);
        const TherapistProfileData before = *await(repo.getProfile());
        QObject owner;
        auto *w = repo.watchProfile(&owner);
        QCOMPARE(*nextValue(w), before);

        f.setNow("2024-05-20T09:00:00.000");
        QVERIFY(await(repo.savePin(QStringLiteral("1234"))));
        // The whole record is compared, so a change to any field besides the PIN and the stamp
        // would fail.
        QCOMPARE(*nextValue(w, 1), before.copyWith({.pinCode = QStringLiteral("1234"),
                                                   .updatedAt = QStringLiteral("2024-05-20T09:00:00.000")}));

        // Another id and an updated_at of its own still write row 1 with the now text.
        f.setNow("2024-05-21T09:00:00.000");
        TherapistProfileCompanion changes;
        changes.id = qint64(5);
        changes.phone = std::optional<QString>("+7 900");
        changes.updatedAt = QStringLiteral("1999-01-01T00:00:00.000");
        QVERIFY(await(repo.saveProfile(changes)));
        const TherapistProfileData saved = *nextValue(w, 2);
        QCOMPARE(saved.id, 1);
        QCOMPARE(saved.phone, std::optional<QString>("+7 900"));
        QCOMPARE(saved.pinCode, QStringLiteral("1234"));
        QCOMPARE(saved.updatedAt, QStringLiteral("2024-05-21T09:00:00.000"));
        // The given id 5 neither moved the row nor added a second one.
        QCOMPARE(f.count("SELECT COUNT(*) FROM therapist_profile"), 1);

        await(f.db->touch());
        // The fourth delivery comes from touch, after the first value and the two saves; touch
        // stamps the profile row, so its watchers hear of it.
        QVERIFY(tz::test::waitUntil([&] { return w->deliveries() == 4; }));
    }

    void writesRecreateAMissingRow() {
        tz::test::RepoFixture f;
        ProfileRepository repo(f.db);
        f.sql("DELETE FROM therapist_profile");
        QObject owner;
        auto *w = repo.watchProfile(&owner);
        // A missing row is delivered as an empty value, not held back until a row exists.
        QVERIFY(!nextValue(w).has_value());
        QVERIFY(!await(repo.getProfile()).has_value());

        f.setNow("2024-05-20T09:00:00.000");
        QVERIFY(await(repo.savePin(QStringLiteral("2580"))));
        const TherapistProfileData created = *nextValue(w, 1);
        QCOMPARE(created.id, 1);
        QCOMPARE(created.fullName, QStringLiteral("Терапевт"));
        QCOMPARE(created.specialization, QStringLiteral("Песочный терапевт"));
        QCOMPARE(created.pinCode, QStringLiteral("2580"));
        QCOMPARE(created.aiModel, QStringLiteral("gemini-1.5-flash"));
        QCOMPARE(created.updatedAt, QStringLiteral("2024-05-20T09:00:00.000"));

        // Deleted again because savePin has just made the row; saveProfile must be able to create
        // it as well.
        f.sql("DELETE FROM therapist_profile");
        TherapistProfileCompanion changes;
        changes.officeAddress = std::optional<QString>("Москва");
        QVERIFY(await(repo.saveProfile(changes)));
        // Read directly, so the result does not depend on how many deliveries the delete caused.
        const TherapistProfileData fromDefaults = *await(repo.getProfile());
        QCOMPARE(fromDefaults.officeAddress, std::optional<QString>("Москва"));
        // Fields not in the changes come from the defaults, not from the deleted row, whose PIN
        // was 2580.
        QCOMPARE(fromDefaults.pinCode, QStringLiteral("4719"));
        QCOMPARE(fromDefaults.notificationMinutesBefore, 60);
        QCOMPARE(fromDefaults.fullName, QStringLiteral("Терапевт"));
    }
};

QTEST_GUILESS_MAIN(TestProfileRepository)
#include "tst_profilerepository.moc"
