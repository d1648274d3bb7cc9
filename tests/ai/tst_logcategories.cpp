#include "ai/taganalytics.h"

#include "repofixture.h"

#include <QLoggingCategory>
#include <QtTest>

using namespace tz;
using namespace tz::ai;

// Each module logs under a category of its own: one part of the program can be silenced by the
// usual Qt logging rules, and the lines that stay read exactly as before.
class LogCategoriesTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { QLoggingCategory::setFilterRules(QString()); }
    void rulesSilenceOneModule_data();
    void rulesSilenceOneModule();
};

void LogCategoriesTest::rulesSilenceOneModule_data() {
    const QString ai = QStringLiteral("Analytics Parse Error: the tag list is not a JSON array");
    const QString database = QStringLiteral("Database: Logical time updated via touch()");
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("no rules") << QString() << QStringList{ai, database};
    QTest::newRow("ai off") << QStringLiteral("tz.ai.debug=false") << QStringList{database};
    QTest::newRow("database off") << QStringLiteral("tz.database.debug=false") << QStringList{ai};
    QTest::newRow("all of ours off") << QStringLiteral("tz.*.debug=false") << QStringList{};
}

void LogCategoriesTest::rulesSilenceOneModule() {
    QFETCH(QString, rules);
    QFETCH(QStringList, lines);
    test::RepoFixture f;
    test::await(f.db->touch()); // opens the database before the capture starts
    QLoggingCategory::setFilterRules(rules);
    test::LogCapture log;

    db::ClientPhotoItem unreadable;
    unreadable.sessionNumber = 1;
    unreadable.photo.aiTags = QStringLiteral("42");
    buildTagAnalytics({unreadable});
    test::await(f.db->touch()); // logged on the database's worker thread
    QCOMPARE(log.lines(), lines);
}

QTEST_MAIN(LogCategoriesTest)
#include "tst_logcategories.moc"
