#include "sync/databasedecision.h"

#include <QTest>

using namespace tz::sync;

Q_DECLARE_METATYPE(DatabaseAction)

class TestDatabaseDecision : public QObject {
    Q_OBJECT
private slots:
    void decision_data();
    void decision();
};

namespace {
const QDateTime t0(QDate(2026, 3, 1), QTime(10, 0));
const QDateTime later = t0.addSecs(60);
} // namespace

void TestDatabaseDecision::decision_data() {
    QTest::addColumn<bool>("localExists");
    QTest::addColumn<bool>("manifest");
    QTest::addColumn<bool>("remoteFile");
    QTest::addColumn<bool>("seedOnly");
    QTest::addColumn<QString>("lastHash"); // empty: none
    QTest::addColumn<bool>("lastTimeSet");
    QTest::addColumn<QString>("localHash");
    QTest::addColumn<QString>("remoteHash");
    QTest::addColumn<QDateTime>("localTime");
    QTest::addColumn<DatabaseAction>("expected");

    using A = DatabaseAction;
    // clang-format off
    QTest::newRow("no local file, cloud described")   << false << true  << true  << false << "" << false << "" << "r" << t0 << A::download;
    QTest::newRow("no local file, empty cloud")       << false << false << false << false << "" << false << "" << ""  << t0 << A::nothing;
    QTest::newRow("empty cloud folder")               << true  << false << false << false << "" << false << "l" << "" << t0 << A::firstUpload;
    QTest::newRow("cloud file without manifest")      << true  << false << true  << false << "l" << true << "l" << "" << t0 << A::merge;
    QTest::newRow("fresh computer, cloud file only")  << true  << false << true  << true  << "" << false << "l" << "" << t0 << A::download;
    QTest::newRow("equal hashes, times ignored")      << true  << true  << true  << false << "x" << true  << "h" << "h" << later << A::nothing;
    QTest::newRow("fresh computer joins cloud")       << true  << true  << true  << true  << "" << false << "l" << "r" << t0 << A::download;
    QTest::newRow("first sync, data on both sides")   << true  << true  << true  << false << "" << false << "l" << "r" << t0 << A::merge;
    QTest::newRow("only cloud changed")               << true  << true  << true  << false << "b" << true  << "b" << "r" << t0 << A::download;
    QTest::newRow("only local changed, by hash")      << true  << true  << true  << false << "b" << true  << "l" << "b" << t0 << A::upload;
    QTest::newRow("only local changed, by time")      << true  << true  << true  << false << "b" << true  << "b" << "b2" << later << A::merge;
    QTest::newRow("both changed")                     << true  << true  << true  << false << "b" << true  << "l" << "r" << t0 << A::merge;
    QTest::newRow("hash moved, time did not")         << true  << true  << true  << false << "b" << true  << "l" << "r" << t0 << A::merge;
    QTest::newRow("no time baseline, hash moved")     << true  << true  << true  << false << "b" << false << "l" << "b" << later << A::upload;
    // clang-format on
}

void TestDatabaseDecision::decision() {
    QFETCH(bool, localExists);
    QFETCH(bool, manifest);
    QFETCH(bool, remoteFile);
    QFETCH(bool, seedOnly);
    QFETCH(QString, lastHash);
    QFETCH(bool, lastTimeSet);
    QFETCH(QString, localHash);
    QFETCH(QString, remoteHash);
    QFETCH(QDateTime, localTime);
    QFETCH(DatabaseAction, expected);

    DatabaseDecisionInput in;
    in.localExists = localExists;
    in.manifest = manifest;
    in.remoteDatabaseExists = remoteFile;
    in.localSeedOnly = seedOnly;
    if (!lastHash.isEmpty())
        in.lastHash = lastHash;
    if (lastTimeSet)
        in.lastLocalTime = t0;
    in.localHash = localHash;
    in.remoteHash = remoteHash;
    in.localTime = localTime;
    QCOMPARE(decideDatabaseAction(in), expected);
}

QTEST_GUILESS_MAIN(TestDatabaseDecision)
#include "tst_databasedecision.moc"
