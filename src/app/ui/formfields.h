#pragma once

#include "app/ui/icons.h"

#include <QWidget>

#include <functional>
#include <initializer_list>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QHBoxLayout;
class QToolButton;

namespace tz::app {

class Card;

// What the platform keyboard should offer; on the desktop only a hint to input methods.
enum class InputKind { Text, Phone, Email, Number };

// Gives the message to show under the field, or an empty text when the value is fine.
using Validator = std::function<QString(const QString &text)>;

struct FormFieldOptions {
    QString hint;
    InputKind keyboard = InputKind::Text;
    int maxLines = 1;   // more than one: a multi-line field, which shows no icon
    Validator validator; // none: always valid
    int maxLength = 0;   // 0: no limit; no counter is shown
    bool readOnly = false;      // takes no typing; no keyboard focus either, unless it has onTap
    // Run by a press anywhere on the field, and on a read-only field by Enter, Space, F4 or
    // Alt+Down while it has the keyboard (the keys that open a picker).
    std::function<void()> onTap;
};

// The labelled dark text field of the forms: filled with the field colour, no outline, corner
// radius 14, inner margin 16 across and 14 down, the label small and dim, white 14 px text.
// Validators run only when validate() is called (on save), and the message stays until the next run.
class FormTextField : public QWidget {
    Q_OBJECT
public:
    FormTextField(std::optional<Icon> icon, const QString &label, FormFieldOptions options = {},
                  QWidget *parent = nullptr);

    QString text() const;
    void setText(const QString &text);
    QString label() const { return m_labelText; }

    QLineEdit *lineEdit() const { return m_line; }      // single-line fields
    QWidget *editor() const;
    bool hasIcon() const { return m_icon != nullptr; }

    bool validate();
    QString errorText() const { return m_error; }
    void setErrorText(const QString &message);

    // A control at the end of the field (the eye button of a secret field, a refresh button...).
    void addTrailing(QWidget *w);

signals:
    void textChanged(const QString &text);

protected:
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    QString m_labelText;
    Validator m_validator;
    Card *m_box;
    QLabel *m_icon = nullptr;
    QLabel *m_caption;
    QLabel *m_errorLabel;
    QLineEdit *m_line = nullptr;
    QPlainTextEdit *m_multi = nullptr;
    QHBoxLayout *m_row;
    QString m_error;
    std::function<void()> m_onTap;
    bool m_opensOnKey = false;
};

// A one-line field whose text shows as "•" while hidden, with an eye button at its end: an open
// eye while hidden, a crossed-out eye while shown. It starts hidden.
class SecretField : public FormTextField {
    Q_OBJECT
public:
    SecretField(std::optional<Icon> icon, const QString &label, FormFieldOptions options = {},
                QWidget *parent = nullptr);

    bool isSecretHidden() const { return m_hidden; }
    void setSecretHidden(bool hidden);

signals:
    void secretHiddenChanged(bool hidden);

private:
    bool m_hidden = true;
    QToolButton *m_toggle;
};

FormTextField *buildFormTextField(std::optional<Icon> icon, const QString &label, FormFieldOptions options = {},
                                  QWidget *parent = nullptr);
SecretField *buildSecretField(std::optional<Icon> icon, const QString &label, FormFieldOptions options = {},
                              QWidget *parent = nullptr);

// Runs every field's validator (all of them show their messages); true when all pass. The first
// field refused is brought into view with the keyboard focus (revealField).
bool validateAll(std::initializer_list<FormTextField *> fields);

} // namespace tz::app
