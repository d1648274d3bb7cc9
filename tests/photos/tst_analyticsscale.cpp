// The session bars on two screens of different scale (the offscreen platform, configured with
// two screens before the application starts).

#include "photos/ui/clientanalyticstab.h"

#include <QApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

using namespace tz;
using namespace tz::photos;

namespace {

// Three sessions with totals of 5, 1 and 5. The second is the lowest, so a test can raise it to 2
// or 3 without making a new highest bar, while 9 exceeds both others.
ai::ClientTagAnalytics history() {
    ai::ClientTagAnalytics analytics;
    analytics.sessionStats = {
        {1, {{QStringLiteral("Люди"), 3}, {QStringLiteral("Животные"), 2}}},
        {2, {{QStringLiteral("Люди"), 1}}},
        {3, {{QStringLiteral("Мистика"), 4}, {QStringLiteral("Люди"), 1}}},
    };
    return analytics;
}

// grab() renders the widget at its current device pixel ratio, so a chart of 420 x 260 gives 840 x
// 520 pixels on the screen of scale 2.
QImage shown(SessionBarsChart &chart) { return chart.grab().toImage(); }

} // namespace

class AnalyticsScaleTest : public QObject {
    Q_OBJECT

private slots:
    void barsAreDrawnAnewOnAScreenOfAnotherScale() {
        const QList<QScreen *> screens = QGuiApplication::screens();
        QCOMPARE(screens.size(), 2);
        QCOMPARE(screens.at(1)->devicePixelRatio(), 2.0);

        SessionBarsChart moved(history());
        moved.resize(420, 260);
        moved.setScreen(screens.at(0));
        moved.show();
        QVERIFY(QTest::qWaitForWindowExposed(&moved));
        // Drawn once at scale 1 before the move, so that a picture kept from here would show up as
        // a difference in the last comparison.
        QCOMPARE(shown(moved).devicePixelRatio(), 1.0);

        moved.setScreen(screens.at(1));
        moved.move(screens.at(1)->geometry().topLeft() + QPoint(20, 20));
        // The new ratio arrives through the event loop, hence the retrying compare.
        QTRY_COMPARE(moved.devicePixelRatioF(), 2.0);

        SessionBarsChart fresh(history());
        fresh.resize(moved.size());
        fresh.setScreen(screens.at(1));
        fresh.move(screens.at(1)->geometry().topLeft() + QPoint(20, 20));
        fresh.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fresh));
        QCOMPARE(fresh.devicePixelRatioF(), 2.0);
        QCOMPARE(shown(moved), shown(fresh));
    }

    // A change of one session's sums (the scale kept, or not) draws only what changed into the
    // kept picture; what shows is what a chart made with the new sums shows, on both scales.
    void changedSumsShowAsAFreshChart_data() {
        QTest::addColumn<int>("screen");
        QTest::addColumn<int>("count"); // the second session's new count of "Люди"
        QTest::newRow("plain, same scale") << 0 << 2;
        QTest::newRow("plain, higher bar") << 0 << 9;
        QTest::newRow("sharp, same scale") << 1 << 3;
        QTest::newRow("sharp, bar gone") << 1 << 0;
    }
    void changedSumsShowAsAFreshChart() {
        QFETCH(int, screen);
        QFETCH(int, count);
        QScreen *on = QGuiApplication::screens().at(screen);
        ai::ClientTagAnalytics changed = history();
        // Index 1 holds session number 2.
        changed.sessionStats[1] = {2, {{QStringLiteral("Люди"), count}}};
        // A count of zero stands for a category that is absent from the session, so "bar gone"
        // uses an empty map and not an entry of 0.
        if (count == 0)
            changed.sessionStats[1] = {2, {}};
        // The lambda returns nothing because QVERIFY leaves its function with a bare return.
        const auto place = [on](SessionBarsChart &chart) {
            chart.resize(420, 260);
            chart.setScreen(on);
            chart.move(on->geometry().topLeft() + QPoint(20, 20));
            chart.show();
            QVERIFY(QTest::qWaitForWindowExposed(&chart));
        };
        SessionBarsChart edited(history());
        place(edited);
        const QImage before = shown(edited);
        edited.setAnalytics(changed);
        // Lets the events posted by the change run before the picture is taken.
        QCoreApplication::processEvents();
        SessionBarsChart fresh(changed);
        place(fresh);
        QCOMPARE(shown(edited), shown(fresh));
        // Going back to the first sums must restore the first picture exactly, so no trace of the
        // change may stay behind.
        edited.setAnalytics(history());
        QCoreApplication::processEvents();
        QCOMPARE(shown(edited), before);
    }
};

int main(int argc, char **argv) {
    QTemporaryDir dir;
    if (!dir.isValid())
        qFatal("no folder for the screen configuration");
    const QString config = dir.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("the screen configuration cannot be written");
    file.write(R"({"screens": [
        {"name": "plain", "x": 0, "y": 0, "width": 800, "height": 600, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
        {"name": "sharp", "x": 800, "y": 0, "width": 800, "height": 600, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 2}
    ]})");
    // Closed so that the text has left the file's buffer before the platform plugin reads it.
    file.close();
    // The platform plugin is loaded while QApplication is constructed, so the variable has to be
    // set before that. The second screen starts at x = 800, where the first one ends.
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config));
    QApplication app(argc, argv);
    AnalyticsScaleTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_analyticsscale.moc"
