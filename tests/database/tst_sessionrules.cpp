/*
 * Pins down when a session counts as unidentified: its type is CLIENT and its client is a system
 * one in the index.
 */
#include "database/sessionrules.h"

#include <QTest>

using namespace tz;
using namespace tz::db;

class SessionRulesTest : public QObject {
    Q_OBJECT
private slots:
    void unidentified() {
        Client person;
        person.id = 1;
        Client express;
        express.id = 2;
        express.isSystem = true;
        const ClientIndex clients{{1, person}, {2, express}};
        Session s;
        s.eventType = QStringLiteral("CLIENT");
        s.clientId = 2;
        QVERIFY(isUnidentifiedSession(s, clients));
        s.eventType = QStringLiteral("SUPERVISION");
        QVERIFY(!isUnidentifiedSession(s, clients));
        s.eventType = QStringLiteral("CLIENT");
        s.clientId = 1;
        QVERIFY(!isUnidentifiedSession(s, clients));
        // An id with no entry in the index gives false, so a session whose client cannot be found
        // is not taken for unidentified.
        s.clientId = 99;
        QVERIFY(!isUnidentifiedSession(s, clients));
    }
};

QTEST_GUILESS_MAIN(SessionRulesTest)
#include "tst_sessionrules.moc"
