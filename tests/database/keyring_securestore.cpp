// The keyring store against a real Secret Service (a private session bus with gnome-keyring, set
// up by the test's command in CMakeLists.txt).

#include "database/securestore.h"
#include "taskwait.h"
#include "testsupport.h"

#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTest>

using namespace tz::db;
using tz::test::runTask;

class KeyringStoreTest : public QObject {
    Q_OBJECT

    QString m_prefix;

private slots:
    // A skip in initTestCase skips every slot of the class, so a machine without the daemon
    // reports a skip and not failures.
    void initTestCase() {
        if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty() ||
            qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("no session bus with gnome-keyring-daemon");
        // A failed check leaves its slot before the keys are removed. A new random prefix for each
        // run keeps such leftovers from being found by the first get of a later run.
        m_prefix = QStringLiteral("tst_%1_").arg(QRandomGenerator::global()->generate());
    }

    void roundTrip() {
        KeychainSecureStore store;
        const QString key = m_prefix + QStringLiteral("sync_webdav_pass");
        // An empty optional means that the key is absent, which is not the same as a stored empty
        // string.
        QCOMPARE(runTask(store.get(key)), std::optional<QString>());
        runTask(store.set(key, QStringLiteral("пароль: p@ss")));
        QCOMPARE(runTask(store.get(key)), std::optional<QString>(QStringLiteral("пароль: p@ss")));
        runTask(store.set(key, QString()));
        // The fallback tells the two apart: an absent key would give "missing" here, a stored
        // empty string gives an empty one.
        QCOMPARE(runTask(store.get(key)).value_or(QStringLiteral("missing")), QString());
        runTask(store.remove(key));
        QCOMPARE(runTask(store.get(key)), std::optional<QString>());
        runTask(store.remove(key)); // a missing key is no error
    }

    void keysAndServicesAreSeparate() {
        KeychainSecureStore store;
        KeychainSecureStore other(QStringLiteral("TiderestZizozOther"));
        runTask(store.set(m_prefix + QStringLiteral("a"), QStringLiteral("1")));
        runTask(store.set(m_prefix + QStringLiteral("b"), QStringLiteral("2")));
        QCOMPARE(runTask(store.get(m_prefix + QStringLiteral("a"))), std::optional<QString>(QStringLiteral("1")));
        // The same key under another service name must not be found.
        QCOMPARE(runTask(other.get(m_prefix + QStringLiteral("a"))), std::optional<QString>());
        runTask(store.remove(m_prefix + QStringLiteral("a")));
        runTask(store.remove(m_prefix + QStringLiteral("b")));
    }

    void secretStaysOutOfTheLog() {
        // Declared before the store, so that the capture spans its construction and the three
        // calls.
        tz::test::LogCapture log;
        KeychainSecureStore store;
        runTask(store.set(m_prefix + QStringLiteral("k"), QStringLiteral("do-not-log-me")));
        // Proves that the secret really went through the store; otherwise a set that did nothing
        // would pass the search below.
        QVERIFY(runTask(store.get(m_prefix + QStringLiteral("k"))).has_value());
        runTask(store.remove(m_prefix + QStringLiteral("k")));
        for (const QString &line : log.lines())
            QVERIFY2(!line.contains(QLatin1String("do-not-log-me")), qPrintable(line));
    }
};

QTEST_GUILESS_MAIN(KeyringStoreTest)
#include "keyring_securestore.moc"
