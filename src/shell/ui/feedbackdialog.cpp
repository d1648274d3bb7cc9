/*
 * Collects a message from the user and hands it to the mail application as a mailto link. The free
 * functions build the body and the link, and the dialog uses the same body for the clipboard, so
 * both ways carry the same text. Sending either closes the dialog or, when the hand-over fails,
 * reveals a panel with a copy button and leaves the message in place. Text left unsent is reported
 * as a draft under one key, and the constructor takes it back under that key.
 */
#include "shell/ui/feedbackdialog.h"

#include "app/ui/card.h"
#include "app/ui/iconbox.h"
#include "app/ui/icons.h"
#include "app/ui/messagebar.h"
#include "app/ui/navigator.h"
#include "app/ui/theme.h"
#include "app/ui/urllauncher.h"
#include "app/ui/widgets.h"

#include "core/errors.h"
#include "core/logging.h"
#include "core/tasks.h"

#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSysInfo>
#include <QUrl>
#include <QVBoxLayout>

#ifndef TZ_FEEDBACK_ADDRESS
// Applies only when the build defines no address. A replacement must also be a quoted string
// literal, because QStringLiteral is applied to the macro directly.
#define TZ_FEEDBACK_ADDRESS "feedback@tiderest-zizoz.example"
#endif

namespace tz::shell {

using namespace app;

QString applicationVersionText() { return QStringLiteral("1.1.0-beta"); }

QString feedbackAddress() { return QStringLiteral(TZ_FEEDBACK_ADDRESS); }

// Works on the UTF-8 bytes, so "a b&c" becomes "a%20b%26c" and "Я" becomes "%D0%AF". The result is
// pure ASCII, which is why reading it back as Latin-1 loses nothing.
QString encodeUriComponent(const QString &text) {
    // toPercentEncoding keeps letters, digits and "-._~"; the rest of the unreserved marks join them.
    return QString::fromLatin1(text.toUtf8().toPercentEncoding(QByteArrayLiteral("!*'()")));
}

QString feedbackMailBody(const QString &message) {
    // The empty entry produces the blank line between the system block and the message; joining
    // adds no newline after the last entry.
    return QStringList{
        QStringLiteral("--- Системная информация ---"),
        QStringLiteral("Version: ") + applicationVersionText(),
        QStringLiteral("OS: ") + QSysInfo::productType(),
        QStringLiteral("---------------------------"),
        QString(),
        QStringLiteral("Ваш отзыв:"),
        message,
    }
        .join(QLatin1Char('\n'));
}

// Subject and body are encoded separately, before they are joined. A "&" or "#" typed in the
// message becomes "%26" or "%23" and so cannot end the body field early.
QString feedbackMailLink(const QString &message) {
    return QStringLiteral("mailto:") + feedbackAddress() + QStringLiteral("?subject=") +
           encodeUriComponent(kFeedbackSubject) + QStringLiteral("&body=") +
           encodeUriComponent(feedbackMailBody(message));
}

QString FeedbackDialog::mailAsText(const QString &message) {
    return QStringLiteral("Кому: ") + feedbackAddress() + QStringLiteral("\nТема: ") + kFeedbackSubject +
           QStringLiteral("\n\n") + feedbackMailBody(message);
}

namespace {
// Saving and restoring must use the same key, or the draft would not be found again.
const QString kFeedbackDraftKey = QStringLiteral("feedback");
} // namespace

QList<TypedDraft> FeedbackDialog::unsavedText() const {
    // Trimming only decides whether there is anything to keep; the draft itself holds the text
    // exactly as typed, with its spaces and line breaks.
    const QString typed = m_message->toPlainText();
    if (typed.trimmed().isEmpty())
        return {};
    return {TypedDraft{kFeedbackDraftKey, QStringLiteral("текст отзыва"), {typed}}};
}

FeedbackDialog::FeedbackDialog(QWidget *parent) : QWidget(parent) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(buildIconBox(Icon::Bug, Colors::accent, 44, 24, this));
    auto *title = makeLabel(QStringLiteral("ОБРАТНАЯ СВЯЗЬ"), TextStyle::title, Colors::text, this);
    QFont titleFont = title->font();
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    title->setFont(titleFont);
    header->addWidget(title, 1);
    layout->addLayout(header);

    auto *explanation = makeLabel(
        QStringLiteral("Заметили баг или есть идея? Напишите нам, и письмо откроется в вашем почтовом приложении."),
        TextStyle::body, withAlpha(Colors::text, 0.7), this);
    explanation->setWordWrap(true);
    layout->addWidget(explanation);

    auto *field = new Card(this, Colors::field, 14);
    auto *fieldLayout = new QVBoxLayout(field);
    fieldLayout->setContentsMargins(16, 12, 12, 12);
    m_message = new QPlainTextEdit(field);
    m_message->setObjectName(QStringLiteral("messageEdit"));
    m_message->setFont(appFont(14));
    m_message->setPlaceholderText(QStringLiteral("Опишите проблему или пожелание..."));
    m_message->setTabChangesFocus(true);
    // The card's layout already supplies the padding, so the document's own margin would add to
    // it.
    m_message->document()->setDocumentMargin(0);
    m_message->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; border: none; color: white;"
                                            " selection-background-color: %1; selection-color: black; }")
                                 .arg(cssColor(Colors::accent)));
    QPalette p = m_message->palette();
    p.setColor(QPalette::PlaceholderText, withAlpha(Colors::text, 0.3));
    m_message->setPalette(p);
    // Five lines at a time; longer text scrolls inside the field.
    m_message->setFixedHeight(QFontMetrics(m_message->font()).lineSpacing() * 5 + 6);
    fieldLayout->addWidget(m_message);
    layout->addWidget(field);
    // A draft can come with an empty list of texts, so the list is checked before first() is
    // called on it.
    if (const std::optional<TypedDraft> draft = DraftStore::instance().take(kFeedbackDraftKey);
        draft && !draft->texts.isEmpty()) {
        m_message->setPlainText(draft->texts.first());
        sayDraftRestored(this, QStringLiteral("отзыва"), QStringLiteral("ОТПРАВИТЬ"));
    }

    // Built together with the rest but kept hidden until showFailure, so a failed attempt only has
    // to show it.
    m_failure = new Card(this, withAlpha(Colors::red, 0.12), 12);
    m_failure->setObjectName(QStringLiteral("failurePanel"));
    auto *failureLayout = new QVBoxLayout(m_failure);
    failureLayout->setContentsMargins(14, 12, 14, 12);
    failureLayout->setSpacing(8);
    auto *failureText = makeLabel(QStringLiteral("Почтовое приложение не открылось. Скопируйте письмо и отправьте "
                                                 "его на адрес %1 из любой почты.")
                                      .arg(feedbackAddress()),
                                  TextStyle::note, Colors::text, m_failure);
    failureText->setWordWrap(true);
    failureText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    failureLayout->addWidget(failureText);
    m_copy = textButton(QStringLiteral("СКОПИРОВАТЬ ПИСЬМО"), Colors::accent, m_failure);
    m_copy->setObjectName(QStringLiteral("copyButton"));
    failureLayout->addWidget(m_copy, 0, Qt::AlignLeft);
    m_failure->hide();
    layout->addWidget(m_failure);
    // The text is read at the click, so edits made after the failed attempt are in the copy.
    connect(m_copy, &QPushButton::clicked, this, [this] {
        QGuiApplication::clipboard()->setText(mailAsText(m_message->toPlainText()));
        showSuccessBar(this, QStringLiteral("Письмо скопировано в буфер обмена"), 2000);
    });

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = textButton(QStringLiteral("ОТМЕНА"), withAlpha(Colors::text, 0.6), this);
    buttons->addWidget(m_cancel);
    m_send = new BusyButton(QStringLiteral("ОТПРАВИТЬ"), Colors::accent, this);
    m_send->setObjectName(QStringLiteral("sendButton"));
    buttons->addWidget(m_send);
    layout->addLayout(buttons);

    connect(m_cancel, &QPushButton::clicked, this, [this] { closeRoute(this); });
    connect(m_send, &QPushButton::clicked, this, &FeedbackDialog::sendFeedback);
}

// The flag and the button's busy look change together here; sendFeedback relies on the flag to
// refuse a second start.
void FeedbackDialog::setSending(bool sending) {
    m_isSending = sending;
    m_send->setBusy(sending);
}

// An exception from the mail hand-over is logged and then treated like a refusal, so both end in
// showFailure with the button usable again. Blank messages and calls during a running send return
// before any state changes.
void FeedbackDialog::sendFeedback() {
    const QString message = m_message->toPlainText();
    if (m_isSending || message.trimmed().isEmpty())
        return;
    setSending(true);
    bool handedOver = false;
    try {
        handedOver = composeFeedbackMail(message);
    } catch (const std::exception &e) {
        logLine(lcApp, QStringLiteral("Feedback: the mail handler failed: ") + errorText(e));
    }
    if (handedOver) {
        // The busy state is left on while the dialog closes, so another click in the meantime
        // cannot send the message twice.
        closeRoute(this);
        return;
    }
    setSending(false);
    showFailure();
}

bool FeedbackDialog::composeFeedbackMail(const QString &message) {
    const QString link = feedbackMailLink(message);
    // The link is already percent-encoded, so it is parsed as encoded text; building the URL from
    // decoded text could change the escapes. Strict mode rejects a malformed link instead of
    // repairing it.
    const QUrl url = QUrl::fromEncoded(link.toLatin1(), QUrl::StrictMode);
    if (urlLauncher(this).openUrl(url))
        return true;
    logLine(lcApp, QStringLiteral("Could not launch ") + link);
    return false;
}

// The message bar is given a display time, while the panel stays visible, through further attempts
// too, because nothing hides it again.
void FeedbackDialog::showFailure() {
    m_failure->show();
    showMessageBar(this, QStringLiteral("Не удалось открыть почтовое приложение"), BarColors::error, kErrorBarMs);
}

// The dialog is created without a parent and passed to showDialog. The call returns without
// waiting for the dialog to close.
void openFeedbackDialog(QWidget *from) {
    DialogOptions options;
    options.width = 480;
    startDetached(lcApp, showDialog(from, new FeedbackDialog, options), QStringLiteral("Feedback: "));
}

} // namespace tz::shell
