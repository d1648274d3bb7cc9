/*
 * Checks the texts the finance code builds for history rows, ruble amounts, the missing-cost
 * warning and the history captions. QtTest runs historyRow once for each row of historyRow_data:
 * it fills a FinanceHistoryRow from the input columns, calls historyRowText with a map of one live
 * client and compares the result with the expected columns. plainTexts checks the other texts
 * directly.
 */
#include "finance/financetexts.h"

#include <QTest>

using namespace tz;
using namespace tz::finance;

// QtTest stores column values by meta-type, so both optional types are declared here. The macro
// specialises a Qt template and must stay outside any namespace.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

db::Client client(qint64 id, const QString &name) {
    db::Client c;
    c.id = id;
    c.fullName = name;
    return c;
}

} // namespace

class FinanceTextsTest : public QObject {
    Q_OBJECT
private slots:
    // Client 1 is live; client 9 (a system or archived client) is not among the active ones.
    void historyRow_data() {
        // The first six columns are input, the last four expected output. Values must be streamed
        // in this order and with these types, hence the explicit qint64(), S() and L().
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("status");
        QTest::addColumn<qint64>("clientId");
        QTest::addColumn<std::optional<QString>>("title");
        QTest::addColumn<std::optional<QString>>("archivedName");
        QTest::addColumn<std::optional<qint64>>("linked");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("shownTitle");
        QTest::addColumn<std::optional<QString>>("caseLine");
        QTest::addColumn<std::optional<QString>>("amount");
        using S = std::optional<QString>;
        using L = std::optional<qint64>;
        // The live client's name wins over both the row's title and the archived name.
        QTest::newRow("held, live client") << "CLIENT" << "COMPLETED" << qint64(1) << S("Не показывается")
                                           << S("Старое имя") << L() << int(RowKind::Held) << "Анна" << S()
                                           << S("+ 3000 ₽");
        QTest::newRow("archived client") << "CLIENT" << "COMPLETED" << qint64(9) << S() << S("Борис") << L()
                                         << int(RowKind::Held) << "Борис" << S() << S("+ 3000 ₽");
        // Client 9 is not in the map and has no archived name, so the generic title is expected.
        QTest::newRow("express session") << "CLIENT" << "COMPLETED" << qint64(9) << S() << S() << L()
                                         << int(RowKind::Held) << "Событие" << S() << S("+ 3000 ₽");
        QTest::newRow("planned") << "CLIENT" << "PLANNED" << qint64(1) << S() << S() << L() << int(RowKind::Planned)
                                 << "Анна" << S() << S();
        QTest::newRow("cancelled") << "CLIENT" << "CANCELED" << qint64(1) << S() << S() << L()
                                   << int(RowKind::Canceled) << "Анна" << S() << S();
        QTest::newRow("supervision with its case") << "SUPERVISION" << "COMPLETED" << qint64(9) << S("Разбор")
                                                   << S() << L(1) << int(RowKind::Event) << "Разбор"
                                                   << S("Случай: Анна") << S("- 3000 ₽");
        // Linked client 9 is not in the map either, so no case line is expected.
        QTest::newRow("event without title, archived case")
            << "EDUCATION" << "COMPLETED" << qint64(9) << S() << S() << L(9) << int(RowKind::Event) << "Событие"
            << S() << S("- 3000 ₽");
        // A cancelled event stays RowKind::Event, unlike a cancelled client session, but also
        // shows no amount.
        QTest::newRow("cancelled event") << "OTHER" << "CANCELED" << qint64(9) << S("Отпуск") << S() << L()
                                         << int(RowKind::Event) << "Отпуск" << S() << S();
    }
    void historyRow() {
        QFETCH(QString, type);
        QFETCH(QString, status);
        QFETCH(qint64, clientId);
        QFETCH(std::optional<QString>, title);
        QFETCH(std::optional<QString>, archivedName);
        QFETCH(std::optional<qint64>, linked);
        db::FinanceHistoryRow s;
        s.eventType = type;
        s.status = status;
        s.clientId = clientId;
        s.title = title;
        s.archivedClientName = archivedName;
        s.linkedClientId = linked;
        // The cost is 3000 in every row, so the expected sign, or the missing amount, depends only
        // on type and status.
        s.sessionCost = 3000;
        s.sessionDate = QStringLiteral("2025-03-14");
        s.startTime = QStringLiteral("10:00");
        const HistoryRowText row = historyRowText(s, {{1, client(1, QStringLiteral("Анна"))}});
        QTEST(int(row.kind), "kind");
        QTEST(row.title, "shownTitle");
        QTEST(row.caseLine, "caseLine");
        QTEST(row.amount, "amount");
        QCOMPARE(row.when, QStringLiteral("2025-03-14 • 10:00"));
    }

    void plainTexts() {
        db::FinanceHistoryRow noTime;
        noTime.sessionDate = QStringLiteral("2025-03-14");
        // Without a start time the separator and its trailing space remain.
        QCOMPARE(historyRowText(noTime, {}).when, QStringLiteral("2025-03-14 • "));
        // Here the minus touches the digits, while history rows put a space after the sign.
        QCOMPARE(rubles(-1500), QStringLiteral("-1500 ₽"));
        QCOMPARE(noCostWarningText(2), QStringLiteral("Внимание: в 2 завершенных сеансах не указана стоимость!"));
        QCOMPARE(historyCaption(QStringLiteral("NO_COST")), QStringLiteral("СЕАНСЫ БЕЗ УКАЗАННОЙ СТОИМОСТИ"));
        QCOMPARE(historyCaption(QStringLiteral("CANCELED")), QStringLiteral("ЖУРНАЛ ОТМЕН"));
        QCOMPARE(historyCaption(QStringLiteral("OTHER")), QStringLiteral("ЖУРНАЛ ОТМЕН"));
    }
};

QTEST_GUILESS_MAIN(FinanceTextsTest)
#include "tst_financetexts.moc"
