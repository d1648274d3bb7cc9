/*
 * Checks how a birth date kept as text becomes an age, an age group and a Russian age phrase,
 * counted from a fixed day. One table feeds both the functions that take the text and those that
 * take a client, so the two routes are held to the same answers. A second table covers the word
 * that follows the number.
 */
#include "clients/clientage.h"

#include <QTest>

using namespace tz::clients;

namespace {
// A fixed day keeps the expected ages true whenever the test runs: 10.03.2015 gives 10, while
// 11.03.2015 still gives 9.
const QDate kToday(2025, 3, 10);
}

class ClientAgeTest : public QObject {
    Q_OBJECT
private slots:
    void ages_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("absent");
        QTest::addColumn<int>("age"); // -1: none
        QTest::addColumn<QString>("group");
        // This row passes no value at all, while the next two pass a value without a usable date;
        // all three give no age.
        QTest::newRow("absent") << QString() << true << -1 << "Не определена";
        QTest::newRow("empty") << "" << false << -1 << "Не определена";
        QTest::newRow("blank") << "   " << false << -1 << "Не определена";
        QTest::newRow("birthday today") << "10.03.2015" << false << 10 << "Дети";
        QTest::newRow("day before birthday") << "11.03.2015" << false << 9 << "Дети";
        QTest::newRow("year first") << "2015-03-11" << false << 9 << "Дети";
        QTest::newRow("slashes") << "2015/03/10" << false << 10 << "Дети";
        QTest::newRow("unpadded") << "10.3.2015" << false << 10 << "Дети";
        QTest::newRow("trimmed") << " 10.03.2015 " << false << 10 << "Дети";
        // One day ahead already counts as no age, whereas a date earlier in the same year gives 0.
        QTest::newRow("later this year") << "11.03.2025" << false << -1 << "Не определена";
        QTest::newRow("later year") << "01.01.2026" << false << -1 << "Не определена";
        QTest::newRow("earlier this year") << "01.01.2025" << false << 0 << "Дети";
        QTest::newRow("two parts") << "15.05" << false << -1 << "Не определена";
        QTest::newRow("trailing stop") << "10.03.2015." << false << -1 << "Не определена";
        QTest::newRow("word") << "давно" << false << -1 << "Не определена";
        // The time part is ignored: 2025 - 2000 is 25, less one because 10 May is still to come.
        QTest::newRow("iso date-time") << "2000-05-10T12:00:00.000" << false << 24 << "Взрослые";
        // The year is taken as 95, not 1995: 2025 - 95 = 1930, and 1 February has passed, so
        // nothing is taken off.
        QTest::newRow("two-digit year") << "01.02.95" << false << 1930 << "Взрослые";
        // The last four rows sit on the group borders: 11 is still a child, 12 to 17 a teenager,
        // 18 an adult.
        QTest::newRow("11") << "10.03.2014" << false << 11 << "Дети";
        QTest::newRow("12") << "10.03.2013" << false << 12 << "Подростки";
        QTest::newRow("17") << "10.03.2008" << false << 17 << "Подростки";
        QTest::newRow("18") << "10.03.2007" << false << 18 << "Взрослые";
    }
    void ages() {
        QFETCH(QString, text);
        QFETCH(bool, absent);
        QFETCH(int, age);
        QFETCH(QString, group);
        const std::optional<QString> birth = absent ? std::nullopt : std::optional(text);
        const std::optional<int> got = ageFromBirthDate(birth, kToday);
        QCOMPARE(got.value_or(-1), age);
        QCOMPARE(ageGroupFromBirthDate(birth, kToday), group);
        tz::db::Client client;
        client.dateOfBirth = birth;
        QCOMPARE(clientAgeGroup(client, kToday), group);
        // This only proves that the label agrees with the age found above; the wording itself is
        // checked in words().
        QCOMPARE(clientAgeLabel(client, kToday), formatAgeWords(got));
    }

    void words_data() {
        QTest::addColumn<int>("age");
        QTest::addColumn<QString>("words");
        // The last digit picks the word, as in 21 and 121, but 11, 14, 111, 112 and 114 take "лет"
        // despite ending in 1, 2 or 4.
        for (const auto &[n, w] : std::initializer_list<std::pair<int, const char *>>{
                 {0, "0 лет"}, {1, "1 год"}, {2, "2 года"}, {4, "4 года"}, {5, "5 лет"}, {11, "11 лет"},
                 {14, "14 лет"}, {20, "20 лет"}, {21, "21 год"}, {22, "22 года"}, {111, "111 лет"},
                 {112, "112 лет"}, {114, "114 лет"}, {121, "121 год"}})
            QTest::newRow(w) << n << QString::fromUtf8(w);
    }
    void words() {
        QFETCH(int, age);
        QFETCH(QString, words);
        QCOMPARE(formatAgeWords(age), words);
    }

    void noAgeWords() { QCOMPARE(formatAgeWords(std::nullopt), QStringLiteral("Возраст не указан")); }
};

// No widgets are used, so a core application without a display is enough.
QTEST_GUILESS_MAIN(ClientAgeTest)
#include "tst_clientage.moc"
