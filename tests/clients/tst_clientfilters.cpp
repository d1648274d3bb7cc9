/*
 * Checks the plain functions behind the client list: initials, the search and age filter, and the
 * chip labels with their stored statuses. They take all their input as arguments, today's date
 * included, so neither a window nor a database is needed.
 */
#include "clients/clientfilters.h"

#include <QTest>

using namespace tz::clients;

namespace {
// A fixed day keeps the ages from drifting: 10.03.2015 is exactly ten years old here and
// 10.03.2010 exactly fifteen.
const QDate kToday(2025, 3, 10);

tz::db::ClientWithCounts client(const QString &name, std::optional<QString> birth = std::nullopt) {
    tz::db::ClientWithCounts item;
    item.client.fullName = name;
    item.client.dateOfBirth = std::move(birth);
    return item;
}
} // namespace

class ClientFiltersTest : public QObject {
    Q_OBJECT
private slots:
    // A doubled space inside the name costs the second letter: "анна  петрова" gives "А" alone.
    // Blanks around the name do no harm, and a third word is ignored.
    void initials_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initials");
        QTest::newRow("two words") << "анна петрова" << "АП";
        QTest::newRow("three words") << "Иван Сергеевич Петров" << "ИС";
        QTest::newRow("one word") << "Мария" << "М";
        QTest::newRow("double space") << "анна  петрова" << "А";
        QTest::newRow("outer blanks") << "  ли вэй  " << "ЛВ";
        QTest::newRow("blank") << "   " << "";
        QTest::newRow("empty") << "" << "";
    }
    void initials() {
        QFETCH(QString, name);
        QFETCH(QString, initials);
        QCOMPARE(nameInitials(name), initials);
    }

    void filter_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("birth"); // "-": none
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("age");
        QTest::addColumn<bool>("passes");
        QTest::newRow("empty search") << "Анна Петрова" << "-" << "" << "Все" << true;
        QTest::newRow("cyrillic case") << "Анна Петрова" << "-" << "анна" << "Все" << true;
        QTest::newRow("inside a word") << "Марианна Ли" << "-" << "АННА" << "Все" << true;
        // The trailing blank counts as part of the search, and nothing follows "Петрова" in the
        // name.
        QTest::newRow("not trimmed") << "Анна Петрова" << "-" << "петрова " << "Все" << false;
        QTest::newRow("no birth date, age chip") << "Анна" << "-" << "" << "Дети" << false;
        QTest::newRow("child under Дети") << "Анна" << "10.03.2015" << "" << "Дети" << true;
        QTest::newRow("child under Взрослые") << "Анна" << "10.03.2015" << "" << "Взрослые" << false;
        // The age fits the chip, so the search alone must reject the client.
        QTest::newRow("teenager, search misses") << "Анна" << "10.03.2010" << "олег" << "Подростки" << false;
    }
    void filter() {
        QFETCH(QString, name);
        QFETCH(QString, birth);
        QFETCH(QString, search);
        QFETCH(QString, age);
        QFETCH(bool, passes);
        // The column is a plain string, so "-" stands for a missing date and is turned back into
        // one here.
        const auto item = client(name, birth == QLatin1String("-") ? std::nullopt : std::optional<QString>(birth));
        QCOMPARE(matchesClientFilters(item, search, age, kToday), passes);
    }

    // The label is also the key for the status lookup, so rewording a chip means changing both.
    // "Все" gives no status, which means no restriction.
    void statusChips() {
        QCOMPARE(statusFilterLabels(), (QStringList{"Все", "В работе", "Завершили"}));
        QCOMPARE(ageFilterLabels(), (QStringList{"Все", "Дети", "Подростки", "Взрослые"}));
        QCOMPARE(therapyStatusForFilter("Все"), std::nullopt);
        QCOMPARE(therapyStatusForFilter("В работе"), std::optional<QString>("IN_PROGRESS"));
        QCOMPARE(therapyStatusForFilter("Завершили"), std::optional<QString>("COMPLETED"));
    }
};

QTEST_GUILESS_MAIN(ClientFiltersTest)
#include "tst_clientfilters.moc"
