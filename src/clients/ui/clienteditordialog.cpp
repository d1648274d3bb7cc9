/*
 * One form both creates and edits a client; whether m_client is set decides which. The client is
 * handled as a list of texts in the order of the fields, and m_openedTexts is the baseline the
 * rest compares with: followRecord to find untouched fields, unsavedText to decide whether there
 * is a draft, saveClient to work out the changed columns. While an edited client's form is open,
 * the watch can move that baseline or lock saving. A successful save closes the form with the
 * client's id, and a failed one gives it back with the typed texts in place.
 */
#include "clients/ui/clienteditordialog.h"

#include "app/ui/async.h"
#include "app/ui/formfields.h"
#include "app/ui/messagebar.h"
#include "app/ui/navigator.h"
#include "app/ui/pickers.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "clients/clientfields.h"
#include "core/errors.h"
#include "core/logging.h"
#include "database/watchhookup.h"

#include <QCoroFuture>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tz::clients {

using namespace tz::app;

namespace {
// pickClientDate both reads and writes a field in this format, so a picked date is understood when
// the picker opens again.
const QString kDateFormat = QStringLiteral("dd.MM.yyyy");
// Positions in m_fields, counted from 0. They have to move together with the list built in the
// constructor.
constexpr int kBirthField = 2;
constexpr int kFirstContactField = 4;
} // namespace

ClientEditorDialog::ClientEditorDialog(app::Repositories repos, NowSource now, std::optional<db::Client> client,
                                       app::Pickers pickers, QWidget *parent)
    : QWidget(parent), m_repos(std::move(repos)), m_now(std::move(now)), m_pickers(std::move(pickers)),
      m_client(std::move(client)) {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: %1; }")
                              .arg(cssColor(Colors::card)));
    auto *column = new QWidget;
    auto *l = new QVBoxLayout(column);
    l->setContentsMargins(0, 0, 8, 0);
    l->setSpacing(16);

    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    auto *badge = new QLabel(column);
    badge->setFixedSize(40, 40);
    badge->setAlignment(Qt::AlignCenter);
    badge->setPixmap(iconPixmap(m_client ? Icon::Edit : Icon::PersonAdd, Colors::accent, 22, devicePixelRatioF()));
    badge->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 10px; }")
                             .arg(cssColor(withAlpha(Colors::accent, 0.1))));
    header->addWidget(badge);
    header->addWidget(
        makeLabel(m_client ? QStringLiteral("Редактирование") : QStringLiteral("Новый клиент"), TextStyle::title), 1);
    l->addLayout(header);

    const QString dateHint = QStringLiteral("Выберите дату...");
    FormFieldOptions name;
    // The only field with a check: a name of nothing but spaces is refused, and an empty result
    // means the text is accepted.
    name.validator = [](const QString &t) {
        return t.trimmed().isEmpty() ? QStringLiteral("Введите имя клиента") : QString();
    };
    FormFieldOptions phone;
    phone.keyboard = InputKind::Phone;
    FormFieldOptions email;
    email.keyboard = InputKind::Email;
    FormFieldOptions request;
    request.maxLines = 2;
    FormFieldOptions notes;
    notes.maxLines = 3;
    // The date fields take no typing: a press, or Enter or Space while they have the keyboard,
    // opens the picker.
    auto dateOptions = [&](int index) {
        FormFieldOptions o;
        o.hint = dateHint;
        o.readOnly = true;
        // The field is looked up by index at the tap, since m_fields is still empty while the
        // options are built. Only `this` and the index are captured, both by value, so the handler
        // can outlive the constructor.
        o.onTap = [this, index] {
            startDetached(lcApp, pickClientDate(m_fields.at(index)), QStringLiteral("Date picker: "));
        };
        return o;
    };
    // This order is shared with clientFieldTexts and clientFieldsFromTexts, which know the fields
    // by position alone. A field added or moved here has to be added or moved there, in
    // kClientFieldCount and in the two date indices.
    m_fields = {buildFormTextField(Icon::Person, QStringLiteral("ФИО (обязательно)"), name, column),
                buildFormTextField(Icon::Phone, QStringLiteral("Телефон"), phone, column),
                buildFormTextField(Icon::Calendar, QStringLiteral("Дата рождения"), dateOptions(kBirthField), column),
                buildFormTextField(Icon::Email, QStringLiteral("Email"), email, column),
                buildFormTextField(Icon::CalendarCheck, QStringLiteral("Дата первичного обращения"),
                                   dateOptions(kFirstContactField), column),
                buildFormTextField(std::nullopt, QStringLiteral("Первичный запрос"), request, column),
                buildFormTextField(std::nullopt, QStringLiteral("Примечания"), notes, column)};
    // A new client starts from a full list of empty strings, so the baseline can be indexed like
    // that of an edited one.
    m_openedTexts = m_client ? clientFieldTexts(*m_client) : QStringList(kClientFieldCount, QString());
    QStringList texts = m_openedTexts;
    // What a replacement of the database left unsaved in this form comes back.
    const std::optional<TypedDraft> draft = DraftStore::instance().take(draftKey());
    // The size check keeps the loop below within the list, and a draft equal to the stored texts
    // is not worth announcing. A restored draft goes only into the fields: m_openedTexts keeps the
    // stored values, so the restored texts count as typed and the next save includes them.
    const bool restored = draft && draft->texts.size() == kClientFieldCount && draft->texts != texts;
    if (restored)
        texts = draft->texts;
    for (int i = 0; i < kClientFieldCount; ++i) {
        m_fields[i]->setText(texts[i]);
        l->addWidget(m_fields[i]);
    }
    if (restored)
        sayDraftRestored(this, QStringLiteral("карточки"), QStringLiteral("Сохранить"));

    m_goneText = makeLabel(QString(), TextStyle::noteStrong, Colors::red, column);
    m_goneText->setObjectName(QStringLiteral("clientGone"));
    m_goneText->setWordWrap(true);
    m_goneText->hide();
    l->addWidget(m_goneText);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_cancel = textButton(QStringLiteral("Отмена"), withAlpha(Colors::text, 0.6), column);
    m_save = new BusyButton(QStringLiteral("Сохранить"), Colors::accent, column);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_save);
    l->addLayout(buttons);
    scroll->setWidget(column);
    outer->addWidget(scroll);
    setMinimumWidth(420);

    connect(m_cancel, &QPushButton::clicked, this, [this] { closeRoute(this); });
    connect(m_save, &QPushButton::clicked, this,
            [this] { startDetached(lcApp, saveClient(), QStringLiteral("Client editor: ")); });
    // Comes last because followRecord writes to the fields, the notice and the save button. A new
    // client has no row to follow.
    if (m_client) {
        db::keepWatching<std::optional<db::Client>>(
            this,
            [clients = m_repos.clients, id = m_client->id](QObject *parent) {
                return clients->watchClientRecord(id, parent);
            },
            [this](const std::optional<db::Client> &row) { followRecord(row); },
            // The form goes on with the row it opened with; its save still matches the live row only.
            [](const QString &text) { logLine(lcApp, QStringLiteral("Client editor row: ") + text); },
            m_repos.replacements);
    }
}

// Merges a delivered row into the open form. Say the phone opened as "123" and the row now has
// "456": an untouched field changes to "456", while one where the user typed "789" keeps it and is
// from then on compared with "456".
void ClientEditorDialog::followRecord(const std::optional<db::Client> &row) {
    if (row) {
        // The stored value shows where the user typed nothing; a save compares with it.
        const QStringList stored = clientFieldTexts(*row);
        for (int i = 0; i < kClientFieldCount; ++i) {
            if (m_fields[i]->text() == m_openedTexts[i] && stored[i] != m_openedTexts[i])
                m_fields[i]->setText(stored[i]);
        }
        // Moved only after the loop, which needs the old baseline to tell untouched fields from
        // typed ones.
        m_openedTexts = stored;
        // An empty delivery skips this, so the last known row still supplies the name and the key
        // for a draft.
        m_client = row;
    }
    // Worked out anew on each delivery: a client restored from the archive while the form is open
    // makes it savable again.
    m_gone = !row || row->isDeleted;
    m_goneText->setText(row ? QStringLiteral("Клиент перенесен в архив. Изменения в этой форме не сохранятся.")
                            : QStringLiteral("Этого клиента больше нет. Изменения в этой форме не сохранятся."));
    m_goneText->setVisible(m_gone);
    // A delivery can arrive in the middle of a save, and must not enable the button then.
    m_save->setEnabled(!m_gone && !m_saving);
}

QPushButton *ClientEditorDialog::saveButton() const { return m_save; }

QStringList ClientEditorDialog::typedTexts() const {
    QStringList texts;
    for (auto *f : m_fields)
        texts << f->text();
    return texts;
}

// unsavedText stores a draft under this key and the constructor takes it back by the same one. All
// forms for a new client share a single key.
QString ClientEditorDialog::draftKey() const {
    return m_client ? QStringLiteral("clients/") + m_client->createdAt : QStringLiteral("clients/new");
}

QList<TypedDraft> ClientEditorDialog::unsavedText() const {
    const QStringList texts = typedTexts();
    // Compared as parsed fields, so a difference in the texts that parsing drops makes no draft.
    // The draft itself keeps the texts as typed.
    if (clientFieldsFromTexts(texts) == clientFieldsFromTexts(m_openedTexts))
        return {};
    const QString what = m_client ? QStringLiteral("карточка клиента ") + m_client->fullName
                                  : QStringLiteral("новый клиент ") + texts.first().trimmed();
    // Trimmed because a new client without a name would leave a space at the end of the
    // description.
    return {TypedDraft{draftKey(), what.trimmed(), texts}};
}

// m_saving also makes a second saveClient return at once, and cancelling is off until the write is
// over.
void ClientEditorDialog::setSaving(bool saving) {
    m_saving = saving;
    m_save->setBusy(saving);
    m_cancel->setEnabled(!saving);
}

QCoro::Task<void> ClientEditorDialog::saveClient() {
    if (m_saving)
        co_return;
    // The button is disabled in this state, but the method is public, so the refusal is repeated
    // here with the notice's own text.
    if (m_gone) {
        showMessageBar(this, m_goneText->text(), BarColors::error, kErrorBarMs);
        co_return;
    }
    // The save button sits at the end of a form that may be scrolled: the refused name comes
    // into view with its message.
    if (!validateAll({m_fields.first()}))
        co_return;
    QPointer<ClientEditorDialog> guard(this);
    setSaving(true);
    // Everything the write needs is copied before the first wait: a delivery during it may replace
    // m_client and m_openedTexts, and the form itself may go.
    const QStringList texts = typedTexts();
    const db::NewClientFields fields = clientFieldsFromTexts(texts);
    const std::optional<qint64> editedId = m_client ? std::optional<qint64>(m_client->id) : std::nullopt;
    const db::ClientsCompanion changes = m_client ? clientFieldChanges(m_openedTexts, texts) : db::ClientsCompanion{};
    QString failure;
    try {
        const auto repo = m_repos.clients.get();
        qint64 id = 0;
        if (editedId) {
            // Only the columns the user changed: a row archived meanwhile stays archived, and a
            // field changed elsewhere since the form opened keeps that change.
            auto updating = repo->updateClientColumns(*editedId, changes);
            co_await updating;
            id = *editedId;
        } else {
            auto creating = repo->createClient(fields);
            id = co_await creating;
        }
        // The saving state is not reset on success, as the form is closing. If it has already
        // gone, the write still stands and only the closing is skipped.
        if (guard)
            closeRoute(guard, QVariant(id));
        co_return;
    } catch (const std::exception &e) {
        failure = errorBarText(QStringLiteral("Ошибка при сохранении"), e);
    }
    // Logged before the guard is checked, so a failure leaves a trace even when the form is no
    // longer there to show it.
    logLine(lcApp, QStringLiteral("Client editor: ") + failure);
    if (!guard)
        co_return;
    if (auto *bars = MessageBarHost::of(guard))
        bars->show(failure, BarColors::error, 4000);
    guard->setSaving(false);
}

// Opens the calendar for one of the two date fields and writes the picked day back as text. The
// written date then differs from the baseline like any typed text, so it is saved and drafted the
// same way.
QCoro::Task<void> ClientEditorDialog::pickClientDate(app::FormTextField *field) {
    QPointer<ClientEditorDialog> guard(this);
    QPointer<FormTextField> target(field);
    const QDate today = m_now().date();
    // A birth date starts 10950 days back, which is 30 times 365, so the calendar opens near the
    // date thirty years ago. The first contact starts at today.
    QDate initial = field == m_fields.at(kBirthField) ? today.addDays(-10950) : today;
    const QDate first(1900, 1, 1);
    const QDate last = today.addDays(365);
    if (!field->text().isEmpty()) {
        // A text that is no real date, such as "31.02.2020", is passed over and the default above
        // stays.
        const QDate read = QDate::fromString(field->text(), kDateFormat);
        if (read.isValid())
            initial = read;
    }
    // Keeps the starting day inside the calendar's range: a stored 05.05.1890 opens at 01.01.1900.
    initial = std::clamp(initial, first, last);
    auto picking = m_pickers.date->pickDate(this, initial, first, last);
    const std::optional<QDate> picked = co_await std::move(picking);
    // A dismissed picker leaves the field as it was. The form and the field are checked
    // separately, since either may have been destroyed while the calendar was open.
    if (!guard || !target || !picked || !picked->isValid())
        co_return;
    target->setText(picked->toString(kDateFormat));
}

} // namespace tz::clients
