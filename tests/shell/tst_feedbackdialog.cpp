/*
 * Drives the feedback dialog from typed text to the mail link it hands to the URL launcher. The
 * fixture installs a recording launcher in a shown root window, opens the dialog and sends by
 * clicking the real button, so a test sees what the launcher received, what the message bar says
 * and whether the dialog is still there. Link building is tested apart from the dialog, first the
 * component encoding, then one complete mailto link. The launcher can be told to refuse or throw,
 * which covers the failure panel, the copy button and a later retry.
 */
#include "ui/recordingurllauncher.h"
#include "ui/uitest.h"

#include "shell/ui/feedbackdialog.h"
#include "app/ui/messagebar.h"
#include "app/ui/rootwindow.h"
#include "app/ui/urllauncher.h"
#include "app/ui/widgets.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QSysInfo>
#include <QUrlQuery>

using namespace tz::app;
using namespace tz::shell;
using tz::test::settle;

namespace {

struct Fixture {
    // The launcher has to be installed before anything is sent. The body runs after all members
    // are initialized, so it already exists here although it is declared after the window.
    Fixture() {
        r.root.setUrlLauncher(launcher);
        openFeedbackDialog(r.nav());
        settle();
        dialog = qobject_cast<FeedbackDialog *>(r.nav()->topContent());
    }

    // Goes through the widgets, so the button's own wiring is tested too. On success the dialog
    // closes, and the dialog pointer must not be used after that.
    void send(const QString &text) {
        tz::test::child<QPlainTextEdit>(dialog, "messageEdit")->setPlainText(text);
        QTest::mouseClick(tz::test::child<BusyButton>(dialog, "sendButton"), Qt::LeftButton);
        settle();
    }
    // Depth counts the page beneath: 1 is that page alone, 2 is the page with the dialog on top.
    bool dialogOpen() const { return r.nav()->depth() == 2; }

    tz::test::ShownRoot r;
    std::shared_ptr<tz::test::RecordingUrlLauncher> launcher = std::make_shared<tz::test::RecordingUrlLauncher>();
    FeedbackDialog *dialog = nullptr;
};

} // namespace

class FeedbackDialogTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and each data row, so the scale is 0 before a
    // fixture opens its dialog.
    void init() { Motion::setScale(0); }
    void uriComponentEncoding_data();
    void uriComponentEncoding();
    void exactMailLink();
    void blankMessageDoesNothing();
    void sentMessageIsHandedOverAsTypedAndTheDialogCloses();
    void noMailApplicationKeepsTheDialogAndOffersACopy_data();
    void noMailApplicationKeepsTheDialogAndOffersACopy();
    void replacementKeepsTheTypedMessage();
};

// A replacement of the database closes the dialog: the typed message is named in the bar and
// comes back in the next one; one closed with "Отмена" keeps nothing.
void FeedbackDialogTest::replacementKeepsTheTypedMessage() {
    Fixture f;
    tz::test::child<QPlainTextEdit>(f.dialog, "messageEdit")->setPlainText(QStringLiteral("Не видно кнопки"));
    // Closes the dialog with its text neither sent nor cancelled, which is the case that must
    // leave a draft.
    f.r.nav()->closeAllHoldingRows();
    settle();
    QVERIFY(!f.dialogOpen());
    showReplacementBar(f.r.nav(), QStringLiteral("Данные восстановлены"), 0);
    // The bar joins the caller's sentence with the draft notice, which names the field the text
    // came from.
    QCOMPARE(f.r.root.messageBars()->last()->text,
             QStringLiteral("Данные восстановлены. Несохраненный текст (текст отзыва) сохранен как черновик: он "
                            "вернется, когда вы снова откроете эту запись"));
    openFeedbackDialog(f.r.nav());
    settle();
    auto *again = qobject_cast<FeedbackDialog *>(f.r.nav()->topContent());
    QVERIFY(again);
    QCOMPARE(tz::test::child<QPlainTextEdit>(again, "messageEdit")->toPlainText(), QStringLiteral("Не видно кнопки"));
    // Cancelling drops the restored draft as well, so the third dialog below starts empty.
    QTest::mouseClick(again->cancelButton(), Qt::LeftButton);
    settle();
    openFeedbackDialog(f.r.nav());
    settle();
    again = qobject_cast<FeedbackDialog *>(f.r.nav()->topContent());
    QCOMPARE(tz::test::child<QPlainTextEdit>(again, "messageEdit")->toPlainText(), QString());
}

void FeedbackDialogTest::uriComponentEncoding_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("encoded");
    // These characters pass through unchanged, punctuation included.
    QTest::newRow("unreserved") << "AZaz09-_.!~*'()" << "AZaz09-_.!~*'()";
    // A space becomes %20, not the plus sign of form encoding, and a line feed becomes %0A.
    QTest::newRow("space and line feed") << "a b\nc" << "a%20b%0Ac";
    // The percent sign is encoded too, as %25, so typed text that looks like an escape is not
    // decoded into something else.
    QTest::newRow("delimiters") << "&?#=+/:@%" << "%26%3F%23%3D%2B%2F%3A%40%25";
    // Escapes are made per UTF-8 byte: each of the three letters takes two bytes, which gives six
    // escapes.
    QTest::newRow("cyrillic") << "Жук" << "%D0%96%D1%83%D0%BA";
}

void FeedbackDialogTest::uriComponentEncoding() {
    QFETCH(QString, text);
    QFETCH(QString, encoded);
    QCOMPARE(encodeUriComponent(text), encoded);
}

void FeedbackDialogTest::exactMailLink() {
    // Depends on the machine running the test, so the expected link is built around it.
    const QString os = QSysInfo::productType();
    QVERIFY(!os.isEmpty());
    // Holds the characters that would cut a link short or split its query (&, ?, #), with a space
    // at both ends to show that nothing is trimmed.
    const QString message = QStringLiteral(" Баг & вопрос?\n#2 ");
    const QString expected =
        QStringLiteral("mailto:") + feedbackAddress() + QStringLiteral("?subject=Tiderest%20Beta%20Feedback&body=") +
        QStringLiteral("---%20%D0%A1%D0%B8%D1%81%D1%82%D0%B5%D0%BC%D0%BD%D0%B0%D1%8F%20"
                       "%D0%B8%D0%BD%D1%84%D0%BE%D1%80%D0%BC%D0%B0%D1%86%D0%B8%D1%8F%20---%0A"
                       "Version%3A%201.1.0-beta%0A"
                       "OS%3A%20") +
        encodeUriComponent(os) +
        QStringLiteral("%0A---------------------------%0A%0A"
                       "%D0%92%D0%B0%D1%88%20%D0%BE%D1%82%D0%B7%D1%8B%D0%B2%3A%0A"
                       "%20%D0%91%D0%B0%D0%B3%20%26%20%D0%B2%D0%BE%D0%BF%D1%80%D0%BE%D1%81%3F%0A%232%20");
    QCOMPARE(feedbackMailLink(message), expected);

    // What the mail application reads back out of the link.
    const QUrl url = QUrl::fromEncoded(expected.toLatin1(), QUrl::StrictMode);
    QVERIFY(url.isValid());
    // QUrl must give the link back byte for byte, since the launcher receives a QUrl and not the
    // string.
    QCOMPARE(url.toString(QUrl::FullyEncoded), expected);
    const QUrlQuery query(url);
    QCOMPARE(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), kFeedbackSubject);
    const QString body = query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded);
    // The decoded body ends with the message exactly as typed; the ampersand and hash in it did
    // not end the body early.
    QCOMPARE(body, QStringLiteral("--- Системная информация ---\nVersion: 1.1.0-beta\nOS: ") + os +
                       QStringLiteral("\n---------------------------\n\nВаш отзыв:\n") + message);
}

void FeedbackDialogTest::blankMessageDoesNothing() {
    Fixture f;
    QVERIFY(f.dialog);
    // Spaces, line feeds and a tab: not empty, but blank.
    f.send(QStringLiteral("  \n\t \n"));
    QVERIFY(f.launcher->opened.isEmpty());
    QVERIFY(f.dialogOpen());
    QVERIFY(!f.dialog->isSending());
    // A null last bar means that no message was shown, not even an error.
    QVERIFY(!f.r.root.messageBars()->last());
}

void FeedbackDialogTest::sentMessageIsHandedOverAsTypedAndTheDialogCloses() {
    Fixture f;
    const QString message = QStringLiteral("  Не сохраняется фото\nв сеансе  ");
    f.send(message);
    QCOMPARE(f.launcher->opened.size(), 1);
    // The link is compared with one made from the untrimmed message, so dropping the outer spaces
    // would fail here.
    QCOMPARE(f.launcher->opened.first().toString(QUrl::FullyEncoded), feedbackMailLink(message));
    QVERIFY(!f.dialogOpen());
}

void FeedbackDialogTest::noMailApplicationKeepsTheDialogAndOffersACopy_data() {
    QTest::addColumn<bool>("throws");
    // The launcher can fail in two ways, by returning false or by throwing; the user must see the
    // same result for both.
    QTest::newRow("no handler") << false;
    QTest::newRow("handler fails") << true;
}

void FeedbackDialogTest::noMailApplicationKeepsTheDialogAndOffersACopy() {
    QFETCH(bool, throws);
    // Declared before the fixture, so it is capturing while the dialog opens and sends.
    tz::test::LogCapture log;
    Fixture f;
    f.launcher->result = false;
    f.launcher->throws = throws;
    const QString message = QStringLiteral("Идея: тёмная тема для PDF");
    f.send(message);

    // The recorder keeps the attempt although it failed, so the retry below brings the count to 2.
    QCOMPARE(f.launcher->opened.size(), 1);
    QVERIFY(f.dialogOpen());
    QCOMPARE(tz::test::child<QPlainTextEdit>(f.dialog, "messageEdit")->toPlainText(), message);
    // The sending state has to end on failure as well, or the button could not be used for another
    // try.
    QVERIFY(!f.dialog->isSending());
    QVERIFY(tz::test::child<BusyButton>(f.dialog, "sendButton")->isEnabled());
    QVERIFY(tz::test::child<QWidget>(f.dialog, "failurePanel")->isVisible());
    const auto bar = f.r.root.messageBars()->last();
    QVERIFY(bar);
    QCOMPARE(bar->text, QStringLiteral("Не удалось открыть почтовое приложение"));
    QCOMPARE(bar->color, BarColors::error);
    // The log line is checked just for the refusal; the row that throws makes no claim about the
    // log.
    if (!throws)
        QVERIFY(log.contains(QStringLiteral("Could not launch ") + feedbackMailLink(message)));

    QTest::mouseClick(tz::test::child<QPushButton>(f.dialog, "copyButton"), Qt::LeftButton);
    const QString copied = QGuiApplication::clipboard()->text();
    QVERIFY(copied.contains(feedbackAddress()));
    QVERIFY(copied.contains(kFeedbackSubject));
    // The clipboard gets readable text, not the percent-encoded body, and the message stands last
    // and unaltered.
    QVERIFY(copied.endsWith(QStringLiteral("Ваш отзыв:\n") + message));

    // A second try goes out again once a handler answers.
    f.launcher->result = true;
    f.launcher->throws = false;
    QTest::mouseClick(tz::test::child<BusyButton>(f.dialog, "sendButton"), Qt::LeftButton);
    settle();
    // One failed and one successful attempt, both from the same dialog with the text still in
    // place.
    QCOMPARE(f.launcher->opened.size(), 2);
    QVERIFY(!f.dialogOpen());
}

QTEST_MAIN(FeedbackDialogTest)
#include "tst_feedbackdialog.moc"
