/*
 * Exercises the shared controls and dialogs with simulated clicks and keys, then reads back text,
 * state and route depth. Dialog tests put up a ShownRoot, whose navigator counts the first page as
 * depth 1, and a dialog's answer lands in shared storage that the test reads once the dialog has
 * closed. Field tests work on bare widgets without a window. The Russian labels are part of the
 * checks, since buttons are found by their text.
 */
#include "ui/uitest.h"

#include "app/ui/dialogs.h"
#include "app/ui/formfields.h"
#include "app/ui/helphint.h"
#include "app/ui/messagebar.h"
#include "app/ui/widgets.h"

#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QVBoxLayout>

using namespace tz::app;
using tz::test::collect;
using tz::test::findButton;
using tz::test::settle;

namespace {

// The task runs at once up to the open dialog, so a caller finds it on the navigator on return.
// Taking the pointer by value keeps the storage alive in the coroutine's frame until the answer
// comes; an empty optional means that none has come yet.
QCoro::Task<> confirmInto(const QWidget *from, std::shared_ptr<std::optional<bool>> out) {
    *out = co_await confirm(from, QStringLiteral("Удалить сеанс?"), QStringLiteral("Это действие нельзя отменить."),
                            QStringLiteral("Удалить"));
}

} // namespace

// Qt Test runs each private slot as a test; a slot ending in _data fills the table for its
// namesake, which then runs once per row, and init() runs before each test.
class ControlsTest : public QObject {
    Q_OBJECT
private slots:
    // With the scale at zero, tests can read depth and geometry straight after a click instead of
    // waiting for motion to end.
    void init() { Motion::setScale(0); }
    void robotoIsBundled();
    void secretFieldTogglesBetweenDotsAndText();
    void formFieldShapesAndValidation();
    void confirmationAnswers_data();
    void confirmationAnswers();
    void messageDialogHandsBackTheButtonValue();
    void helpHintOpensSheetAndThenTheHelpPage();
    void switchAndSpinner();
    void tallDialogScrollsInsideTheWindow();
    void elidedLinesAndLabel();
};

void ControlsTest::robotoIsBundled() {
    QVERIFY(QFile::exists(QStringLiteral(":/fonts/Roboto-Regular.ttf")));
    QVERIFY(registerFonts());
    QVERIFY(QFontDatabase::families().contains(QStringLiteral("Roboto")));
    QVERIFY(QFontDatabase::isBitmapScalable(QStringLiteral("Roboto")) ||
            QFontDatabase::isSmoothlyScalable(QStringLiteral("Roboto")));
}

void ControlsTest::secretFieldTogglesBetweenDotsAndText() {
    SecretField field(Icon::Shield, QStringLiteral("Мастер-пароль"));
    QSignalSpy changed(&field, &SecretField::secretHiddenChanged);
    field.setText(QStringLiteral("секрет 1"));
    QVERIFY(field.isSecretHidden());
    QCOMPARE(field.lineEdit()->echoMode(), QLineEdit::Password);
    QCOMPARE(tz::test::child<QToolButton>(&field, "toggleButton")->toolTip(), QStringLiteral("Показать"));

    QTest::mouseClick(tz::test::child<QToolButton>(&field, "toggleButton"), Qt::LeftButton);
    QVERIFY(!field.isSecretHidden());
    QCOMPARE(field.lineEdit()->echoMode(), QLineEdit::Normal);
    QCOMPARE(tz::test::child<QToolButton>(&field, "toggleButton")->toolTip(), QStringLiteral("Скрыть"));
    QCOMPARE(field.text(), QStringLiteral("секрет 1")); // toggling never touches the text

    QTest::mouseClick(tz::test::child<QToolButton>(&field, "toggleButton"), Qt::LeftButton);
    QVERIFY(field.isSecretHidden());
    QCOMPARE(field.lineEdit()->echoMode(), QLineEdit::Password);
    // One signal for each of the two clicks: the setText() call above must not report a change of
    // visibility.
    QCOMPARE(changed.count(), 2);
}

void ControlsTest::formFieldShapesAndValidation() {
    FormFieldOptions pin;
    pin.keyboard = InputKind::Number;
    pin.maxLength = 4;
    // A validator returns the message to show, and an empty string when the text passes. This one
    // trims first and then wants exactly four digits: 4719 passes, 12a4 does not.
    pin.validator = [](const QString &t) {
        static const QRegularExpression fourDigits(QStringLiteral("^[0-9]{4}$"));
        return fourDigits.match(t.trimmed()).hasMatch() ? QString()
                                                         : QStringLiteral("PIN-код должен содержать ровно 4 цифры");
    };
    auto *pinField = buildSecretField(Icon::Lock, QStringLiteral("PIN-код для входа"), pin);
    FormFieldOptions name;
    name.validator = [](const QString &t) { return t.trimmed().isEmpty() ? QStringLiteral("Введите имя") : QString(); };
    auto *nameField = buildFormTextField(Icon::Person, QStringLiteral("ФИО терапевта"), name);
    FormFieldOptions directions;
    directions.maxLines = 4;
    directions.hint = QStringLiteral("Вход со двора");
    auto *directionsField = buildFormTextField(Icon::Walk, QStringLiteral("Как добраться (ориентиры)"), directions);

    QVERIFY(nameField->lineEdit() && nameField->hasIcon());
    // More than one line means a QPlainTextEdit inside, and lineEdit() is then null; code that
    // uses a field's line edit must allow for that.
    QVERIFY(tz::test::child<QPlainTextEdit>(directionsField, "textEdit") && !directionsField->lineEdit());
    QVERIFY(!directionsField->hasIcon()); // several lines: no icon
    QCOMPARE(tz::test::child<QPlainTextEdit>(directionsField, "textEdit")->placeholderText(), QStringLiteral("Вход со двора"));

    // The number keyboard does not filter what is typed: the letter gets in, the limit of four
    // drops only the 5, and it is the validator that refuses 12a4.
    QTest::keyClicks(pinField->lineEdit(), QStringLiteral("12a45"));
    QCOMPARE(pinField->text(), QStringLiteral("12a4")); // no fifth character
    nameField->setText(QStringLiteral("   "));

    // Every field shows its message, not just the first that fails.
    QVERIFY(!validateAll({nameField, pinField, directionsField}));
    QCOMPARE(nameField->errorText(), QStringLiteral("Введите имя"));
    QCOMPARE(pinField->errorText(), QStringLiteral("PIN-код должен содержать ровно 4 цифры"));
    QVERIFY(directionsField->errorText().isEmpty());

    nameField->setText(QStringLiteral("Анна"));
    pinField->setText(QStringLiteral("4719"));
    QVERIFY(validateAll({nameField, pinField, directionsField}));
    QVERIFY(nameField->errorText().isEmpty());
    delete pinField;
    delete nameField;
    delete directionsField;
}

void ControlsTest::confirmationAnswers_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("answer");
    QTest::newRow("confirm") << "Удалить" << true;
    QTest::newRow("cancel") << "Отмена" << false;
    // The empty action stands for the Escape key, which must answer like "Отмена".
    QTest::newRow("escape") << "" << false;
}

void ControlsTest::confirmationAnswers() {
    QFETCH(QString, action);
    QFETCH(bool, answer);
    tz::test::ShownRoot r;
    auto out = std::make_shared<std::optional<bool>>();
    confirmInto(r.nav(), out);
    // No settle() before this: the dialog is already on top of the first page when confirmInto()
    // returns.
    QCOMPARE(r.nav()->depth(), 2);
    QWidget *dialog = r.nav()->topContent();
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("dialogTitle"))->text(), QStringLiteral("Удалить сеанс?"));
    if (action.isEmpty())
        QTest::keyClick(r.nav()->routeWidgetAt(1), Qt::Key_Escape);
    else
        QTest::mouseClick(findButton(dialog, action), Qt::LeftButton);
    settle();
    QCOMPARE(r.nav()->depth(), 1);
    // Tells a refusal from a dialog that closed without finishing its task: both leave the same
    // depth, but only the first stores a value.
    QVERIFY(out->has_value());
    QCOMPARE(**out, answer);
}

void ControlsTest::messageDialogHandsBackTheButtonValue() {
    tz::test::ShownRoot r;
    // Each button pairs its label with a value, and the task yields the value: "ОК" on the screen
    // comes back as "ok".
    auto out = collect(showMessageDialog(r.nav(), QStringLiteral("Время истекло"),
                                         QStringLiteral("Сеанс с клиентом завершен по таймеру."),
                                         {{QStringLiteral("Позже"), QStringLiteral("later")},
                                          {QStringLiteral("ОК"), QStringLiteral("ok"), ButtonStyle::Filled}}));
    QTest::mouseClick(findButton(r.nav()->topContent(), QStringLiteral("ОК")), Qt::LeftButton);
    settle();
    QVERIFY(out->done);
    QCOMPARE(out->value, std::optional<QVariant>(QVariant(QStringLiteral("ok"))));
}

void ControlsTest::helpHintOpensSheetAndThenTheHelpPage() {
    tz::test::ShownRoot r;
    auto *page = new QWidget;
    auto *hint = new HelpHintButton(QStringLiteral("assets/help/schedule.md"), QStringLiteral("Шахматка"),
                                    QStringLiteral("Это ваш визуальный план."), Icon::HelpOutline, page);
    r.nav()->push(page);
    QCOMPARE(hint->toolTip(), QStringLiteral("Помощь"));

    // "ПОНЯТНО" only closes the sheet.
    QTest::mouseClick(hint, Qt::LeftButton);
    // First page, pushed page, sheet: depth 3, with the sheet at index 2 since routes count from
    // zero.
    QCOMPARE(r.nav()->depth(), 3);
    QCOMPARE(r.nav()->kindAt(2), RouteKind::Sheet);
    QTest::mouseClick(findButton(r.nav()->topContent(), QStringLiteral("ПОНЯТНО")), Qt::LeftButton);
    QCOMPARE(r.nav()->depth(), 2);

    // "ЧИТАТЬ ПОДРОБНЕЕ" closes it and opens the hint's page.
    QString opened;
    // The opener holds references to this test's locals and is replaced by nullptr below. The
    // inner QCOMPARE leaves only the lambda when it fails, though the test is still marked as
    // failed.
    r.root.setHelpOpener([&](QWidget *context, const QString &asset) {
        opened = asset;
        QCOMPARE(Navigator::of(context), r.nav());
    });
    QTest::mouseClick(hint, Qt::LeftButton);
    auto *sheet = r.nav()->topContent();
    QVERIFY(sheet->findChild<QLabel *>(QStringLiteral("hintText"))->text().contains(QStringLiteral("Это ваш визуальный план.")));
    QTest::mouseClick(findButton(sheet, QStringLiteral("ЧИТАТЬ ПОДРОБНЕЕ")), Qt::LeftButton);
    QCOMPARE(opened, QStringLiteral("assets/help/schedule.md"));
    QCOMPARE(r.nav()->depth(), 2);

    // Until the help viewer is installed, a bar says so and the sheet just closes.
    r.root.setHelpOpener(nullptr);
    QTest::mouseClick(hint, Qt::LeftButton);
    QTest::mouseClick(findButton(r.nav()->topContent(), QStringLiteral("ЧИТАТЬ ПОДРОБНЕЕ")), Qt::LeftButton);
    QCOMPARE(r.nav()->depth(), 2);
    QCOMPARE(r.root.messageBars()->last()->text, QStringLiteral("Раздел появится в следующей версии"));
}

void ControlsTest::switchAndSpinner() {
    ToggleSwitch toggle;
    QVERIFY(!toggle.isChecked());
    QTest::mouseClick(&toggle, Qt::LeftButton);
    QVERIFY(toggle.isChecked());
    toggle.setChecked(false);
    QVERIFY(!toggle.isChecked());

    tz::test::ShownRoot r;
    auto *spinner = new Spinner(24, Colors::accent, 3, r.nav()->firstPage());
    spinner->show();
    QVERIFY(spinner->isSpinning());
    spinner->hide();
    QVERIFY(!spinner->isSpinning()); // no timer left running behind a hidden ring

    BusyButton save(QStringLiteral("Сохранить"));
    save.setBusy(true);
    QVERIFY(!save.isEnabled());
    // While busy the caption is blanked, so the button has to remember it and put it back when the
    // work ends.
    QVERIFY(save.text().isEmpty());
    save.setBusy(false);
    QVERIFY(save.isEnabled());
    QCOMPARE(save.text(), QStringLiteral("Сохранить"));
}

void ControlsTest::tallDialogScrollsInsideTheWindow() {
    tz::test::ShownRoot r; // 800 x 600
    // Builds a form with the given number of fields inside a FittingScrollArea: 30 fields are
    // taller than the window, 2 are not.
    auto body = [](int rows) {
        auto *w = new QWidget;
        auto *l = new QVBoxLayout(w);
        for (int i = 0; i < rows; ++i)
            l->addWidget(buildFormTextField(Icon::Person, QStringLiteral("Поле %1").arg(i)));
        return new FittingScrollArea(w);
    };
    auto *tall = body(30);
    r.nav()->showDialog(tall);
    settle();
    QWidget *frame = tall->parentWidget();
    QVERIFY(frame->height() <= 600 - 48);
    // QRect::bottom() is top + height - 1, so a value below 600 keeps the last pixel row inside
    // the window.
    QVERIFY(frame->geometry().top() >= 0 && frame->geometry().bottom() < 600);
    QVERIFY(tall->verticalScrollBar()->maximum() > 0);
    r.nav()->pop();

    auto *shortBody = body(2);
    r.nav()->showDialog(shortBody);
    settle();
    QCOMPARE(shortBody->verticalScrollBar()->maximum(), 0); // fits: no scrolling
    QVERIFY(shortBody->height() >= shortBody->widget()->sizeHint().height());
}

QTEST_MAIN(ControlsTest)
#include "tst_controls.moc"

// Text cut to a number of lines: words wrap, a word longer than the line breaks inside, the last
// line ends in an ellipsis only when text is left over.
void ControlsTest::elidedLinesAndLabel() {
    const QFont font = appFont(14);
    const QFontMetrics fm(font);
    // Room for the first two words and 4 pixels more, so the third word has to go to the next
    // line.
    const int width = fm.horizontalAdvance(QStringLiteral("Анна Петрова")) + 4;
    QCOMPARE(elidedLines(QStringLiteral("Анна"), font, width, 2), QStringList{QStringLiteral("Анна")});
    QCOMPARE(elidedLines(QStringLiteral("Анна Петрова Ивановна"), font, width, 2),
             (QStringList{QStringLiteral("Анна Петрова"), QStringLiteral("Ивановна")}));
    // Five words need more than the two lines allowed, so the second ends in the ellipsis
    // character U+2026.
    const QStringList cut = elidedLines(QStringLiteral("Анна Петрова Ивановна Сидорова Младшая"), font, width, 2);
    QCOMPARE(cut.size(), 2);
    QVERIFY(cut.last().endsWith(QChar(0x2026)));
    const QString mail = QStringLiteral("very.long.address.without.spaces@example.com");
    const QStringList broken = elidedLines(mail, font, width, 2);
    QCOMPARE(broken.size(), 2);
    // With no spaces to wrap at, the address is broken inside the word, and neither piece may run
    // past the width.
    for (const QString &line : broken)
        QVERIFY(fm.horizontalAdvance(line) <= width);
    QCOMPARE(elidedLines(mail, font, width, 1).size(), 1);

    ElidedLabel label(mail, 2);
    label.setFont(font);
    // The margins are added so that the text gets exactly the width used above; otherwise the
    // label could break the lines elsewhere.
    label.resize(width + label.contentsMargins().left() + label.contentsMargins().right(), 60);
    label.show();
    QCOMPARE(label.text(), broken.join(QLatin1Char('\n')));
    QCOMPARE(label.fullText(), mail);
}
