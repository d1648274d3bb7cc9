/*
 * Checks decideDatabaseAction, which picks what a sync does with the database file, against a
 * table of situations. Each row gives which files exist, the hashes now and at the last sync, and
 * the restore marks; the test function turns them into a DatabaseDecisionInput and compares the
 * answer with the expected action. A side counts as changed when its present hash differs from the
 * remembered one. Hashes and restore ids are short made-up words, since only their equality
 * matters.
 */
#include "sync/databasedecision.h"

#include <QTest>

using namespace tz::sync;

// Lets the enum travel through QVariant, which test columns and QFETCH rely on.
Q_DECLARE_METATYPE(DatabaseAction)

class TestDatabaseDecision : public QObject {
    Q_OBJECT
private slots:
    void decision_data();
    void decision();
};

// The values in a row must follow the order of the columns, and each column's name and type must
// match its QFETCH below.
void TestDatabaseDecision::decision_data() {
    QTest::addColumn<bool>("localExists");
    QTest::addColumn<bool>("manifest");
    QTest::addColumn<bool>("remoteFile");
    QTest::addColumn<bool>("seedOnly");
    QTest::addColumn<QString>("lastLocal"); // empty: none
    QTest::addColumn<QString>("lastCloud"); // empty: none
    QTest::addColumn<QString>("localHash");
    QTest::addColumn<QString>("remoteHash");
    QTest::addColumn<bool>("restorePending");
    QTest::addColumn<QString>("remoteRestore"); // empty: none
    QTest::addColumn<QString>("lastRestore");   // empty: none
    QTest::addColumn<DatabaseAction>("expected");

    using A = DatabaseAction;
    // clang-format off
    QTest::newRow("no local file, cloud described")   << false << true  << true  << false << ""  << ""  << ""  << "r"  << false << "" << "" << A::replace;
    QTest::newRow("no local file, empty cloud")       << false << false << false << false << ""  << ""  << ""  << ""   << false << "" << "" << A::nothing;
    QTest::newRow("empty cloud folder")               << true  << false << false << false << ""  << ""  << "l" << ""   << false << "" << "" << A::firstUpload;
    // Without a manifest there is no cloud hash to compare, so the file is merged even though the
    // local side is unchanged.
    QTest::newRow("cloud file without manifest")      << true  << false << true  << false << "l" << "l" << "l" << ""   << false << "" << "" << A::merge;
    QTest::newRow("fresh computer, cloud file only")  << true  << false << true  << true  << ""  << ""  << "l" << ""   << false << "" << "" << A::replace;
    // Equal present hashes settle it at once: the remembered "x" and "y" match neither side, yet
    // nothing is done.
    QTest::newRow("equal hashes")                     << true  << true  << true  << false << "x" << "y" << "h" << "h"  << false << "" << "" << A::nothing;
    QTest::newRow("fresh computer joins cloud")       << true  << true  << true  << true  << ""  << ""  << "l" << "r"  << false << "" << "" << A::replace;
    QTest::newRow("first sync, data on both sides")   << true  << true  << true  << false << ""  << ""  << "l" << "r"  << false << "" << "" << A::merge;
    // After a merge the two files differ for good (other ids), their rows do not.
    QTest::newRow("neither side changed")             << true  << true  << true  << false << "m" << "c" << "m" << "c"  << false << "" << "" << A::nothing;
    QTest::newRow("only the cloud changed")           << true  << true  << true  << false << "m" << "c" << "m" << "c2" << false << "" << "" << A::merge;
    // The local hash went from "m" to "m2" while the cloud's is still "c", so uploading overwrites
    // nothing new.
    QTest::newRow("only this computer changed")       << true  << true  << true  << false << "m" << "c" << "m2" << "c" << false << "" << "" << A::upload;
    QTest::newRow("both changed")                     << true  << true  << true  << false << "m" << "c" << "m2" << "c2" << false << "" << "" << A::merge;
    // A missing local baseline counts as a local change; the cloud still matches its own baseline,
    // so upload is enough.
    QTest::newRow("no local baseline")                << true  << true  << true  << false << ""  << "c" << "m" << "c"  << false << "" << "" << A::upload;
    // A restore made here goes up as it is, whatever the cloud holds.
    QTest::newRow("own restore, cloud changed")       << true  << true  << true  << false << "m" << "c" << "m2" << "c2" << true << "" << "" << A::publishRestore;
    QTest::newRow("own restore, empty cloud")         << true  << false << false << false << ""  << ""  << "l" << ""   << true  << "" << "" << A::publishRestore;
    // The restore id is new here, so the cloud's database is taken although this side changed too.
    QTest::newRow("another computer's restore")       << true  << true  << true  << false << "m" << "c" << "m2" << "c2" << false << "R" << "" << A::takeRestore;
    QTest::newRow("a newer restore than the last")    << true  << true  << true  << false << "m" << "c" << "m" << "c2" << false << "R2" << "R" << A::takeRestore;
    QTest::newRow("restore already met")              << true  << true  << true  << false << "m" << "c" << "m" << "c2" << false << "R" << "R" << A::merge;
    // The id is unknown here, but the cloud's hash is the one last seen, so the local change goes
    // up.
    QTest::newRow("restore, cloud unchanged since")   << true  << true  << true  << false << "m" << "c" << "m2" << "c" << false << "R" << "" << A::upload;
    // With no earlier sync on this computer, its own data is merged, not given up for the restore.
    QTest::newRow("restore, never synced here")       << true  << true  << true  << false << ""  << ""  << "l" << "r"  << false << "R" << "" << A::merge;
    // clang-format on
}

void TestDatabaseDecision::decision() {
    QFETCH(bool, localExists);
    QFETCH(bool, manifest);
    QFETCH(bool, remoteFile);
    QFETCH(bool, seedOnly);
    QFETCH(QString, lastLocal);
    QFETCH(QString, lastCloud);
    QFETCH(QString, localHash);
    QFETCH(QString, remoteHash);
    QFETCH(bool, restorePending);
    QFETCH(QString, remoteRestore);
    QFETCH(QString, lastRestore);
    QFETCH(DatabaseAction, expected);

    // An empty cell means "never recorded" and becomes an absent optional. The two present hashes
    // stay plain strings, so an empty one is passed on as it is.
    const auto given = [](const QString &text) { return text.isEmpty() ? std::nullopt : std::optional<QString>(text); };
    DatabaseDecisionInput in;
    in.localExists = localExists;
    in.manifest = manifest;
    in.remoteDatabaseExists = remoteFile;
    in.localSeedOnly = seedOnly;
    in.lastLocalHash = given(lastLocal);
    in.lastCloudHash = given(lastCloud);
    in.localHash = localHash;
    in.remoteHash = remoteHash;
    in.restorePending = restorePending;
    in.remoteRestoreId = given(remoteRestore);
    in.lastRestoreId = given(lastRestore);
    QCOMPARE(decideDatabaseAction(in), expected);
}

// No widgets are involved, so a core application is enough and the test needs no display.
QTEST_GUILESS_MAIN(TestDatabaseDecision)
#include "tst_databasedecision.moc"
