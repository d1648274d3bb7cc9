/*
 * Runs the profile settings dialog against a test database, an in-memory key store, a fake sound
 * picker and a local HTTP server, and checks what it loads, refuses, saves and leaves alone. Each
 * test makes its own fixture, opens the dialog through the navigator, works its fields and reads
 * the outcome from the profile row, the key store, the server's request count or the message bar.
 * Loading, saving and model requests are asynchronous, so the helpers wait on the dialog's own
 * state before a test looks. Data that the dialog should load has to be stored before open(), and
 * a successful save closes the dialog, after which its pointer must not be used.
 */
#include "fakehttpserver.h"
#include "memorysecurestore.h"
#include "repofixture.h"
#include "taskwait.h"
#include "ui/uitest.h"

#include "ai/aiservice.h"
#include "ai/apikeystore.h"
#include "app/ui/messagebar.h"
#include "shell/ui/profiledialog.h"
#include "app/ui/widgets.h"
#include "core/preferences.h"
#include "schedule/ringtone.h"
#include "security/credentials.h"
#include "security/secrethash.h"
#include "security/securestore.h"

#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QToolButton>

using namespace tz;
using namespace tz::app;
using namespace tz::shell;
using tz::test::FakeHttpResponse;
using tz::test::runTask;
using tz::test::settle;
using tz::test::waitUntil;

namespace {

// Builds the body of a model list answer. Names go out with the "models/" prefix and the tests
// expect them back without it: "models/gemini-2.0-pro" is listed as "gemini-2.0-pro". An empty
// list gives a valid answer with no models.
QByteArray modelsReply(const QStringList &names) {
    QJsonArray models;
    for (const QString &n : names)
        models.append(QJsonObject{{"name", "models/" + n}, {"supportedGenerationMethods", QJsonArray{"generateContent"}}});
    return QJsonDocument(QJsonObject{{"models", models}}).toJson(QJsonDocument::Compact);
}

// The sound picker's channel, answering as told.
class FakeRingtoneChannel : public schedule::MethodChannel {
public:
    QString name() const override { return schedule::kRingtoneChannelName; }
    // The call is recorded before the answer is given, so a test that sees the answer's effect can
    // already read the arguments. The answer is the one set at that moment, so it has to be set
    // before the click.
    QCoro::Task<std::optional<QVariantMap>> invokeMethod(QString method, QVariantMap arguments) override {
        calls.append({method, arguments});
        co_return answer;
    }
    // No value stands for a picker that the user cancelled.
    std::optional<QVariantMap> answer;
    QList<std::pair<QString, QVariantMap>> calls;
};

// A practice database, an in-memory key store, the AI API on a local server and a shown window.
struct Fixture {
    Fixture() {
        QVERIFY2(server.listen(), "no port for the fake AI server");
        // Points the AI service at the local server. The server has to listen first, because its
        // address is read here.
        userPreferences()->setValue(ai::AiService::kBaseUrlKey, server.baseUrl().toString());
        // The answer to model requests until a test sets another.
        server.setFallback(FakeHttpResponse::json(200, modelsReply({"gemini-1.5-flash", "gemini-1.5-pro"})));
    }
    // The dialog is closed while the database, the store and the server still exist, since members
    // are destroyed only after this body. The address is removed because the preferences outlive
    // the fixture.
    ~Fixture() {
        closeAll();
        userPreferences()->remove(ai::AiService::kBaseUrlKey);
    }

    db::ProfileRepository repo() const { return db::ProfileRepository(data.db); }
    // Reads the row with id 1 straight from the table, so a check sees what was stored and not
    // what the dialog shows.
    db::TherapistProfileData row() { return data.row<db::TherapistProfileData>(1); }

    // Returns the dialog only once its loading has ended, whether it succeeded or failed;
    // failedLoadDisablesSaving() relies on the second case.
    ProfileSettingsDialog *open(const QString &section = kSectionPersonal) {
        openProfileSettings(r.nav(), section, repo(), {ai::AiService(), ringtone, store});
        settle();
        auto *d = qobject_cast<ProfileSettingsDialog *>(r.nav()->topContent());
        // Callers use the pointer without a check, so a missing or stuck dialog aborts the whole
        // program here.
        if (!d || !waitUntil([d] { return !d->isLoading(); }))
            qFatal("profile dialog did not load");
        return d;
    }
    // Depth 2 is the first page with the dialog above it.
    bool dialogOpen() const { return r.nav()->depth() == 2; }
    void closeAll() {
        r.nav()->closeAllAboveFirst();
        settle();
    }
    // Presses "Сохранить" and waits until the save has ended.
    void save(ProfileSettingsDialog *d) {
        QTest::mouseClick(d->saveButton(), Qt::LeftButton);
        // The order of the two conditions matters: a successful save closes the dialog, and
        // d->isSaving() must not be called on it then. A refused save leaves it open with
        // isSaving() false, which ends the wait too.
        waitUntil([&] { return !dialogOpen() || !d->isSaving(); });
        settle();
    }
    // Gives an empty string when no message has been shown yet, so callers can compare without a
    // null check.
    QString lastBar() const {
        const auto bar = r.root.messageBars()->last();
        return bar ? bar->text : QString();
    }

    // The window is declared last and so destroyed first, before the database, the store and the
    // server that its dialog works with.
    test::RepoFixture data;
    // Shared with the dialog, so a test can look into the store the dialog writes to and make it
    // fail.
    std::shared_ptr<test::MemorySecureStore> store = std::make_shared<test::MemorySecureStore>();
    std::shared_ptr<FakeRingtoneChannel> ringtone = std::make_shared<FakeRingtoneChannel>();
    test::FakeHttpServer server;
    test::ShownRoot r;
};

// Sends the text key by key, so the field reacts to each character as it does to a user. It adds
// to what is already there and returns the whole text.
QString typeText(QLineEdit *edit, const QString &text) {
    edit->setFocus();
    QTest::keyClicks(edit, text);
    return edit->text();
}

} // namespace

class ProfileDialogTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { m_home = std::make_unique<test::TempHome>(); }
    // Set again before each test because sectionIsScrolledIntoViewAndHighlighted() changes the
    // scale.
    void init() { Motion::setScale(0); }
    void cleanupTestCase() { m_home.reset(); }

    void validators_data();
    void validators();
    void loadsTheStoredProfile();
    void defaultsWithoutARowAndSavingCreatesIt();
    void savesTheFormAndTheSecrets();
    void emptySecretFieldsKeepTheStoredValues();
    void keepsWhatChangedElsewhere();
    void replacementKeepsTheTypedDataNotTheSecrets();
    void refusedFormWritesNothing();
    void failedLoadDisablesSaving();
    void unreadableKeyStoreKeepsTheStoredKey();
    void modelListTriggers();
    void soundPickKeepsOrReplacesTheSound();
    void sectionIsScrolledIntoViewAndHighlighted();
    void wheelOverTheSelectorsScrollsTheForm();
    void emptyPinFieldShowsItsWholeHint();
    void refusedFieldIsScrolledIntoView();
    void opensAtItsTop();

private:
    // Lives from before the first test until after the last, so the fixtures all run under the
    // same temporary home.
    std::unique_ptr<test::TempHome> m_home;
};

// An empty message means that the text is accepted. For the PIN and the password, accepted also
// covers "nothing entered", which keeps the stored secret.
void ProfileDialogTest::validators_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    const QString pinMessage = QStringLiteral("PIN-код должен содержать ровно 4 цифры");
    const QString passwordMessage = QStringLiteral("Мастер-пароль должен быть не менее 8 символов");
    QTest::newRow("name") << "name" << " Анна " << "";
    QTest::newRow("name blank") << "name" << "   " << "Введите имя";
    QTest::newRow("pin four digits") << "pin" << "0912" << "";
    // Blanks around the PIN are dropped before counting, so four digits remain.
    QTest::newRow("pin with blanks around") << "pin" << " 0912 " << "";
    QTest::newRow("pin empty keeps") << "pin" << "" << "";
    QTest::newRow("pin blank keeps") << "pin" << "  " << "";
    QTest::newRow("pin three digits") << "pin" << "123" << pinMessage;
    QTest::newRow("pin letter") << "pin" << "12a4" << pinMessage;
    QTest::newRow("pin inner blank") << "pin" << "12 4" << pinMessage;
    // These are digits to Unicode and to QChar::isDigit(), but only 0 to 9 may pass.
    QTest::newRow("pin non-ASCII digits") << "pin" << "١٢٣٤" << pinMessage;
    QTest::newRow("password empty keeps") << "password" << "" << "";
    // Trimmed to nothing, this counts as an empty field and not as a long enough password.
    QTest::newRow("password blanks keep") << "password" << "         " << "";
    QTest::newRow("password 7") << "password" << "1234567" << passwordMessage;
    // 13 characters as typed but 7 after trimming, and the 7 decide.
    QTest::newRow("password 7 padded") << "password" << "   1234567   " << passwordMessage;
    QTest::newRow("password 8") << "password" << "12345678" << "";
    // Six Cyrillic letters and two digits make exactly the 8 characters required.
    QTest::newRow("password cyrillic 8") << "password" << "пароль12" << "";
}

void ProfileDialogTest::validators() {
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, message);
    // Any field other than "name" and "pin" goes to the password check, so a mistyped field name
    // in a new row would test the wrong validator.
    const QString got = field == "name" ? validateTherapistName(text)
                        : field == "pin" ? validateNewPin(text)
                                         : validateNewMasterPassword(text);
    QCOMPARE(got, message);
}

void ProfileDialogTest::loadsTheStoredProfile() {
    Fixture f;
    db::TherapistProfileCompanion c;
    c.fullName = QStringLiteral("Анна Петрова");
    c.specialization = QStringLiteral("Юнгианский аналитик");
    c.phone = QStringLiteral("+7 900 000-00-00");
    // Sets the column to null explicitly, which differs from leaving the companion's field unset;
    // the form has to show null as empty text.
    c.email = std::optional<QString>();
    c.officeAddress = QStringLiteral("ул. Садовая, 5");
    c.drivingDirections = QStringLiteral("Вход со двора\nдомофон 5");
    c.notificationMinutesBefore = qint64(90);
    c.notificationSoundUri = QStringLiteral("file:///sounds/bell.ogg");
    c.notificationSoundName = QStringLiteral("Колокол");
    c.aiModel = QStringLiteral("gemini-1.5-pro");
    c.isAutoAiEnabled = qint64(1);
    // The write has to be finished before the dialog opens and reads the row.
    test::await(f.repo().saveProfile(c));
    // The PIN and the master password go through the security functions because the row holds only
    // their hashes.
    runTask(security::storePin(f.repo(), QStringLiteral("2580")));
    runTask(security::setMasterPassword(f.repo(), QStringLiteral("мастер-пароль")));
    // With 26 characters this key is past the limit of 20 below which modelListTriggers() expects
    // no request, so loading it is enough to fetch the models.
    f.store->put(ai::AiApiKeyStore::kStoreKey, QStringLiteral("AIza-stored-key-0123456789"));

    ProfileSettingsDialog *d = f.open();
    QCOMPARE(d->nameField()->text(), QStringLiteral("Анна Петрова"));
    QCOMPARE(tz::test::child<FormTextField>(d, "specializationField")->text(), QStringLiteral("Юнгианский аналитик"));
    QCOMPARE(tz::test::child<FormTextField>(d, "phoneField")->text(), QStringLiteral("+7 900 000-00-00"));
    QCOMPARE(tz::test::child<FormTextField>(d, "emailField")->text(), QString());
    QCOMPARE(tz::test::child<FormTextField>(d, "officeAddressField")->text(), QStringLiteral("ул. Садовая, 5"));
    QCOMPARE(tz::test::child<FormTextField>(d, "directionsField")->text(), QStringLiteral("Вход со двора\nдомофон 5"));
    QCOMPARE(tz::test::child<SecretField>(d, "apiKeyField")->text(), QStringLiteral("AIza-stored-key-0123456789"));
    QVERIFY(tz::test::child<SecretField>(d, "apiKeyField")->isSecretHidden());
    QCOMPARE(tz::test::child<SecretField>(d, "pinField")->text(), QString()); // only its hash is stored
    QCOMPARE(d->masterPasswordField()->text(), QString());
    // The label says "change" because a master password is stored; without one it says "set", as
    // the next test checks.
    QCOMPARE(d->masterPasswordField()->label(), QStringLiteral("Изменить Мастер-пароль"));
    // 90 minutes are shown as one and a half hours.
    QCOMPARE(tz::test::child<QComboBox>(d, "leadTimeSelector")->currentText(), QStringLiteral("За 1.5 часа"));
    QCOMPARE(tz::test::child<QLabel>(d, "soundNameLabel")->toolTip(), QStringLiteral("Колокол"));
    QVERIFY(d->isAutoAnalysisEnabled());
    QCOMPARE(d->selectedModel(), QStringLiteral("gemini-1.5-pro"));
    QVERIFY(d->saveButton()->isEnabled());

    // The stored key asks for the model list once, in the header and not in the address.
    QVERIFY(waitUntil([&] { return f.server.requestCount() == 1 && !d->isLoadingModels(); }));
    const auto request = f.server.lastRequest();
    QCOMPARE(request.header("x-goog-api-key"), QByteArray("AIza-stored-key-0123456789"));
    QVERIFY(!request.target.contains("AIza"));
    QCOMPARE(tz::test::child<QComboBox>(d, "modelSelector")->currentText(), QStringLiteral("gemini-1.5-pro"));
}

void ProfileDialogTest::defaultsWithoutARowAndSavingCreatesIt() {
    Fixture f;
    // The fixture's database comes with a profile row, so it is removed to reach the case without
    // one.
    f.data.sql(QStringLiteral("DELETE FROM therapist_profile"));
    ProfileSettingsDialog *d = f.open();
    QCOMPARE(d->nameField()->text(), QStringLiteral("Терапевт"));
    QCOMPARE(tz::test::child<FormTextField>(d, "specializationField")->text(), QStringLiteral("Песочный терапевт"));
    QCOMPARE(tz::test::child<SecretField>(d, "pinField")->text(), QString());
    QCOMPARE(tz::test::child<QComboBox>(d, "leadTimeSelector")->currentText(), QStringLiteral("За 1 час"));
    QCOMPARE(tz::test::child<QLabel>(d, "soundNameLabel")->toolTip(), QStringLiteral("По умолчанию"));
    QCOMPARE(tz::test::child<QComboBox>(d, "modelSelector")->currentText(), QStringLiteral("gemini-1.5-flash"));
    QVERIFY(!d->isAutoAnalysisEnabled());
    QCOMPARE(d->masterPasswordField()->label(), QStringLiteral("Установить Мастер-пароль"));
    // Without a key there is nothing to ask the server with.
    QCOMPARE(f.server.requestCount(), 0);

    // A new row opens with the configured default PIN until the user sets one.
    const QString defaultPinKey = QStringLiteral("security/default_pin");
    // Set only after the dialog has opened: the default PIN has to be looked up when the save
    // creates the row.
    userPreferences()->setValue(defaultPinKey, QStringLiteral("1357"));
    f.save(d);
    QVERIFY(!f.dialogOpen());
    const db::TherapistProfileData row = f.row();
    QCOMPARE(row.fullName, QStringLiteral("Терапевт"));
    QCOMPARE(row.notificationMinutesBefore, 60);
    QCOMPARE(row.aiModel, QStringLiteral("gemini-1.5-flash"));
    // Both answers are kept in variables so that the preference is removed before anything is
    // checked. A failing QVERIFY leaves the function at once and would pass the preference on to
    // the following tests.
    const bool opensWithConfigured = runTask(security::checkPin(f.repo(), QStringLiteral("1357")));
    const bool opensWithBuiltIn = runTask(security::checkPin(f.repo(), QStringLiteral("4719")));
    userPreferences()->remove(defaultPinKey);
    QVERIFY(opensWithConfigured);
    QVERIFY(!opensWithBuiltIn);
}

// Scrolling the form over the lead time and the model leaves both; the save stores them as
// they were.
void ProfileDialogTest::wheelOverTheSelectorsScrollsTheForm() {
    Fixture f;
    ProfileSettingsDialog *d = f.open(kSectionNotifications);
    tz::test::child<SecretField>(d, "pinField")->setText(QStringLiteral("0912"));
    QCOMPARE(tz::test::child<QComboBox>(d, "leadTimeSelector")->currentText(), QStringLiteral("За 1 час"));
    const QString model = tz::test::child<QComboBox>(d, "modelSelector")->currentText();
    // A wheel turn over an ordinary QComboBox steps its selection. Here neither box may move, nor
    // the lead time box when it is turned once more after the other.
    for (QComboBox *box : {tz::test::child<QComboBox>(d, "leadTimeSelector"), tz::test::child<QComboBox>(d, "modelSelector"), tz::test::child<QComboBox>(d, "leadTimeSelector")})
        test::turnWheel(box);
    QCOMPARE(tz::test::child<QComboBox>(d, "leadTimeSelector")->currentText(), QStringLiteral("За 1 час"));
    // The number kept for saving is checked besides the text shown, since the two could drift
    // apart.
    QCOMPARE(d->reminderMinutes(), 60);
    QCOMPARE(tz::test::child<QComboBox>(d, "modelSelector")->currentText(), model);
    f.save(d);
    QVERIFY(!f.dialogOpen());
    QCOMPARE(f.row().notificationMinutesBefore, 60);
    QCOMPARE(f.row().aiModel, QStringLiteral("gemini-1.5-flash"));
}

// The digits of the PIN stand wide apart, but the hint of the empty field is written so that it fits.
void ProfileDialogTest::emptyPinFieldShowsItsWholeHint() {
    Fixture f;
    ProfileSettingsDialog *d = f.open(kSectionSecurity);
    QLineEdit *pin = tz::test::child<SecretField>(d, "pinField")->lineEdit();
    QVERIFY(pin->text().isEmpty());
    QVERIFY(pin->width() > 0);
    // The metrics come from the field's current font and include its letter spacing, so wide
    // spacing left on in the empty field would widen the hint as well.
    QVERIFY(QFontMetrics(pin->font()).horizontalAdvance(pin->placeholderText()) < pin->width());
    pin->setText(QStringLiteral("12"));
    // The spacing follows the content: 6 as soon as there is text, back to 0 when the field is
    // cleared.
    QCOMPARE(pin->font().letterSpacing(), 6.0);
    pin->clear();
    QCOMPARE(pin->font().letterSpacing(), 0.0);
}

namespace {
// Whether the field with the message under it lies inside the scrolled view, clear of its edges.
bool revealedWithMessage(QScrollArea *area, QWidget *field) {
    // The field's position is taken in viewport coordinates, so it already reflects how far the
    // form is scrolled.
    const QRect r(field->mapTo(area->viewport(), QPoint(0, 0)), field->size());
    // Leaves 16 pixels free at the top and the bottom: in a viewport 300 high the field must lie
    // within rows 16 to 283. The sides are not narrowed.
    const QRect room = area->viewport()->rect().adjusted(0, 16, 0, -16);
    return room.contains(r);
}
} // namespace

// "Сохранить" stays below the scrolled form: a refused field comes into view with its message,
// clear of the view's edges, and takes the keyboard, wherever the form was scrolled.
void ProfileDialogTest::refusedFieldIsScrolledIntoView() {
    Fixture f;
    // A low window makes the form longer than its view; the check of the maximum below makes sure
    // there is something to scroll.
    f.r.root.resize(800, 480);
    ProfileSettingsDialog *d = f.open();
    QScrollBar *bar = tz::test::child<QScrollArea>(d, "scrollArea")->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    // Puts the name field, at the top of the form, out of view, so the refused save has to scroll
    // up to it.
    bar->setValue(bar->maximum());
    d->nameField()->setText(QStringLiteral(" "));
    f.save(d);
    QVERIFY(f.dialogOpen());
    QCOMPARE(d->nameField()->errorText(), QStringLiteral("Введите имя"));
    QVERIFY(test::shownInScrollArea(d->nameField()));
    QVERIFY(d->nameField()->lineEdit()->hasFocus());

    // With a valid name the PIN is the only refused field, so it is the one to be revealed.
    d->nameField()->setText(QStringLiteral("Мария"));
    tz::test::child<SecretField>(d, "pinField")->setText(QStringLiteral("12"));
    // This time the form starts at its top and has to scroll down.
    bar->setValue(0);
    f.save(d);
    QCOMPARE(tz::test::child<SecretField>(d, "pinField")->errorText(), QStringLiteral("PIN-код должен содержать ровно 4 цифры"));
    QVERIFY(bar->value() > 0);
    QVERIFY(test::shownInScrollArea(tz::test::child<SecretField>(d, "pinField")));
    QVERIFY(tz::test::child<SecretField>(d, "pinField")->lineEdit()->hasFocus());

    // Typed by keyboard, as the therapist does: "12a", and a master password too short.
    auto *area = tz::test::child<QScrollArea>(d, "scrollArea");
    const struct {
        const char *field;
        const char *typed;
        QString message;
    } refused[] = {{"pinField", "12a", QStringLiteral("PIN-код должен содержать ровно 4 цифры")},
                   {"masterPasswordField", "short", QStringLiteral("Мастер-пароль должен быть не менее 8 символов")}};
    for (const auto &c : refused) {
        // Clears what an earlier step left in the PIN field, as a second refused field could take
        // the focus and the scrolling. In the PIN's own case the text is typed right afterwards.
        tz::test::child<SecretField>(d, "pinField")->setText(QString()); // only this case refused
        auto *field = tz::test::child<SecretField>(d, c.field);
        QVERIFY2(field, c.field);
        QVERIFY(tz::test::focusOn(field->lineEdit()));
        QTest::keyClicks(field->lineEdit(), QLatin1String(c.typed));
        // Typing into the field may already have brought it into view, so the form is scrolled
        // away again and the save has to do the work.
        bar->setValue(0);
        f.save(d);
        // The field's name is the failure message, which tells the cases of the loop apart.
        QVERIFY2(!field->errorText().isEmpty(), c.field);
        if (!c.message.isEmpty())
            QCOMPARE(field->errorText(), c.message);
        QVERIFY2(revealedWithMessage(area, field), c.field);
        QVERIFY(field->lineEdit()->hasFocus());
        // Empty is an accepted value, so this case does not disturb the next one.
        field->setText(QString());
    }
}

// The first block opens at the dialog's top, under the title.
void ProfileDialogTest::opensAtItsTop() {
    Fixture f;
    f.r.root.resize(1100, 760);
    ProfileSettingsDialog *d = f.open(kSectionPersonal);
    settle();
    QCOMPARE(tz::test::child<QScrollArea>(d, "scrollArea")->verticalScrollBar()->value(), 0);
    // The name field takes the keyboard without the form being scrolled for it.
    QVERIFY(d->nameField()->lineEdit()->hasFocus());
}

// The phone, the email and the lead time change elsewhere (a sync) while the dialog is open: the
// untouched fields show them, the email the user typed stays. The save writes what the user
// typed and leaves the rest as it now is.
void ProfileDialogTest::keepsWhatChangedElsewhere() {
    Fixture f;
    ProfileSettingsDialog *d = f.open();
    auto *phone = tz::test::child<FormTextField>(d, "phoneField");
    auto *email = tz::test::child<FormTextField>(d, "emailField");
    // Typed before the outside change, so this field counts as edited when the new row arrives.
    email->setText(QStringLiteral("maria@example.org"));
    // Only three columns are set; the others stay unset and are not touched by this write.
    db::TherapistProfileCompanion elsewhere;
    elsewhere.phone = std::optional<QString>(QStringLiteral("8 900"));
    elsewhere.email = std::optional<QString>(QStringLiteral("old@example.org"));
    elsewhere.notificationMinutesBefore = qint64(30);
    test::await(f.repo().saveProfile(elsewhere));
    // The dialog learns of the change asynchronously. All three columns were written in one save,
    // so once the phone has arrived the lead time can be checked too.
    QVERIFY(waitUntil([&] { return phone->text() == QStringLiteral("8 900"); }));
    QCOMPARE(d->reminderMinutes(), 30);
    // The outside write also changed the email, but the typed one wins.
    QCOMPARE(email->text(), QStringLiteral("maria@example.org"));
    d->nameField()->setText(QStringLiteral("Мария Иванова"));
    f.save(d);
    QVERIFY(!f.dialogOpen());
    const db::TherapistProfileData row = f.row();
    QCOMPARE(row.fullName, QStringLiteral("Мария Иванова"));
    // The phone and the lead time were shown but not edited, so the row must hold the outside
    // values and not those loaded at first.
    QCOMPARE(row.phone, std::optional<QString>(QStringLiteral("8 900")));
    QCOMPARE(row.email, std::optional<QString>(QStringLiteral("maria@example.org")));
    QCOMPARE(row.notificationMinutesBefore, 30);
}

// A replacement of the database closes the dialog: the typed data comes back when it opens
// again, a typed PIN does not.
void ProfileDialogTest::replacementKeepsTheTypedDataNotTheSecrets() {
    Fixture f;
    ProfileSettingsDialog *d = f.open();
    d->nameField()->setText(QStringLiteral("Мария Иванова"));
    tz::test::child<SecretField>(d, "pinField")->setText(QStringLiteral("0912"));
    // The dialog goes without a save, so the name can only come back from a draft kept outside it.
    f.r.nav()->closeAllHoldingRows();
    settle();
    QVERIFY(!f.dialogOpen());
    d = f.open();
    QCOMPARE(d->nameField()->text(), QStringLiteral("Мария Иванова"));
    // A secret must not enter the draft, so the PIN has to be typed again.
    QCOMPARE(tz::test::child<SecretField>(d, "pinField")->text(), QString());
    // The notice is waited for because it may come after the loading has ended.
    QVERIFY(waitUntil([&] { return f.lastBar().startsWith(QStringLiteral("Восстановлен черновик профиля")); }));
    f.save(d);
    QCOMPARE(f.row().fullName, QStringLiteral("Мария Иванова"));
    // The draft store is a single instance that outlives the fixture, so a draft left in it could
    // turn up in another test.
    DraftStore::instance().clear();
}

void ProfileDialogTest::savesTheFormAndTheSecrets() {
    Fixture f;
    ProfileSettingsDialog *d = f.open();
    d->nameField()->setText(QStringLiteral("  Мария Иванова "));
    // Blanks only: this field is saved as empty text, while the email, also left blank below,
    // becomes null.
    tz::test::child<FormTextField>(d, "specializationField")->setText(QStringLiteral("   "));
    tz::test::child<FormTextField>(d, "phoneField")->setText(QStringLiteral(" 8 800 "));
    tz::test::child<FormTextField>(d, "emailField")->setText(QStringLiteral("  "));
    tz::test::child<FormTextField>(d, "directionsField")->setText(QStringLiteral("  Второй этаж\n"));
    // The key is trimmed too and stored as "short-key".
    tz::test::child<SecretField>(d, "apiKeyField")->setText(QStringLiteral("  short-key "));
    tz::test::child<SecretField>(d, "pinField")->setText(QStringLiteral("0912"));
    d->masterPasswordField()->setText(QStringLiteral("  новый пароль  "));
    tz::test::child<QComboBox>(d, "leadTimeSelector")->setCurrentIndex(tz::test::child<QComboBox>(d, "leadTimeSelector")->findText(QStringLiteral("За 15 минут")));
    // setCurrentIndex() does not emit activated(), which Qt sends only for a user's choice, so the
    // signal is emitted by hand to make the change count as one.
    emit tz::test::child<QComboBox>(d, "leadTimeSelector")->activated(tz::test::child<QComboBox>(d, "leadTimeSelector")->currentIndex());
    tz::test::child<ToggleSwitch>(d, "autoAnalysisSwitch")->click();
    f.save(d);

    QVERIFY(!f.dialogOpen());
    QCOMPARE(f.lastBar(), QStringLiteral("Профиль и настройки безопасности успешно сохранены"));
    QCOMPARE(f.r.root.messageBars()->last()->color, BarColors::success);
    const db::TherapistProfileData row = f.row();
    QCOMPARE(row.fullName, QStringLiteral("Мария Иванова"));
    QCOMPARE(row.specialization, QString());
    QCOMPARE(row.phone, std::optional<QString>(QStringLiteral("8 800")));
    QCOMPARE(row.email, std::nullopt);
    // This field was never touched and stays null; it does not turn into an empty string.
    QCOMPARE(row.officeAddress, std::nullopt);
    QCOMPARE(row.drivingDirections, std::optional<QString>(QStringLiteral("Второй этаж")));
    QCOMPARE(row.notificationMinutesBefore, 15);
    QCOMPARE(row.isAutoAiEnabled, 1);
    // The stamp is checked against the test database's own clock, not the real time.
    QVERIFY2(tz::test::stampedAt(row.updatedAt, QStringLiteral("2024-05-15T10:00:00.000")), qPrintable(row.updatedAt));

    // Secrets: the key only in the store, the PIN and the master password only as hashes.
    QCOMPARE(row.aiApiKey, std::nullopt);
    QCOMPARE(f.store->values().value(ai::AiApiKeyStore::kStoreKey), QStringLiteral("short-key"));
    QVERIFY(security::isArgon2Hash(row.pinCode));
    QVERIFY(runTask(security::checkPin(f.repo(), QStringLiteral("0912"))));
    // The optional is tested before it is dereferenced, so a missing hash fails the check and does
    // not crash.
    QVERIFY(row.masterPasswordHash && !row.masterPasswordHash->contains(QStringLiteral("пароль")));
    QVERIFY(runTask(security::checkMasterPassword(f.repo(), QStringLiteral("новый пароль"))));
    // The password is trimmed before it is hashed and the check does not trim, so the text exactly
    // as typed into the form does not match. The blank inside it is kept.
    QVERIFY(!runTask(security::checkMasterPassword(f.repo(), QStringLiteral("  новый пароль  "))));

    // Clearing the key removes it from the store.
    d = f.open();
    QCOMPARE(tz::test::child<SecretField>(d, "apiKeyField")->text(), QStringLiteral("short-key"));
    // An empty key field means "remove", unlike the empty PIN and password fields, which mean
    // "keep".
    tz::test::child<SecretField>(d, "apiKeyField")->setText(QString());
    f.save(d);
    QVERIFY(!f.store->values().contains(ai::AiApiKeyStore::kStoreKey));
}

void ProfileDialogTest::emptySecretFieldsKeepTheStoredValues() {
    Fixture f;
    runTask(security::storePin(f.repo(), QStringLiteral("2580")));
    runTask(security::setMasterPassword(f.repo(), QStringLiteral("мастер-пароль")));
    // Taken after both secrets are stored, so it holds the hashes that the save must not replace.
    const db::TherapistProfileData before = f.row();

    ProfileSettingsDialog *d = f.open();
    tz::test::child<SecretField>(d, "pinField")->setText(QStringLiteral("  "));
    d->masterPasswordField()->setText(QStringLiteral("    "));
    f.save(d);
    QVERIFY(!f.dialogOpen());
    const db::TherapistProfileData after = f.row();
    // A new hash would get a new salt and differ even for the same PIN, so equal strings show that
    // the stored value was not written again.
    QCOMPARE(after.pinCode, before.pinCode);
    QCOMPARE(after.masterPasswordHash, before.masterPasswordHash);
    QCOMPARE(after.masterPasswordSalt, before.masterPasswordSalt);
}

void ProfileDialogTest::refusedFormWritesNothing() {
    Fixture f;
    const db::TherapistProfileData before = f.row();
    // Moves the clock on before the dialog opens. Otherwise an unwanted write could carry the same
    // stamp as before and the comparisons of updatedAt would miss it.
    f.data.setNow(QStringLiteral("2024-06-01T12:00:00.000"));
    ProfileSettingsDialog *d = f.open();
    d->nameField()->setText(QStringLiteral("  "));
    tz::test::child<SecretField>(d, "pinField")->setText(QStringLiteral("12a"));
    d->masterPasswordField()->setText(QStringLiteral("1234567"));
    f.save(d);
    QVERIFY(f.dialogOpen());
    // Each refused field gets its own message in one attempt; the save does not stop at the first.
    QCOMPARE(d->nameField()->errorText(), QStringLiteral("Введите имя"));
    QCOMPARE(tz::test::child<SecretField>(d, "pinField")->errorText(), QStringLiteral("PIN-код должен содержать ровно 4 цифры"));
    QCOMPARE(d->masterPasswordField()->errorText(), QStringLiteral("Мастер-пароль должен быть не менее 8 символов"));
    QCOMPARE(f.row().updatedAt, before.updatedAt);
    // A refused save has to leave the button usable for another try.
    QVERIFY(d->saveButton()->isEnabled());

    // Closing without saving writes nothing either.
    QTest::mouseClick(d->cancelButton(), Qt::LeftButton);
    settle();
    QVERIFY(!f.dialogOpen());
    QCOMPARE(f.row().updatedAt, before.updatedAt);
}

void ProfileDialogTest::failedLoadDisablesSaving() {
    Fixture f;
    // Closed before the dialog opens, so reading the profile fails.
    test::await(f.data.db->closeDatabase());
    ProfileSettingsDialog *d = f.open();
    QVERIFY(d->loadFailed());
    QVERIFY(tz::test::child<QLabel>(d, "loadError")->isVisible());
    QVERIFY(tz::test::child<QLabel>(d, "loadError")->text().startsWith(QStringLiteral("Не удалось загрузить профиль: ")));
    QVERIFY(f.lastBar().startsWith(QStringLiteral("Ошибка загрузки профиля: ")));
    QVERIFY(!d->saveButton()->isEnabled());
    // The disabled button alone would not stop a caller, so the method has to refuse as well after
    // a failed load.
    runTask(d->saveProfileSettings()); // not even a direct call writes
    QVERIFY(f.dialogOpen());
    QVERIFY(d->cancelButton()->isEnabled());
}

void ProfileDialogTest::unreadableKeyStoreKeepsTheStoredKey() {
    Fixture f;
    f.store->put(ai::AiApiKeyStore::kStoreKey, QStringLiteral("AIza-kept-key"));
    // An older database still keeps a key in its column: maybe the only copy.
    f.data.sql(QStringLiteral("UPDATE therapist_profile SET ai_api_key = 'AIza-column-key' WHERE id = 1"));
    // The store fails only while the dialog loads, so the key cannot be read.
    f.store->setFailing(true);
    ProfileSettingsDialog *d = f.open();
    // Only the key is out of reach: the rest of the profile loads and can be edited, while the key
    // field is disabled.
    QVERIFY(!d->loadFailed());
    QVERIFY(!tz::test::child<SecretField>(d, "apiKeyField")->isEnabled());
    // The store works again before the save, so a wrong write would go through and show. Taken at
    // face value, the empty key field would mean "remove the key".
    f.store->setFailing(false);
    d->nameField()->setText(QStringLiteral("Новое имя"));
    f.save(d);
    QVERIFY(!f.dialogOpen());
    QCOMPARE(f.row().fullName, QStringLiteral("Новое имя"));
    QCOMPARE(f.store->values().value(ai::AiApiKeyStore::kStoreKey), QStringLiteral("AIza-kept-key"));
    // The copy in the column must survive too, since the save could not know whether the store
    // held a key.
    QCOMPARE(f.row().aiApiKey, std::optional<QString>(QStringLiteral("AIza-column-key")));
}

void ProfileDialogTest::modelListTriggers() {
    Fixture f;
    ProfileSettingsDialog *d = f.open();
    QCOMPARE(f.server.requestCount(), 0);

    // The refresh button with an empty key field does nothing.
    QTest::mouseClick(tz::test::child<QToolButton>(d, "refreshModelsButton"), Qt::LeftButton);
    // Gives a request that should not happen the time to reach the server before the count is
    // read.
    settle();
    QCOMPARE(f.server.requestCount(), 0);

    // No request up to 20 characters, then one per change.
    QCOMPARE(typeText(tz::test::child<SecretField>(d, "apiKeyField")->lineEdit(), QStringLiteral("AIzaSyA-0123456789ab")).size(), 20);
    settle();
    QCOMPARE(f.server.requestCount(), 0);
    // The new answer has to be in place before the next key is typed, as that key triggers the
    // request.
    f.server.setFallback(FakeHttpResponse::json(200, modelsReply({"gemini-2.0-flash", "gemini-2.0-pro"})));
    // The 21st character passes the limit and starts the first request.
    typeText(tz::test::child<SecretField>(d, "apiKeyField")->lineEdit(), QStringLiteral("c"));
    QVERIFY(waitUntil([&] { return f.server.requestCount() == 1 && !d->isLoadingModels(); }));
    QCOMPARE(f.server.lastRequest().header("x-goog-api-key"), QByteArray("AIzaSyA-0123456789abc"));
    // The stored model is not in the new list: the list's first name takes its place.
    QCOMPARE(d->modelNames(), (QStringList{"gemini-2.0-flash", "gemini-2.0-pro"}));
    QCOMPARE(d->selectedModel(), QStringLiteral("gemini-2.0-flash"));
    // The 22nd character changes the key again, and each change past the limit asks again.
    typeText(tz::test::child<SecretField>(d, "apiKeyField")->lineEdit(), QStringLiteral("d"));
    QVERIFY(waitUntil([&] { return f.server.requestCount() == 2 && !d->isLoadingModels(); }));

    // A user's choice stands; an empty list keeps it.
    tz::test::child<QComboBox>(d, "modelSelector")->setCurrentIndex(1);
    // Emitted by hand, as setCurrentIndex() alone does not report a user's choice.
    emit tz::test::child<QComboBox>(d, "modelSelector")->activated(1);
    QCOMPARE(d->selectedModel(), QStringLiteral("gemini-2.0-pro"));
    // A successful answer without models. Unlike a filled list that lacks the chosen model, it
    // must not move the selection.
    f.server.setFallback(FakeHttpResponse::json(200, modelsReply({})));
    QTest::mouseClick(tz::test::child<QToolButton>(d, "refreshModelsButton"), Qt::LeftButton);
    QVERIFY(waitUntil([&] { return f.server.requestCount() == 3 && !d->isLoadingModels(); }));
    QCOMPARE(d->selectedModel(), QStringLiteral("gemini-2.0-pro"));
    QCOMPARE(tz::test::child<QComboBox>(d, "modelSelector")->currentText(), QStringLiteral("gemini-2.0-pro"));

    // A failed request gives the service's fallback names.
    f.server.setFallback(FakeHttpResponse::json(500, "{}"));
    QTest::mouseClick(tz::test::child<QToolButton>(d, "refreshModelsButton"), Qt::LeftButton);
    QVERIFY(waitUntil([&] { return f.server.requestCount() == 4 && !d->isLoadingModels(); }));
    // After the error the names come from the service itself, so the selector is not left empty.
    QCOMPARE(d->modelNames(), ai::AiService::fallbackModels());

    // Copied before the save, which closes the dialog.
    const QString model = d->selectedModel();
    QCOMPARE(model, ai::AiService::fallbackModels().first());
    f.save(d);
    QCOMPARE(f.row().aiModel, model);
}

void ProfileDialogTest::soundPickKeepsOrReplacesTheSound() {
    Fixture f;
    ProfileSettingsDialog *d = f.open();
    // The fake answers with whatever is set at the time of the call, so this comes before the
    // click.
    f.ringtone->answer = QVariantMap{{"uri", "file:///sounds/gong.ogg"}, {"name", "Гонг"}};
    QTest::mouseClick(tz::test::child<QAbstractButton>(d, "soundRow"), Qt::LeftButton);
    QVERIFY(waitUntil([&] { return f.ringtone->calls.size() == 1 && d->soundName(); }));
    QCOMPARE(f.ringtone->calls.first().first, schedule::kPickRingtoneMethod);
    // No sound has been chosen yet. value() returns an invalid QVariant for a missing key as well,
    // so leaving the argument out passes too.
    QCOMPARE(f.ringtone->calls.first().second.value("currentUri"), QVariant());
    QCOMPARE(tz::test::child<QLabel>(d, "soundNameLabel")->toolTip(), QStringLiteral("Гонг"));

    // Cancelled: the previous sound stays.
    f.ringtone->answer.reset();
    // Created before the click, because the signal may be emitted while the click is still being
    // handled.
    QSignalSpy picked(d, &ProfileSettingsDialog::soundPicked);
    QTest::mouseClick(tz::test::child<QAbstractButton>(d, "soundRow"), Qt::LeftButton);
    // wait() returns true only for a signal that arrives after it has started. If the signal came
    // during the click, wait() runs out and the recorded count decides.
    QVERIFY(picked.wait() || picked.size() == 1);
    // The picker is given the sound chosen a moment ago, although it is not saved yet.
    QCOMPARE(f.ringtone->calls.last().second.value("currentUri").toString(), QStringLiteral("file:///sounds/gong.ogg"));
    QCOMPARE(d->soundName(), std::optional<QString>(QStringLiteral("Гонг")));

    f.save(d);
    QCOMPARE(f.row().notificationSoundUri, std::optional<QString>(QStringLiteral("file:///sounds/gong.ogg")));
    QCOMPARE(f.row().notificationSoundName, std::optional<QString>(QStringLiteral("Гонг")));
}

void ProfileDialogTest::sectionIsScrolledIntoViewAndHighlighted() {
    Fixture f;
    // With a zero scale there would be no highlight left to observe.
    Motion::setScale(0.25); // 150 ms scroll, 500 ms highlight
    f.r.root.resize(800, 500);
    ProfileSettingsDialog *d = f.open(kSectionSecurity);
    QCOMPARE(d->highlightedSection(), std::optional<QString>(kSectionSecurity));
    // Captions are found by object name, which is "caption_" followed by the section's key.
    QWidget *caption = tz::test::child<QWidget>(d, QStringLiteral("caption_") + kSectionSecurity);
    QScrollBar *bar = tz::test::child<QScrollArea>(d, "scrollArea")->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    // The caption should end within the top 40 pixels of the view. A section near the end of the
    // form cannot get that far, so the end of the scroll range is accepted as well.
    QVERIFY(waitUntil([&] {
        const int y = caption->mapTo(tz::test::child<QScrollArea>(d, "scrollArea")->viewport(), QPoint(0, 0)).y();
        return (y >= 0 && y < 40) || bar->value() == bar->maximum();
    }, 2000));
    // Rules out that the wait succeeded without any scrolling.
    QVERIFY(bar->value() > 0);
    // The highlight is temporary and has to go away by itself.
    QVERIFY(waitUntil([&] { return !d->highlightedSection(); }, 2000));

    // An unknown key scrolls nowhere.
    f.closeAll();
    // The earlier dialog has been closed, so the pointer is replaced before it is used again.
    d = f.open(QStringLiteral("elsewhere"));
    settle();
    // The dialog still opens for an unknown key, but without a highlight.
    QCOMPARE(d->highlightedSection(), std::nullopt);
    QCOMPARE(tz::test::child<QScrollArea>(d, "scrollArea")->verticalScrollBar()->value(), 0);
}

QTEST_MAIN(ProfileDialogTest)
#include "tst_profiledialog.moc"
