/*
 * Checks the plain data types between SQL rows and the program: records, which hold a whole row,
 * companions, whose fields may be absent, and the table objects that validate them. The tests
 * follow a value from a row through mapRow into a record, from there into a companion or column
 * values, and on to the integrity check before a write. No database is opened: the tables get a
 * null handle or a pointer used only as an address. Throughout, an absent field and a field given
 * as NULL are different things.
 */
#include "database/records.h"
#include "database/tables.h"
#include "testsupport.h"

#include <QtTest>

using namespace tz::db;

class TestRecords : public QObject {
    Q_OBJECT

    static Client sampleClient() {
        // Among the nullable fields only notes is set; phone and the others stay empty, which the
        // tests of null handling rely on.
        Client c;
        c.id = 7;
        c.fullName = QStringLiteral("Анна");
        c.therapyStatus = QStringLiteral("IN_PROGRESS");
        c.createdAt = QStringLiteral("2024-01-01T10:00:00.000");
        c.updatedAt = QStringLiteral("2024-01-01T10:00:00.000");
        c.notes = QStringLiteral("заметка");
        return c;
    }

private slots:
    void recordToColumnsNullToAbsent() {
        const Client c = sampleClient();
        // With true, an empty field is left out of the columns, so a write would not mention it;
        // required fields are included whatever they hold.
        const ColumnValues absent = c.toColumns(true);
        QVERIFY(!absent.contains("phone"));
        QVERIFY(absent.contains("notes"));
        for (const char *key : {"therapy_status", "is_deleted", "is_system"})
            QVERIFY(absent.contains(key));
        // With false, empty fields are written as NULL, so all 14 columns of the table appear.
        const ColumnValues kept = c.toColumns(false);
        QVERIFY(kept.contains("phone"));
        QVERIFY(kept.value("phone").isNull());
        QCOMPARE(kept.size(), 14);
        QCOMPARE(kept.value("is_system"), SqlValue(qint64(0))); // booleans are written as 0/1
    }

    void companionStates() {
        ClientsCompanion given;
        // Assigning nullopt makes the field present with NULL, which clears the column in an
        // update; an untouched field stays absent and its column is not written.
        given.phone = std::nullopt;
        QVERIFY(given.toColumns().contains("phone"));
        QVERIFY(given.toColumns().value("phone").isNull());
        QVERIFY(ClientsCompanion().toColumns().isEmpty());
        // The expected text stops inside the third field's name, so only the start of the form and
        // the field order are pinned here.
        QVERIFY(given.toString().startsWith(
            QStringLiteral("ClientsCompanion(id: Value.absent(), fullName: Value.absent(), d")));
        QVERIFY(given.toString().contains(QStringLiteral("phone: Value(null)")));
    }

    void toCompanion() {
        const Client c = sampleClient();
        const ClientsCompanion a = c.toCompanion(true);
        QVERIFY(!a.phone.present());
        QVERIFY(!a.deletionReason.present());
        QVERIFY(a.notes.present());
        QVERIFY(a.id.present() && a.isSystem.present() && a.updatedAt.present());
        const ClientsCompanion all = c.toCompanion(false);
        QCOMPARE(all.toColumns().size(), 14);
        // Two layers: the outer one says that the field is given, the inner one that its value is
        // NULL.
        QVERIFY(all.phone.present() && !all.phone.value().has_value());
    }

    void copyWith() {
        WorkingHour w{1, "10:00", "19:00", QString("13:00"), QString("14:00"), 0, 50, 10, ""};
        WorkingHoursCompanion clear;
        // Leaving the break fields absent would keep 13:00 and 14:00; only a present NULL removes
        // them.
        clear.breakStartTime = std::nullopt;
        clear.breakEndTime = std::nullopt;
        const WorkingHour noBreak = w.copyWith(clear);
        QVERIFY(!noBreak.breakStartTime && !noBreak.breakEndTime);
        QCOMPARE(noBreak.startTime, QStringLiteral("10:00"));
        // An empty companion changes nothing, so the copy equals the original.
        QCOMPARE(w.copyWith({}), w);

        ClientsCompanion base;
        base.fullName = QStringLiteral("X");
        ClientsCompanion change;
        change.id = qint64(3);
        // Present fields of the change win and the others come from the base: id is taken from
        // one, the name from the other.
        const ClientsCompanion merged = base.copyWith(change);
        QCOMPARE(merged.id.value(), 3);
        QCOMPARE(merged.fullName.value(), QStringLiteral("X"));
    }

    void mapRowPrefixAndTypes() {
        // The row holds full_name both plain and prefixed, as a join could give it, so the test
        // can tell which one is read.
        const auto row = SqlRow::fromPairs({{"full_name", "plain"},
                                            {"clients.id", qint64(5)},
                                            {"clients.full_name", "prefixed"},
                                            {"clients.therapy_status", "IN_PROGRESS"},
                                            {"clients.created_at", "c"},
                                            {"clients.updated_at", "u"},
                                            {"clients.is_deleted", 2.9},
                                            {"clients.is_system", qint64(3)}});
        const Client c = mapRow<Client>(row, "clients");
        QCOMPARE(c.fullName, QStringLiteral("prefixed"));
        QCOMPARE(c.isDeleted, 2); // a real is truncated toward zero
        // Any non-zero number reads as true; here it is 3.
        QVERIFY(c.isSystem);
        // The row has no phone column at all, and a nullable field then reads as empty instead of
        // failing.
        QVERIFY(!c.phone);

        // Only the date, the start time and the client vary; the other columns hold valid values,
        // so a failure comes from one of these three.
        auto sessionRow = [](SqlValue date, SqlValue start, SqlValue client) {
            return SqlRow::fromPairs({{"id", qint64(1)}, {"client_id", client}, {"session_date", date},
                                      {"start_time", start}, {"duration_minutes", qint64(50)},
                                      {"session_cost", qint64(0)}, {"is_conflicted", qint64(0)},
                                      {"status", "PLANNED"}, {"event_type", "CLIENT"},
                                      {"is_voice_note_transferred", qint64(0)}, {"created_at", "c"},
                                      {"updated_at", "u"}, {"is_deleted", qint64(0)}});
        };
        // start_time may be NULL and gives an empty field; two lines below, NULL in the required
        // session_date throws.
        QVERIFY(!mapRow<Session>(sessionRow("2024-01-01", SqlValue(), qint64(1))).startTime);
        QCOMPARE(mapRow<Session>(sessionRow("2024-01-01", "10:00", "12")).clientId, 12); // text parsed
        QVERIFY(!tz::test::thrownText([&] { mapRow<Session>(sessionRow(SqlValue(), "10:00", qint64(1))); }).isEmpty());
        // Text is accepted for an integer only if it parses: "12" above gives 12, while "abc"
        // throws and does not become 0.
        QVERIFY(!tz::test::thrownText([&] { mapRow<Session>(sessionRow("d", "10:00", "abc")); }).isEmpty());
    }

    void isSystemReads() {
        auto row = [](SqlValue v) {
            return SqlRow::fromPairs({{"id", qint64(1)}, {"full_name", "a"}, {"therapy_status", "x"},
                                      {"created_at", "c"}, {"updated_at", "u"}, {"is_deleted", qint64(0)},
                                      {"is_system", v}});
        };
        QVERIFY(!mapRow<Client>(row(qint64(0))).isSystem);
        QVERIFY(mapRow<Client>(row(qint64(1))).isSystem);
        // NULL is not read as false: a required boolean without a value is an error.
        QVERIFY(!tz::test::thrownText([&] { mapRow<Client>(row(SqlValue())); }).isEmpty());
    }

    void equalityAndHash() {
        Client a = sampleClient(), b = sampleClient();
        QVERIFY(a == b);
        // Equal records must have equal hashes, or hashed containers would lose them. Below, only
        // equality is checked for the changed record, since different records may share a hash.
        QCOMPARE(a.hash(), b.hash());
        b.updatedAt = QStringLiteral("later");
        QVERIFY(!(a == b));
    }

    void textForms() {
        // The last field is empty text, which prints as nothing after its colon, unlike a NULL,
        // which prints as null.
        const Category c{1, "Первичная картина", QString("Исходное расположение песка и фигурок в начале сеанса"),
                         "#3498db", ""};
        QCOMPARE(c.toString(), QStringLiteral("Category(id: 1, name: Первичная картина, description: Исходное "
                                              "расположение песка и фигурок в начале сеанса, colorHex: #3498db, "
                                              "updatedAt: )"));
        // A companion's form shows which fields are given: Value(...) for those and Value.absent()
        // for id and updatedAt, which the insert leaves out.
        const CategoriesCompanion seed = forInsert(CategoryInsert{"Трансформация",
                                                                  QString("Изменения ландшафта в процессе проработки"),
                                                                  QString("#e67e22")});
        QCOMPARE(seed.toString(), QStringLiteral("CategoriesCompanion(id: Value.absent(), name: Value(Трансформация), "
                                                 "description: Value(Изменения ландшафта в процессе проработки), "
                                                 "colorHex: Value(#e67e22), updatedAt: Value.absent())"));
        Client client = sampleClient();
        QVERIFY(client.toString().contains(QStringLiteral("phone: null")));
        // Text forms print booleans as words, although the columns hold 0 and 1.
        QVERIFY(client.toString().contains(QStringLiteral("isSystem: false")));
    }

    void secretsNeverInTextForms() {
        // The braces set the plain numeric fields to zero, so the text form does not read
        // uninitialised memory.
        TherapistProfileData p{};
        p.pinCode = QStringLiteral("1234");
        p.masterPasswordHash = QStringLiteral("deadbeef");
        p.aiApiKey = QStringLiteral("AIzaSECRET");
        const QString text = p.toString();
        for (const char *secret : {"1234", "deadbeef", "AIzaSECRET"})
            QVERIFY2(!text.contains(QLatin1String(secret)), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("pinCode: ***")));
        // A secret that is not set prints as null, so the text still tells whether there is one
        // without showing it.
        QVERIFY(text.contains(QStringLiteral("masterPasswordSalt: null")));
        TherapistProfileCompanion c;
        c.aiApiKey = QStringLiteral("AIzaSECRET");
        c.pinCode = QString();
        QVERIFY(!c.toString().contains(QStringLiteral("AIzaSECRET")));
        // Validation works on the column values alone, so the table needs no database handle.
        TherapistProfileTable table(nullptr);
        const QString err = tz::test::thrownText([&] {
            // The companion's text is handed over because it becomes part of the exception
            // message, which is why masking in toString matters for errors too.
            table.checkIntegrity(c.toColumns(), c.toString(), true);
        });
        QVERIFY(err.isEmpty()); // all columns of the profile have defaults
    }

    void forInsertProfile() {
        // The caller gives only the PIN and the stamp. The name and specialization are filled in
        // by the insert type and written as well, in the table's column order.
        const auto c = forInsert(TherapistProfileInsert{QString("4719"), QString("2024-01-01T00:00:00.000")});
        QCOMPARE(c.toColumns().names(), QStringList({"full_name", "specialization", "pin_code", "updated_at"}));
        QCOMPARE(c.fullName.value(), QStringLiteral("Терапевт"));
    }

    // An insert writes its required fields and the optional ones it gives, a given NULL as NULL;
    // an absent optional field is left to the column default.
    void forInsertAbsentAndNull() {
        const struct {
            const char *what;
            ColumnValues columns;
            // The columns expected in the table's order, not the order in which the insert type
            // takes its fields: the image's category is given last but stands second.
            QStringList names;
            // Those of the names above whose value must be NULL; the others must not be.
            QStringList nulls;
        } cases[] = {
            {"client, only required", forInsert(ClientInsert{"Анна", "c", "u"}).toColumns(),
             {"full_name", "created_at", "updated_at"}, {}},
            {"client, phone NULL", forInsert(ClientInsert{.fullName = "Анна", .createdAt = "c", .updatedAt = "u",
                                                          .phone = std::nullopt, .email = QString("a@b")})
                                       .toColumns(),
             {"full_name", "phone", "email", "created_at", "updated_at"}, {"phone"}},
            {"session, linked client NULL",
             forInsert(SessionInsert{.clientId = 1, .sessionDate = "d", .createdAt = "c", .updatedAt = "u",
                                     .durationMinutes = qint64(60), .linkedClientId = std::nullopt})
                 .toColumns(),
             {"client_id", "session_date", "duration_minutes", "linked_client_id", "created_at", "updated_at"},
             {"linked_client_id"}},
            {"image, category NULL",
             forInsert(ImageInsert{1, "f", "o", "c", "u", std::nullopt}).toColumns(),
             {"session_id", "category_id", "file_path", "original_filename", "created_at", "updated_at"},
             {"category_id"}},
            {"category, no description",
             forInsert(CategoryInsert{.name = "Имя", .colorHex = QString("#fff")}).toColumns(),
             {"name", "color_hex"},
             {}},
        };
        for (const auto &c : cases) {
            // The lists are compared whole, so an extra column, a missing one or another order
            // fails.
            QVERIFY2(c.columns.names() == c.names, c.what);
            // Checks both directions: a listed column must be NULL, and an unlisted one must hold
            // a value.
            for (const QString &name : c.names)
                QVERIFY2(c.columns.value(name).isNull() == c.nulls.contains(name), c.what);
        }
        // Picked by position, so a case added before the session case would shift this index.
        const ColumnValues s = cases[2].columns;
        QCOMPARE(s.value("duration_minutes"), SqlValue(qint64(60)));
        QCOMPARE(s.value("client_id"), SqlValue(qint64(1)));
    }

    void integrityCheck() {
        ClientsTable clients(nullptr);
        ClientsCompanion onlyName;
        onlyName.fullName = QStringLiteral("Имя");
        // True asks for the insert rules, under which an absent column without a default is a
        // failure. The status and the two flags are absent too but are not reported, which leaves
        // two failures, in column order.
        const IntegrityResult r = clients.validateIntegrity(onlyName, true);
        QCOMPARE(r.failures.size(), 2);
        QCOMPARE(r.failures[0].fieldName, QStringLiteral("createdAt"));
        QCOMPARE(r.failures[1].fieldName, QStringLiteral("updatedAt"));
        QCOMPARE(r.failures[0].reason, kRequiredReason);
        // checkIntegrity applies the same rules but throws, with all failures in one message.
        const QString text = tz::test::thrownText(
            [&] { clients.checkIntegrity(onlyName.toColumns(), onlyName.toString(), true); });
        // The message quotes the companion's text, then gives each failure its own bulleted line,
        // and ends with a line break.
        QCOMPARE(text, QStringLiteral("InvalidDataException: Sorry, ") + onlyName.toString() +
                           QStringLiteral(" cannot be used for that because: \n• createdAt: ") + kRequiredReason +
                           QStringLiteral("\n• updatedAt: ") + kRequiredReason + QStringLiteral("\n"));

        SessionsTable sessions(nullptr);
        SessionsCompanion s = forInsert(SessionInsert{1, "2024-01-01", "c", "u"});
        s.isDeleted = qint64(0);
        // Confirms that the values are valid first, so the single failure below comes from the
        // NULL alone.
        QVERIFY(sessions.validateIntegrity(s, true).isValid());
        // A NOT NULL column given as NULL: only possible through raw column values.
        ColumnValues v = s.toColumns();
        ColumnValues withNull;
        // Copies the columns in order and swaps only is_deleted for NULL. A companion cannot
        // express this, since that field's type has no NULL.
        for (const auto &[k, val] : v.entries())
            withNull.add(k, k == "is_deleted" ? SqlValue() : val);
        const IntegrityResult nullResult = sessions.validateIntegrity(withNull, true);
        QCOMPARE(nullResult.failures.size(), 1);
        QCOMPARE(nullResult.failures[0].fieldName, QStringLiteral("isDeleted"));
        // A NULL that was given has its own reason, different from the one for a required column
        // left out.
        QCOMPARE(nullResult.failures[0].reason, kNotNullableReason);

        ClientsCompanion notesNull;
        notesNull.notes = std::nullopt;
        // False asks for the update rules: absent required columns are fine because the row
        // already has them, and notes accepts NULL.
        QVERIFY(clients.validateIntegrity(notesNull, false).isValid());
        // Each profile column has a default, so even an insert that gives nothing is valid.
        QVERIFY(TherapistProfileTable(nullptr).validateIntegrity(TherapistProfileCompanion(), true).isValid());
    }

    void tableObjects() {
        const SessionsTable s(nullptr);
        // An alias still reports the real table name, while its columns are qualified by the
        // alias, so SQL can tell the two apart.
        const SessionsTable ex = s.createAlias("excluded");
        QCOMPARE(ex.tableName(), QStringLiteral("sessions"));
        QCOMPARE(ex.aliasedName(), QStringLiteral("excluded"));
        QCOMPARE(ex.columns().first().tableName, QStringLiteral("excluded"));
        // The alias takes part in equality, though both stand for the same table.
        QVERIFY(!(s == ex));
        int a = 0, b = 0;
        QVERIFY(ClientsTable(reinterpret_cast<PracticeDatabase *>(&a)) ==
                ClientsTable(reinterpret_cast<PracticeDatabase *>(&b)));
        // Working hours are keyed by the day itself, so there can be one row for a day; images
        // have a separate id.
        QCOMPARE(WorkingHoursTable(nullptr).primaryKey(), QSet<QString>({"day_of_week"}));
        QCOMPARE(ImagesTable(nullptr).primaryKey(), QSet<QString>({"id"}));
        QVERIFY(SessionsTable(nullptr).columns().first().isAutoIncrement);
    }
};

QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
