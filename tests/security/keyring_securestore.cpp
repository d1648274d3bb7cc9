// The keyring store against a real Secret Service on a private session bus, set up by the test's
// command in CMakeLists.txt. TZ_KEYRING_CASE names the desktop the command made:
//   unlocked  gnome-keyring with an unlocked "login" keyring (the default)
//   nologin   gnome-keyring that has no "login" keyring and cannot prompt for one
//   nostore   a session bus without any password store
//   nobus     no session bus at all

#include "security/securestore.h"
#include "taskwait.h"
#include "testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTest>

using namespace tz::security;
using tz::test::runTask;

namespace {

QString keyringCase() { return qEnvironmentVariable("TZ_KEYRING_CASE", QStringLiteral("unlocked")); }

// The files of the throw-away home folder that hold this text as it is.
QStringList filesHolding(const QByteArray &text) {
    QStringList out;
    QDirIterator it(QDir::homePath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(text))
            out << f.fileName();
    }
    return out;
}

} // namespace

#define REQUIRE_CASE(name)                                                                                    \
    if (keyringCase() != QLatin1String(name))                                                                 \
        QSKIP("for the " name " desktop");

class KeyringStoreTest : public QObject {
    Q_OBJECT

    QString m_prefix;

private slots:
    void initTestCase() {
        const bool needsKeyring = keyringCase() == QLatin1String("unlocked") || keyringCase() == QLatin1String("nologin");
        if (needsKeyring && (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty() ||
                             qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")))
            QSKIP("no session bus with gnome-keyring-daemon");
        m_prefix = QStringLiteral("tst_%1_").arg(QRandomGenerator::global()->generate());
    }

    void roundTrip() {
        REQUIRE_CASE("unlocked");
        KeychainSecureStore store;
        const QString key = m_prefix + QStringLiteral("sync_webdav_pass");
        QCOMPARE(runTask(store.get(key)), std::optional<QString>());
        runTask(store.set(key, QStringLiteral("пароль: p@ss")));
        QCOMPARE(runTask(store.get(key)), std::optional<QString>(QStringLiteral("пароль: p@ss")));
        runTask(store.set(key, QString()));
        QCOMPARE(runTask(store.get(key)).value_or(QStringLiteral("missing")), QString());
        runTask(store.remove(key));
        QCOMPARE(runTask(store.get(key)), std::optional<QString>());
        runTask(store.remove(key)); // a missing key is no error
    }

    void keysAndServicesAreSeparate() {
        REQUIRE_CASE("unlocked");
        KeychainSecureStore store;
        KeychainSecureStore other(QStringLiteral("TiderestZizozOther"));
        runTask(store.set(m_prefix + QStringLiteral("a"), QStringLiteral("1")));
        runTask(store.set(m_prefix + QStringLiteral("b"), QStringLiteral("2")));
        QCOMPARE(runTask(store.get(m_prefix + QStringLiteral("a"))), std::optional<QString>(QStringLiteral("1")));
        QCOMPARE(runTask(other.get(m_prefix + QStringLiteral("a"))), std::optional<QString>());
        runTask(store.remove(m_prefix + QStringLiteral("a")));
        runTask(store.remove(m_prefix + QStringLiteral("b")));
    }

    void secretStaysOutOfTheLog() {
        REQUIRE_CASE("unlocked");
        tz::test::LogCapture log;
        KeychainSecureStore store;
        runTask(store.set(m_prefix + QStringLiteral("k"), QStringLiteral("do-not-log-me")));
        QVERIFY(runTask(store.get(m_prefix + QStringLiteral("k"))).has_value());
        runTask(store.remove(m_prefix + QStringLiteral("k")));
        for (const QString &line : log.lines())
            QVERIFY2(!line.contains(QLatin1String("do-not-log-me")), qPrintable(line));
    }

    // Without a "login" keyring, and no prompt to make one, the write goes into the collection the
    // service has; the keyring library reads, replaces and removes it as any other.
    void writesWhereTheDefaultCollectionIsMissing() {
        REQUIRE_CASE("nologin");
        KeychainSecureStore store;
        const QString key = m_prefix + QStringLiteral("sync_webdav_pass");
        const QString secret = QStringLiteral("пароль-без-связки-%1").arg(QRandomGenerator::global()->generate());
        runTask(store.set(key, secret));
        QCOMPARE(runTask(store.get(key)), std::optional<QString>(secret));
        runTask(store.set(key, secret + QStringLiteral("-2")));
        QCOMPARE(runTask(store.get(key)), std::optional<QString>(secret + QStringLiteral("-2")));
        QCOMPARE(runTask(KeychainSecureStore(QStringLiteral("TiderestZizozOther")).get(key)), std::optional<QString>());
        // Never in the clear.
        QCOMPARE(filesHolding(secret.toUtf8()), QStringList());
        runTask(store.remove(key));
        QCOMPARE(runTask(store.get(key)), std::optional<QString>());
    }

    // What is missing, and what to do about it, in the message of every operation.
    void missingStoreIsNamed() {
        if (keyringCase() != QLatin1String("nostore") && keyringCase() != QLatin1String("nobus"))
            QSKIP("for a desktop without a password store");
        KeychainSecureStore store;
        const QString expected =
            QStringLiteral("Не найдено хранилище паролей: запустите службу ключей (gnome-keyring или KWallet) и "
                           "попробуйте снова");
        QCOMPARE(kMissingPasswordStoreText, expected);
        QCOMPARE(tz::test::thrownText([&] { runTask(store.set(QStringLiteral("k"), QStringLiteral("v"))); }), expected);
        QCOMPARE(tz::test::thrownText([&] { runTask(store.get(QStringLiteral("k"))); }), expected);
        QCOMPARE(tz::test::thrownText([&] { runTask(store.remove(QStringLiteral("k"))); }), expected);
    }
};

QTEST_GUILESS_MAIN(KeyringStoreTest)
#include "keyring_securestore.moc"
