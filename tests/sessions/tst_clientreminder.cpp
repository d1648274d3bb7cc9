/*
 * Compares complete reminder texts, line breaks included, with what buildClientReminderText()
 * makes of a client, a therapist profile and a session. The data rows vary the date, the start
 * time and the optional profile fields; text() turns each row into records with a fixed client and
 * therapist name.
 */
#include "sessions/clientreminder.h"

#include <QTest>

using namespace tz;

namespace {

struct Profile {
    std::optional<QString> address, directions, phone;
};

// The three optionals are copied as they are, so an unset field and a set but empty one reach the
// builder as different values.
db::TherapistProfileData profileOf(const Profile &p) {
    db::TherapistProfileData profile;
    profile.fullName = QStringLiteral("Мария Иванова");
    profile.officeAddress = p.address;
    profile.drivingDirections = p.directions;
    profile.phone = p.phone;
    return profile;
}

} // namespace

// QTest keeps row values in QVariant, which needs the type declared; the macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(Profile)

class ClientReminderTest : public QObject {
    Q_OBJECT
private slots:
    void text_data() {
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("start"); // "-": NULL
        QTest::addColumn<Profile>("profile");
        QTest::addColumn<QString>("expected");
        const Profile full{QStringLiteral("ул. Ленина, 5"), QStringLiteral("второй этаж"), QStringLiteral("+7 900")};
        QTest::newRow("no start time") << "2025-03-07" << "-" << full
                                       << "Здравствуйте, Анна! Напоминаю о нашей встрече. Точное время уточняется.";
        // An empty start time must read the same as an unset one.
        QTest::newRow("empty start time") << "2025-03-07" << "" << full
                                          << "Здравствуйте, Анна! Напоминаю о нашей встрече. Точное время уточняется.";
        QTest::newRow("everything") << "2025-03-07" << "09:30" << full
                                    << "Здравствуйте, Анна!\nНапоминаю о нашей встрече: 07.03.2025 в 09:30.\n\n"
                                       "Адрес: ул. Ленина, 5\nКак добраться: второй этаж\n\n"
                                       "Ваш терапевт: Мария Иванова\nТелефон для связи: +7 900\n";
        // Address and phone are set but empty here and the directions are unset; all three lines
        // must drop out.
        QTest::newRow("bare profile") << "2025-03-07" << "09:30" << Profile{QString(), {}, QString()}
                                      << "Здравствуйте, Анна!\nНапоминаю о нашей встрече: 07.03.2025 в 09:30.\n\n"
                                         "Ваш терапевт: Мария Иванова\n";
        // Without an address the directions follow the date line directly, with no blank line
        // between.
        QTest::newRow("directions without address")
            << "2025-03-07" << "09:30" << Profile{{}, QStringLiteral("второй этаж"), {}}
            << "Здравствуйте, Анна!\nНапоминаю о нашей встрече: 07.03.2025 в 09:30.\nКак добраться: второй этаж\n\n"
               "Ваш терапевт: Мария Иванова\n";
        // Only the day counts: 2025-03-07T00:00:00 becomes 07.03.2025.
        QTest::newRow("date with time part")
            << "2025-03-07T00:00:00" << "09:30" << Profile{}
            << "Здравствуйте, Анна!\nНапоминаю о нашей встрече: 07.03.2025 в 09:30.\n\nВаш терапевт: Мария Иванова\n";
        // A date that cannot be parsed is put into the sentence as stored.
        QTest::newRow("unreadable date") << "когда-нибудь" << "09:30" << Profile{}
                                         << "Здравствуйте, Анна!\nНапоминаю о нашей встрече: когда-нибудь в 09:30.\n\n"
                                            "Ваш терапевт: Мария Иванова\n";
    }
    void text() {
        QFETCH(QString, date);
        QFETCH(QString, start);
        QFETCH(Profile, profile);
        QFETCH(QString, expected);
        db::Client client;
        client.fullName = QStringLiteral("Анна");
        db::Session session;
        session.sessionDate = date;
        // "-" leaves startTime unset, while an empty string still sets it.
        if (start != QLatin1String("-"))
            session.startTime = start;
        QCOMPARE(sessions::buildClientReminderText(client, profileOf(profile), session), expected);
    }
};

QTEST_GUILESS_MAIN(ClientReminderTest)
#include "tst_clientreminder.moc"
