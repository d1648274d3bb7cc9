#pragma once

#include "app/ui/drafts.h"

#include <QString>
#include <QWidget>

class QPlainTextEdit;
class QPushButton;

namespace tz::app {
class BusyButton;
}

namespace tz::shell {

// The version text that the feedback mail names.
QString applicationVersionText();
// The address that receives the feedback mail (a build setting, TZ_FEEDBACK_ADDRESS).
QString feedbackAddress();

inline const QString kFeedbackSubject = QStringLiteral("Tiderest Beta Feedback");

// Percent-encoding of a URI component: UTF-8, everything but A-Z a-z 0-9 - _ . ! ~ * ' ( ) escaped.
QString encodeUriComponent(const QString &text);
// The mail body: the system information block, then the message as typed.
QString feedbackMailBody(const QString &message);
// "mailto:<address>?subject=...&body=..."
QString feedbackMailLink(const QString &message);

// "ОБРАТНАЯ СВЯЗЬ": the message is handed to the mail application as a prepared e-mail. When no
// mail application takes it, the dialog stays open with the text and offers to copy the mail.
class FeedbackDialog : public QWidget, public app::HoldsTypedText {
    Q_OBJECT
public:
    explicit FeedbackDialog(QWidget *parent = nullptr);

    // The message typed and not sent.
    QList<app::TypedDraft> unsavedText() const override;

    QPushButton *cancelButton() const { return m_cancel; }
    bool isSending() const { return m_isSending; }

    // What "ОТПРАВИТЬ" does.
    void sendFeedback();
    // Builds the link and hands it over; false when no application took it.
    bool composeFeedbackMail(const QString &message);
    // The whole mail as text, for the clipboard.
    static QString mailAsText(const QString &message);

private:
    void setSending(bool sending);
    void showFailure();

    QPlainTextEdit *m_message;
    app::BusyButton *m_send;
    QPushButton *m_cancel;
    QPushButton *m_copy;
    QWidget *m_failure;
    bool m_isSending = false;
};

// Opens the dialog over the window of from.
void openFeedbackDialog(QWidget *from);

} // namespace tz::shell
