/*
 * Builds the labelled input fields of the forms around either a one-line or a multi-line editor,
 * and lets callers treat both alike. Changes in the editor come out as the field's own signal,
 * while an event filter on the editor and its box turns presses and opening keys into the tap
 * callback and draws the focus outline. Validation runs on request: the message is stored, shown
 * under the box and marked by a red border, and while it is set the focus outline stays out of the
 * way. The secret field adds a toggle to the one-line form, and a group of fields can be validated
 * together.
 */
#include "app/ui/formfields.h"

#include "app/ui/card.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"

#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace tz::app {

static Qt::InputMethodHints hintsFor(InputKind kind) {
    switch (kind) {
    case InputKind::Phone: return Qt::ImhDialableCharactersOnly;
    case InputKind::Email: return Qt::ImhEmailCharactersOnly;
    case InputKind::Number: return Qt::ImhDigitsOnly;
    case InputKind::Text: break;
    }
    return Qt::ImhNone;
}

// Creates exactly one of m_line and m_multi, and the other methods pick the editor by testing
// which pointer is set. The validator and onTap are moved out of options before the body runs, so
// the body must use m_validator and m_onTap instead.
FormTextField::FormTextField(std::optional<Icon> icon, const QString &label, FormFieldOptions options, QWidget *parent)
    : QWidget(parent), m_labelText(label), m_validator(std::move(options.validator)), m_onTap(std::move(options.onTap)) {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(4);

    m_box = new Card(this, Colors::field, 14);
    m_row = new QHBoxLayout(m_box);
    m_row->setContentsMargins(16, 14, 12, 14);
    m_row->setSpacing(12);
    const bool multiLine = options.maxLines > 1;
    if (icon && !multiLine) {
        m_icon = new QLabel(m_box);
        m_icon->setPixmap(iconPixmap(*icon, withAlpha(Colors::text, 0.6), 20, devicePixelRatioF()));
        m_icon->setFixedSize(20, 20);
        m_row->addWidget(m_icon, 0, Qt::AlignVCenter);
    }

    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    m_caption = makeLabel(label, TextStyle::footnote, withAlpha(Colors::text, 0.6), m_box);
    column->addWidget(m_caption);

    const QString editorStyle = QStringLiteral(
        "background: transparent; border: none; padding: 0; color: white; lineedit-password-character: 8226;"
        " selection-background-color: %1; selection-color: black;")
                                    .arg(cssColor(Colors::accent));
    if (multiLine) {
        m_multi = new QPlainTextEdit(m_box);
        m_multi->setObjectName(QStringLiteral("textEdit"));
        m_multi->setFont(appFont(14));
        m_multi->setStyleSheet(QStringLiteral("QPlainTextEdit { %1 }").arg(editorStyle));
        m_multi->setPlaceholderText(options.hint);
        m_multi->setTabChangesFocus(true);
        m_multi->document()->setDocumentMargin(0);
        m_multi->setInputMethodHints(hintsFor(options.keyboard));
        const int lineHeight = QFontMetrics(m_multi->font()).lineSpacing();
        // The font is set before it is measured here. Three lines at a line spacing of 17 give 3 *
        // 17 + 6 = 57 pixels, and longer text scrolls inside that height.
        m_multi->setFixedHeight(lineHeight * options.maxLines + 6);
        QPalette p = m_multi->palette();
        p.setColor(QPalette::PlaceholderText, withAlpha(Colors::text, 0.3));
        m_multi->setPalette(p);
        // QPlainTextEdit has no length limit of its own, so the text is cut after the change: with
        // a limit of 5, "abcdefg" becomes "abcde". The blocker keeps setPlainText from running
        // this handler again, so listeners get one signal, with the cut text. setPlainText also
        // puts the cursor at the start, hence the move to the end.
        connect(m_multi, &QPlainTextEdit::textChanged, this, [this, maxLength = options.maxLength] {
            if (maxLength > 0 && m_multi->toPlainText().size() > maxLength) {
                QSignalBlocker block(m_multi);
                m_multi->setPlainText(m_multi->toPlainText().left(maxLength));
                m_multi->moveCursor(QTextCursor::End);
            }
            emit textChanged(m_multi->toPlainText());
        });
        m_multi->installEventFilter(this);
        column->addWidget(m_multi);
    } else {
        m_line = new QLineEdit(m_box);
        m_line->setFont(appFont(14));
        m_line->setStyleSheet(QStringLiteral("QLineEdit { %1 }").arg(editorStyle));
        m_line->setPlaceholderText(options.hint);
        m_line->setInputMethodHints(hintsFor(options.keyboard));
        // Zero must not be passed on: QLineEdit would take it as a limit of no characters at all.
        if (options.maxLength > 0)
            m_line->setMaxLength(options.maxLength);
        QPalette p = m_line->palette();
        p.setColor(QPalette::PlaceholderText, withAlpha(Colors::text, 0.3));
        m_line->setPalette(p);
        connect(m_line, &QLineEdit::textChanged, this, &FormTextField::textChanged);
        m_line->installEventFilter(this);
        column->addWidget(m_line);
    }
    m_row->addLayout(column, 1);
    if (options.readOnly) {
        if (m_line)
            m_line->setReadOnly(true);
        else
            m_multi->setReadOnly(true);
        // With a callback, Tab and clicks can still focus the read-only field, so the opening keys
        // reach it. m_opensOnKey is set only here, so in an editable field Space and Enter keep
        // their normal meaning.
        editor()->setFocusPolicy(m_onTap ? Qt::StrongFocus : Qt::NoFocus);
        m_opensOnKey = bool(m_onTap);
    }
    if (m_onTap) {
        m_box->setCursor(Qt::PointingHandCursor);
        editor()->setCursor(Qt::PointingHandCursor);
        // The editor has its filter already. The box needs one for presses on the margins around
        // the editor, and the viewport because that is where a QPlainTextEdit gets its mouse
        // events.
        m_box->installEventFilter(this);
        if (m_multi)
            m_multi->viewport()->installEventFilter(this);
    }
    // Giving the focus to the field as a whole hands it to the editor inside.
    setFocusProxy(editor());
    outer->addWidget(m_box);

    m_errorLabel = makeLabel(QString(), TextStyle::footnote, Colors::red, this);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setContentsMargins(16, 0, 16, 0);
    m_errorLabel->hide();
    outer->addWidget(m_errorLabel);
}

QWidget *FormTextField::editor() const {
    return m_line ? static_cast<QWidget *>(m_line) : static_cast<QWidget *>(m_multi);
}

QString FormTextField::text() const { return m_line ? m_line->text() : m_multi->toPlainText(); }

// A change made here reaches textChanged just as typing does, so a listener that calls setText has
// to allow for being called again.
void FormTextField::setText(const QString &text) {
    if (m_line)
        m_line->setText(text);
    else
        m_multi->setPlainText(text);
}

// The outcome is read back from m_error, so the message has to be set first. Without a validator
// this clears any earlier message, including one set by hand, and passes.
bool FormTextField::validate() {
    setErrorText(m_validator ? m_validator(text()) : QString());
    return m_error.isEmpty();
}

// Sets the text, its visibility and the border together, so they can't disagree. An empty message
// hides the label and removes the border.
void FormTextField::setErrorText(const QString &message) {
    m_error = message;
    m_errorLabel->setText(message);
    m_errorLabel->setVisible(!message.isEmpty());
    m_box->setBorder(message.isEmpty() ? QColor(Qt::transparent) : withAlpha(Colors::red, 0.8), message.isEmpty() ? 0 : 1);
}

void FormTextField::addTrailing(QWidget *w) { m_row->addWidget(w, 0, Qt::AlignVCenter); }

// Returning true ends the event here, so the editor never sees a release or key that ran the
// callback. Everything else goes on to its target.
bool FormTextField::eventFilter(QObject *o, QEvent *e) {
    // Only the release of the left button counts; the press still reaches the editor.
    if (m_onTap && e->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent *>(e)->button() == Qt::LeftButton &&
        (o == m_box || o == editor() || (m_multi && o == m_multi->viewport()))) {
        m_onTap();
        return true;
    }
    if (m_opensOnKey && o == editor() && e->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(e);
        const bool opens = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Space ||
                           key->key() == Qt::Key_F4 ||
                           (key->key() == Qt::Key_Down && (key->modifiers() & Qt::AltModifier));
        if (opens) {
            m_onTap();
            return true;
        }
    }
    // A thin accent outline while the field has the keyboard, so the desktop user sees where typing goes.
    if (o == editor() && m_error.isEmpty()) {
        // Skipped while an error is shown, since the outline would replace the red border. The
        // focus event itself is passed on, as the editor needs it too.
        if (e->type() == QEvent::FocusIn)
            m_box->setBorder(withAlpha(Colors::accent, 0.6), 1);
        else if (e->type() == QEvent::FocusOut)
            m_box->setBorder(Qt::transparent, 0);
    }
    return QWidget::eventFilter(o, e);
}

// Forces a one-line editor whatever the caller asked for: SecretField uses lineEdit() without a
// check, and that is null in a multi-line field.
static FormFieldOptions singleLine(FormFieldOptions o) {
    o.maxLines = 1;
    return o;
}

SecretField::SecretField(std::optional<Icon> icon, const QString &label, FormFieldOptions options, QWidget *parent)
    : FormTextField(icon, label, singleLine(std::move(options)), parent) {
    m_toggle = iconButton(Icon::Eye, withAlpha(Colors::text, 0.6), 20, QStringLiteral("Показать"), this);
    m_toggle->setObjectName(QStringLiteral("toggleButton"));
    // Tab can reach the eye but a click doesn't focus it, so typing can go on in the editor after
    // a click.
    m_toggle->setFocusPolicy(Qt::TabFocus);
    connect(m_toggle, &QToolButton::clicked, this, [this] { setSecretHidden(!m_hidden); });
    addTrailing(m_toggle);
    // Set directly, because m_hidden already starts as true and setSecretHidden(true) would return
    // without doing anything.
    lineEdit()->setEchoMode(QLineEdit::Password);
}

void SecretField::setSecretHidden(bool hidden) {
    // An unchanged state returns early, so secretHiddenChanged is emitted only for a real change.
    if (hidden == m_hidden)
        return;
    m_hidden = hidden;
    lineEdit()->setEchoMode(hidden ? QLineEdit::Password : QLineEdit::Normal);
    m_toggle->setIcon(makeIcon(hidden ? Icon::Eye : Icon::EyeOff, withAlpha(Colors::text, 0.6)));
    m_toggle->setToolTip(hidden ? QStringLiteral("Показать") : QStringLiteral("Скрыть"));
    emit secretHiddenChanged(hidden);
}

FormTextField *buildFormTextField(std::optional<Icon> icon, const QString &label, FormFieldOptions options,
                                  QWidget *parent) {
    return new FormTextField(icon, label, std::move(options), parent);
}

SecretField *buildSecretField(std::optional<Icon> icon, const QString &label, FormFieldOptions options,
                              QWidget *parent) {
    return new SecretField(icon, label, std::move(options), parent);
}

// The pointers must not be null. An empty list passes.
bool validateAll(std::initializer_list<FormTextField *> fields) {
    FormTextField *firstRefused = nullptr;
    for (FormTextField *f : fields) {
        // validate() stands first in the condition so that it runs for each field, even after one
        // was refused. If the second and third fields fail, both show messages and the second is
        // revealed.
        if (!f->validate() && !firstRefused)
            firstRefused = f;
    }
    if (firstRefused)
        revealField(firstRefused);
    return !firstRefused;
}

} // namespace tz::app
