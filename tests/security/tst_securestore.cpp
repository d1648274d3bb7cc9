/*
 * Takes the in-memory store double through one life, with each coroutine run to its end by
 * runTask(): an absent key reads as nullopt, a Cyrillic value comes back unchanged and removal
 * empties the map.
 */
#include "memorysecurestore.h"
#include "security/securestore.h"
#include "taskwait.h"
#include "testsupport.h"

#include <QTest>

using namespace tz::security;
using tz::test::runTask;

class SecureStoreTest : public QObject {
    Q_OBJECT

private slots:
    void memoryDouble() {
        tz::test::MemorySecureStore store;
        QCOMPARE(runTask(store.get(QStringLiteral("k"))), std::optional<QString>());
        runTask(store.set(QStringLiteral("k"), QStringLiteral("значение")));
        QCOMPARE(runTask(store.get(QStringLiteral("k"))), std::optional<QString>(QStringLiteral("значение")));
        runTask(store.remove(QStringLiteral("k")));
        QVERIFY(store.values().isEmpty());
        // Failing is switched on while the map is empty, so the last check shows that the refused
        // write left nothing behind.
        store.setFailing(true);
        QVERIFY(tz::test::thrownText([&] { runTask(store.set(QStringLiteral("k"), QStringLiteral("v"))); })
                    .startsWith(QLatin1String("Exception: ")));
        QVERIFY(store.values().isEmpty());
    }
};

QTEST_GUILESS_MAIN(SecureStoreTest)
#include "tst_securestore.moc"
