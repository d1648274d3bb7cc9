/*
 * Builds the booking form and the dialogs it opens, and connects them to the save routine. User
 * input, picker results and loaded data are written to member fields first, and refresh() then
 * brings the widgets in line with them, so a handler changes state before it refreshes. The texts
 * of the title and the cost live in their edits alone, and form() reads them from there.
 * startSave() gives saveBooking() a DialogBookingHost, through which the running save reads the
 * form, asks its questions and reports back; the host checks that the dialog is still shown before
 * it acts on it. Database reads and pickers run as detached coroutines that test a ScreenGuard
 * after the wait before they touch the dialog.
 */
#include "schedule/ui/bookingdialog.h"

#include "app/serviceregistry.h"
#include "app/ui/async.h"
#include "app/ui/dialogs.h"
#include "app/ui/flowlayout.h"
#include "app/ui/icons.h"
#include "app/ui/messagebar.h"
#include "app/ui/moneyfield.h"
#include "app/ui/navigator.h"
#include "app/ui/pickers.h"
#include "app/ui/shellhooks.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "core/logging.h"
#include "database/clientrepository.h"
#include "database/codevalues.h"
#include "database/schedulerepository.h"
#include "database/watchhookup.h"
#include "core/tasks.h"

#include <QApplication>
#include <QComboBox>
#include <QCoroFuture>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace tz::schedule {

using namespace tz::app;

namespace {

// The form's captions are a size larger and spaced out.
const CaptionLook kFormCaption{12, QFont::DemiBold, withAlpha(Colors::text, 0.55), 0.8};

// Holds bare declarations without a selector, so that each caller can wrap them in its own:
// QLineEdit, QPushButton or QComboBox. A selector added here would break all of those style
// sheets.
QString fieldStyle() {
    return QStringLiteral("background: %1; color: white; border: none; border-radius: 14px; padding: 12px 14px;"
                          " font-size: 14px; text-align: left;")
        .arg(cssColor(Colors::field));
}

QLineEdit *lineField(const QString &hint, std::optional<Icon> icon, QWidget *parent) {
    auto *e = new QLineEdit(parent);
    e->setPlaceholderText(hint);
    e->setStyleSheet(QStringLiteral("QLineEdit { %1 }").arg(fieldStyle()));
    if (icon)
        e->addAction(makeIcon(*icon, withAlpha(Colors::text, 0.6)), QLineEdit::LeadingPosition);
    return e;
}

// A button dressed as a text field. It starts without a text; refresh() writes the current date or
// time on it, and a click opens the picker.
QPushButton *pickerField(Icon icon, QWidget *parent) {
    auto *b = new QPushButton(parent);
    b->setIcon(makeIcon(icon, withAlpha(Colors::text, 0.6)));
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QPushButton { %1 }").arg(fieldStyle()));
    return b;
}

// Adding the label and the field to the layout makes them children of the returned wrapper,
// whatever parent they were created with. Hiding the wrapper therefore hides both, which is how
// refresh() switches the title section on and off.
QWidget *labelled(QLabel *label, QWidget *field, QWidget *parent) {
    auto *w = new QWidget(parent);
    auto *l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(6);
    l->addWidget(label);
    l->addWidget(field);
    l->addStretch(1); // a message under one field of a row leaves its neighbour in place
    return w;
}

// One arg() call fills all four places by number, not by their order in the text: %4, the focus
// outline, stands before %2 and %3. A new colour has to be added at the matching position of the
// argument list.
QString comboStyle() {
    // A box that has the keyboard (and so the wheel) shows an outline.
    return QStringLiteral("QComboBox { %1 } QComboBox:focus { border: 1px solid %4; }"
                          " QComboBox QAbstractItemView { background: %2; color: white;"
                          " selection-background-color: %3; }")
        .arg(fieldStyle(), cssColor(Colors::card), cssColor(withAlpha(Colors::accent, 0.3)),
             cssColor(withAlpha(Colors::accent, 0.6)));
}

// A part of a date or time that must be a whole number.
int wholePart(const QString &text) {
    // toInt() also returns 0 on failure, so only the flag tells a real "00" from a text that is no
    // number.
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok)
        throw AppException(QStringLiteral("не число: ") + text);
    return v;
}

} // namespace

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// The order here is the order in the type box. The value goes into the item data, where refresh()
// finds it again with findData(); the label is only for show and can change freely.
const QList<BookingEventType> &bookingEventTypes() {
    static const QList<BookingEventType> types{
        {db::EventType::client, QStringLiteral("👤 Прием клиента")},
        {db::EventType::supervision, QStringLiteral("🤝 Супервизия / Интервизия")},
        {db::EventType::education, QStringLiteral("📚 Обучение / Вебинар")},
        {db::EventType::personal, QStringLiteral("☕ Личное время / Перерыв")},
        {db::EventType::other, QStringLiteral("⚙️ Прочее")},
    };
    return types;
}

// The current duration is put among the fixed ones when it is missing, so that the box can always
// select it: 75 gives 30, 45, 50, 60, 75, 90, 100, 120. It is appended at the end, hence the sort.
// refreshDurations() counts on finding the current value in this list.
QList<int> bookingDurationChoices(int current) {
    QList<int> out{30, 45, 50, 60, 90, 100, 120};
    if (!out.contains(current))
        out << current;
    std::sort(out.begin(), out.end());
    return out;
}

// The initial date is copied into m_initialDate and then moved into m_date. Members are
// initialised in the order in which the class declares them, so m_initialDate has to be declared
// before m_date or it would copy an emptied string. The two part ways later: the date picker
// changes m_date, while m_initialDate goes on naming the day the dialog was opened for.
BookingDialog::BookingDialog(BookingServices services, QString initialDate, QString initialTime,
                             std::optional<qint64> presetClientId, QString initialEventType, QWidget *parent)
    : QWidget(parent), m_repos(std::move(services.repos)), m_pickers(std::move(services.pickers)),
      m_shell(std::move(services.shell)), m_now(std::move(services.now)), m_initialDate(initialDate),
      m_date(std::move(initialDate)), m_time(std::move(initialTime)) {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *column = new QWidget;
    column->setStyleSheet(QStringLiteral("background: transparent;"));
    auto *l = new QVBoxLayout(column);
    l->setContentsMargins(0, 0, 4, 0);
    l->setSpacing(14);
    m_scroll = new FittingScrollArea(column, this);
    outer->addWidget(m_scroll);

    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    m_icon = new QLabel(column);
    m_icon->setFixedSize(28, 28);
    header->addWidget(m_icon);
    m_title = makeLabel(QString(), 22, QFont::Bold, Colors::text, column);
    m_title->setObjectName(QStringLiteral("bookingTitle"));
    header->addWidget(m_title, 1);
    l->addLayout(header);

    m_errorBox = new QLabel(column);
    m_errorBox->setObjectName(QStringLiteral("bookingError"));
    m_errorBox->setWordWrap(true);
    m_errorBox->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %1;"
                                             " border-radius: 10px; padding: 10px; }")
                                  .arg(cssColor(Colors::red), cssColor(withAlpha(Colors::red, 0.2))));
    l->addWidget(m_errorBox);

    m_typeBox = new QComboBox(column);
    m_typeBox->setObjectName(QStringLiteral("eventType"));
    m_typeBox->setStyleSheet(comboStyle());
    for (const auto &t : bookingEventTypes())
        m_typeBox->addItem(t.label, t.value);
    l->addWidget(labelled(caption(QStringLiteral("ТИП СОБЫТИЯ"), column, kFormCaption), m_typeBox, column));

    m_titleEdit = lineField(QStringLiteral("Например: Вебинар по песочнице"), std::nullopt, column);
    m_titleEdit->setObjectName(QStringLiteral("eventTitle"));
    m_titleSection = labelled(caption(QStringLiteral("НАЗВАНИЕ / ТЕМА"), column, kFormCaption), m_titleEdit, column);
    l->addWidget(m_titleSection);

    // The section holds two alternatives: the tile with the picked client, or the search row with
    // the candidates below it. refresh() shows one or the other, depending on whether
    // pickedClient() has a value.
    m_clientSection = new QWidget(column);
    auto *cl = new QVBoxLayout(m_clientSection);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->setSpacing(6);
    m_clientCaption = caption(QString(), m_clientSection, kFormCaption);
    m_clientCaption->setObjectName(QStringLiteral("clientCaption"));
    cl->addWidget(m_clientCaption);
    m_clientTile = new QWidget(m_clientSection);
    // The object name is also the selector of the style sheet that refresh() sets on the tile. It
    // keeps the background and border off the label and the button inside; under another name the
    // tile would lose its look.
    m_clientTile->setObjectName(QStringLiteral("clientTile"));
    m_clientTile->setAttribute(Qt::WA_StyledBackground);
    auto *tl = new QHBoxLayout(m_clientTile);
    tl->setContentsMargins(12, 6, 6, 6);
    auto *person = new QLabel(m_clientTile);
    person->setPixmap(iconPixmap(Icon::Person, Colors::accent, 20, devicePixelRatioF()));
    tl->addWidget(person);
    m_clientName = makeLabel(QString(), 15, QFont::DemiBold, Colors::text, m_clientTile);
    m_clientName->setObjectName(QStringLiteral("clientTileName"));
    tl->addWidget(m_clientName, 1);
    m_clearClient = iconButton(Icon::Close, withAlpha(Colors::text, 0.7), 18, QString(), m_clientTile);
    m_clearClient->setObjectName(QStringLiteral("clearClient"));
    tl->addWidget(m_clearClient);
    cl->addWidget(m_clientTile);
    m_searchRow = new QWidget(m_clientSection);
    auto *sl = new QHBoxLayout(m_searchRow);
    sl->setContentsMargins(0, 0, 0, 0);
    m_searchEdit = lineField(QStringLiteral("Поиск клиента..."), Icon::Search, m_searchRow);
    m_searchEdit->setObjectName(QStringLiteral("clientSearch"));
    sl->addWidget(m_searchEdit, 1);
    m_createClient = iconButton(Icon::PersonAdd, Colors::accent, 22, QStringLiteral("Создать нового клиента"), m_searchRow);
    m_createClient->setObjectName(QStringLiteral("createClient"));
    sl->addWidget(m_createClient);
    cl->addWidget(m_searchRow);
    m_candidates = new QListWidget(m_clientSection);
    m_candidates->setObjectName(QStringLiteral("candidates"));
    // refreshCandidates() replaces this with a fixed height that follows the rows but keeps the
    // same limit of 150, so the two numbers belong together.
    m_candidates->setMaximumHeight(150);
    m_candidates->setStyleSheet(QStringLiteral("QListWidget { background: %1; border: none; border-radius: 10px;"
                                               " color: white; }"
                                               "QListWidget::item { padding: 8px; border-bottom: 1px solid %2; }"
                                               "QListWidget::item:selected { background: %3; color: white; }")
                                    .arg(cssColor(Colors::field), cssColor(withAlpha(Colors::text, 0.08)),
                                         cssColor(withAlpha(Colors::accent, 0.3))));
    cl->addWidget(m_candidates);
    l->addWidget(m_clientSection);

    auto *when = new QHBoxLayout;
    when->setSpacing(12);
    m_dateButton = pickerField(Icon::Calendar, column);
    m_dateButton->setObjectName(QStringLiteral("bookingDate"));
    m_timeButton = pickerField(Icon::History, column);
    m_timeButton->setObjectName(QStringLiteral("bookingTime"));
    when->addWidget(labelled(caption(QStringLiteral("ДАТА"), column, kFormCaption), m_dateButton, column), 1);
    when->addWidget(labelled(caption(QStringLiteral("ВРЕМЯ"), column, kFormCaption), m_timeButton, column), 1);
    l->addLayout(when);

    auto *amount = new QHBoxLayout;
    amount->setSpacing(12);
    m_durationBox = new QComboBox(column);
    m_durationBox->setObjectName(QStringLiteral("duration"));
    m_durationBox->setStyleSheet(comboStyle());
    m_costCaption = caption(QString(), column, kFormCaption);
    m_costCaption->setObjectName(QStringLiteral("costCaption"));
    m_costEdit = new MoneyField(column);
    m_costEdit->setObjectName(QStringLiteral("cost"));
    m_costEdit->lineEdit()->setStyleSheet(QStringLiteral("QLineEdit { %1 }").arg(fieldStyle()));
    m_costEdit->lineEdit()->addAction(makeIcon(Icon::Wallet, withAlpha(Colors::text, 0.6)), QLineEdit::LeadingPosition);
    m_costEdit->setText(QStringLiteral("5000"));
    amount->addWidget(labelled(caption(QStringLiteral("ДЛИТЕЛЬНОСТЬ"), column, kFormCaption), m_durationBox, column),
                      1);
    amount->addWidget(labelled(m_costCaption, m_costEdit, column), 1);
    l->addLayout(amount);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_cancel = textButton(QStringLiteral("Отмена"), withAlpha(Colors::text, 0.6), column);
    m_main = filledButton(QString(), Colors::accent, column);
    m_main->setObjectName(QStringLiteral("saveBooking"));
    m_main->setFont(appFont(14, QFont::Bold));
    // The ring is a child of the button and sits in no layout, so refresh() has to centre it by
    // hand.
    m_mainSpinner = new Spinner(18, Colors::onAccent, 2, m_main);
    m_mainSpinner->hide();
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_main);
    l->addLayout(buttons);

    connect(m_cancel, &QPushButton::clicked, this, [this] { closeRoute(this); });
    connect(m_main, &QPushButton::clicked, this, &BookingDialog::startSave);
    // activated comes from the user's choice and not from setCurrentIndex(), so refresh() cannot
    // set off a change of type. It also comes when the entry already shown is chosen again, which
    // setEventType() has to ignore.
    connect(m_typeBox, &QComboBox::activated, this,
            [this](int index) { setEventType(m_typeBox->itemData(index).toString()); });
    // A cost typed by the user is final and must not be replaced when the type changes. textEdited
    // is the right signal because setText() does not emit it: with textChanged, the "0" that
    // setEventType() writes would itself throw away the remembered cost.
    connect(m_costEdit->lineEdit(), &QLineEdit::textEdited, this, [this] { m_costBeforeTraining.reset(); });
    connect(m_durationBox, &QComboBox::activated, this,
            [this](int index) { setDuration(m_durationBox->itemData(index).toInt()); });
    // textChanged also fires when code clears a non-empty field, so clear() in chooseCandidate()
    // and clearPickedClient() rebuilds the candidates before their own refresh() does.
    connect(m_searchEdit, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_searchText = text;
        refreshCandidates();
    });
    m_searchEdit->installEventFilter(this);
    m_candidates->installEventFilter(this);
    // Tab goes from the search down to what it found, then to "Создать нового клиента".
    setTabOrder(m_searchEdit, m_candidates);
    setTabOrder(m_candidates, m_createClient);
    connect(m_candidates, &QListWidget::itemClicked, this,
            [this](QListWidgetItem *item) { chooseCandidate(m_candidates->row(item)); });
    connect(m_clearClient, &QToolButton::clicked, this, &BookingDialog::clearPickedClient);
    connect(m_createClient, &QToolButton::clicked, this, [this] {
        startDetached(lcSchedule, createClientFromBooking(), QStringLiteral("Booking new client: "));
    });
    connect(m_dateButton, &QPushButton::clicked, this,
            [this] { startDetached(lcSchedule, pickBookingDate(), QStringLiteral("Booking date picker: ")); });
    connect(m_timeButton, &QPushButton::clicked, this,
            [this] { startDetached(lcSchedule, pickBookingTime(), QStringLiteral("Booking time picker: ")); });
    // Has to come last: it ends in refresh(), which touches nearly every widget created above.
    initBookingDialog(presetClientId, initialEventType);
}

// The event type is set before anything else because loadPresetClient(), pickedClient() and
// refresh() all branch on it. The form does not wait for the preset client or the slot duration;
// each of those loads calls refresh() again if it has something to show.
void BookingDialog::initBookingDialog(std::optional<qint64> presetClientId, const QString &initialEventType) {
    m_eventType = initialEventType.isEmpty() ? db::EventType::client : initialEventType;
    db::keepWatching<QList<db::Client>>(
        this,
        [clients = m_repos.clients](QObject *parent) { return clients->watchActiveClients(parent); },
        [this](const QList<db::Client> &clients) { setClients(clients); },
        [](const QString &text) { logLine(lcSchedule, QStringLiteral("Booking clients: ") + text); },
        m_repos.replacements);
    if (presetClientId)
        startDetached(lcSchedule, loadPresetClient(*presetClientId), QStringLiteral("Booking preset client: "));
    startDetached(lcSchedule, loadDefaultSlotDuration(), QStringLiteral("Booking slot duration: "));
    refresh();
}

// Takes a snapshot of the input. Both client ids are filled whenever they are set, whatever the
// event type: pick a client, switch to supervision and pick a linked one, and both go out. The ids
// alone therefore do not tell what kind of event it is; eventType does.
BookingForm BookingDialog::form() const {
    BookingForm f;
    f.eventType = m_eventType;
    if (m_selectedClient)
        f.clientId = m_selectedClient->id;
    if (m_linkedClient)
        f.linkedClientId = m_linkedClient->id;
    f.date = m_date;
    f.time = m_time;
    f.durationMinutes = m_duration;
    f.costText = m_costEdit->text();
    f.titleText = m_titleEdit->text();
    return f;
}

QStringList BookingDialog::candidateNames() const {
    QStringList out;
    for (const auto &c : m_shownCandidates)
        out << c.fullName;
    return out;
}

void BookingDialog::setEventType(const QString &type) {
    const QString chosen = type.isEmpty() ? db::EventType::client : type;
    if (chosen == m_eventType)
        return; // the entry shown chosen again: the cost stays as it is
    m_eventType = chosen;
    // A training costs nothing unless the user says otherwise. The cost that "0" replaced comes
    // back with the next type while the "0" stands untouched, so passing the entry with the arrow
    // keys or the wheel loses neither a typed cost nor the default one.
    if (m_eventType == db::EventType::education) {
        // With a cost of 3000, choosing the training stores "3000" and shows "0", and the next
        // type brings 3000 back. If the user types 800 during the training, the textEdited handler
        // drops the stored value and 800 stays.
        if (!m_costBeforeTraining)
            m_costBeforeTraining = m_costEdit->text();
        m_costEdit->setText(QStringLiteral("0"));
    } else if (m_costBeforeTraining) {
        // exchange() hands over the stored cost and empties the field in one step. Later changes
        // between other types then find nothing stored and leave the cost alone.
        m_costEdit->setText(*std::exchange(m_costBeforeTraining, std::nullopt));
    }
    refresh();
}

// Zero and negative values become 50. That also covers item data that is no number, since toInt()
// turns it into 0.
void BookingDialog::setDuration(int minutes) {
    m_duration = minutes > 0 ? minutes : 50;
    refresh();
}

// Returns the slot that belongs to the current event type, by reference, so that callers can read
// it, fill it or reset it without branching themselves. Clients and linked clients have separate
// slots, so switching the type away and back finds the earlier pick again. Types without a client
// share m_noClient, which is emptied on each call, so nothing written there is ever read back.
std::optional<db::Client> &BookingDialog::pickedClient() {
    if (m_eventType == db::EventType::client)
        return m_selectedClient;
    if (m_eventType == db::EventType::supervision)
        return m_linkedClient;
    m_noClient.reset();
    return m_noClient;
}

// The row counts in m_shownCandidates, which refreshCandidates() rebuilds together with the list
// widget so that both keep the same order. Rows outside it, such as -1 for no current row, are
// ignored.
void BookingDialog::chooseCandidate(int row) {
    if (row < 0 || row >= m_shownCandidates.size())
        return;
    // The search row gives way to the client's tile: the keyboard goes on to the date.
    const bool hadKeyboard = m_clientSection->isAncestorOf(QApplication::focusWidget());
    // The client has to be copied before the search is cleared. Clearing a typed text runs
    // refreshCandidates(), which replaces m_shownCandidates, and the same row could then name
    // another client or none.
    pickedClient() = m_shownCandidates.at(row);
    m_searchText.clear();
    m_searchEdit->clear();
    refresh();
    if (hadKeyboard)
        m_dateButton->setFocus(Qt::TabFocusReason);
}

// Moves the highlight while the keyboard stays in the search field. Both guards matter: a hidden
// list must not change, and with no rows the upper bound of the clamp would be -1, below its lower
// bound.
void BookingDialog::moveCandidate(int step) {
    const int count = m_candidates->count();
    if (count == 0 || !m_candidates->isVisible())
        return;
    // Without a current row, either direction starts at the first one. After that the row stops at
    // the ends: with three rows, Down on row 2 stays on row 2, and Up on row 0 stays on row 0.
    const int row = m_candidates->currentRow() < 0 ? 0 : std::clamp(m_candidates->currentRow() + step, 0, count - 1);
    m_candidates->setCurrentRow(row);
    m_candidates->scrollToItem(m_candidates->item(row));
}

// Sees the keys of the search field and the list before they do; returning true keeps a key from
// them. The type check comes first because the cast to QKeyEvent below holds for key events only.
bool BookingDialog::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() != QEvent::KeyPress || (watched != m_searchEdit && watched != m_candidates))
        return QWidget::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent *>(event)->key();
    // Space picks only in the list. In the search field it has to remain a character, or a first
    // and last name could not be typed.
    const bool pick =
        key == Qt::Key_Return || key == Qt::Key_Enter || (watched == m_candidates && key == Qt::Key_Space);
    // A highlighted row is required. refreshCandidates() highlights none for an empty search, so
    // Return in an untouched search field picks nobody by accident and goes on to the default
    // handling.
    if (pick && m_candidates->isVisible() && m_candidates->currentRow() >= 0) {
        chooseCandidate(m_candidates->currentRow());
        return true;
    }
    if (watched == m_searchEdit && (key == Qt::Key_Down || key == Qt::Key_Up)) {
        moveCandidate(key == Qt::Key_Down ? 1 : -1);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Empties only the slot of the current event type; a client picked under the other type stays. The
// refresh then swaps the tile for the search row.
void BookingDialog::clearPickedClient() {
    pickedClient().reset();
    m_searchText.clear();
    m_searchEdit->clear();
    refresh();
}

// Runs for the watched list, so it can come at any time while the dialog is open. It rebuilds the
// candidates for the text already typed. A client picked earlier is a copy and keeps the data it
// had when it was picked.
void BookingDialog::setClients(const QList<db::Client> &clients) {
    m_clients = clients;
    refreshCandidates();
}

// Besides the look of the button this is the lock of the save: while it is on, startSave() returns
// at once.
void BookingDialog::setSaving(bool saving) {
    m_saving = saving;
    refresh();
}

void BookingDialog::setError(const std::optional<QString> &text) {
    m_error = text;
    refresh();
}

void BookingDialog::setTime(const QString &time) {
    m_time = time;
    refresh();
}

void BookingDialog::refreshCandidates() {
    QList<db::Client> shown;
    const QString needle = m_searchText.toLower();
    for (const auto &c : m_clients) {
        // Matches anywhere in the name and without regard to case, so "ан" finds both "Анна" and
        // "Иван".
        if (needle.isEmpty() || c.fullName.toLower().contains(needle))
            shown << c;
    }
    // With nothing typed, the list helps only when it is short: four clients are all offered,
    // while five or more stay hidden until the user types. A typed search has no such limit.
    if (m_searchText.isEmpty() && shown.size() >= 5)
        shown.clear();
    m_shownCandidates = shown;
    m_candidates->clear();
    for (const auto &c : shown)
        m_candidates->addItem(c.fullName);
    // What is typed highlights the first match, which Return then picks.
    if (!shown.isEmpty() && !m_searchText.isEmpty())
        m_candidates->setCurrentRow(0);
    if (!shown.isEmpty()) {
        // All rows are taken to be as high as the first, which exists because the list is not
        // empty here. With rows of 35 and a frame of 1, three clients give 3 * 35 + 2 = 107; five
        // would give 177 and are cut to 150, and the list scrolls.
        const int rows = m_candidates->sizeHintForRow(0) * int(shown.size()) + 2 * m_candidates->frameWidth();
        m_candidates->setFixedHeight(std::min(150, rows));
    }
    // isVisibleTo() asks whether the search row would show if the dialog did. isVisible() would be
    // false during construction, before the dialog is on screen, and the candidates would stay
    // hidden.
    m_candidates->setVisible(!shown.isEmpty() && m_searchRow->isVisibleTo(this));
    fitContent();
}

// The layout caches its sizes, so it is invalidated before the scroll area is asked to measure
// again. The delayed second pass has the dialog as its context and does not run once the dialog is
// destroyed.
void BookingDialog::fitContent() {
    // The dialog grows and shrinks with the fields shown, up to the window.
    if (QLayout *l = m_scroll->widget()->layout())
        l->invalidate();
    m_scroll->updateGeometry();
    // Widgets shown or hidden a moment ago change their layouts' sizes only on the next pass; the
    // dialog is measured again after it, or it keeps the height of the fields it had before.
    QTimer::singleShot(0, this, [this] { m_scroll->updateGeometry(); });
}

// Refilled each time because the choices depend on the duration itself: an unusual 75 stays in the
// box only while it is the current value and disappears when the user picks 60.
void BookingDialog::refreshDurations() {
    const QList<int> choices = bookingDurationChoices(m_duration);
    // Clearing and refilling moves the current index several times; the blocker keeps those steps
    // from being reported as changes.
    QSignalBlocker block(m_durationBox);
    m_durationBox->clear();
    for (int m : choices)
        m_durationBox->addItem(QString::number(m) + QStringLiteral(" мин"), m);
    m_durationBox->setCurrentIndex(int(choices.indexOf(m_duration)));
}

// Derives everything shown from the member fields, so it can run after any change and as often as
// needed. It leaves the texts of the title and cost edits alone, so a refresh in the middle of
// typing loses nothing there.
void BookingDialog::refresh() {
    const bool isClient = m_eventType == db::EventType::client;
    const QColor accent = isClient ? Colors::accent : Colors::purple;
    m_icon->setPixmap(iconPixmap(isClient ? Icon::CalendarCheck : Icon::Masks, accent, 28, devicePixelRatioF()));
    m_title->setText(isClient ? QStringLiteral("Новая запись") : QStringLiteral("Проф. событие"));
    m_errorBox->setVisible(m_error.has_value());
    m_errorBox->setText(m_error.value_or(QString()));
    {
        // A type that is not in bookingEventTypes() gives -1, which leaves the box without a
        // selection.
        QSignalBlocker block(m_typeBox);
        m_typeBox->setCurrentIndex(m_typeBox->findData(m_eventType));
    }
    m_titleSection->setVisible(!isClient);

    // These are the same two types for which pickedClient() returns a real slot. A further type
    // with a client has to be added in both places, or its pick would be lost.
    const bool hasPicker = isClient || m_eventType == db::EventType::supervision;
    m_clientSection->setVisible(hasPicker);
    m_clientCaption->setText(isClient ? QStringLiteral("КЛИЕНТ") : QStringLiteral("СВЯЗАННЫЙ КЛИЕНТ (ОПЦИОНАЛЬНО)"));
    const std::optional<db::Client> picked = pickedClient();
    m_clientTile->setVisible(hasPicker && picked.has_value());
    m_clientTile->setStyleSheet(QStringLiteral("#clientTile { background: %1; border: 1px solid %2; border-radius: 12px; }")
                                    .arg(cssColor(withAlpha(accent, 0.1)), cssColor(withAlpha(accent, 0.4))));
    m_clientName->setText(picked ? picked->fullName : QString());
    m_searchRow->setVisible(hasPicker && !picked);
    // The search row serves both kinds of client, but its button for a new one belongs to client
    // appointments only.
    m_createClient->setVisible(isClient);
    // Has to follow the line that shows or hides the search row, because the visibility of the
    // candidates is taken from it.
    refreshCandidates();

    m_dateButton->setText(m_date);
    m_timeButton->setText(m_time);
    refreshDurations();
    m_costCaption->setText(isClient ? QStringLiteral("СТОИМОСТЬ (₽)") : QStringLiteral("РАСХОД (₽)"));

    // While saving the label gives way to the ring; the width stays so the row does not jump.
    const QString label = isClient ? QStringLiteral("Запланировать") : QStringLiteral("Добавить");
    setFilledButtonColor(m_main, accent);
    m_mainSpinner->setColor(readableOn(accent));
    // The width is frozen only on the first refresh of a save, while the button still has its
    // label; the ring not yet being shown marks that moment. The text is therefore removed after
    // this step, not before.
    if (m_saving && !m_mainSpinner->isVisibleTo(m_main))
        m_main->setMinimumWidth(m_main->width());
    else if (!m_saving)
        m_main->setMinimumWidth(0);
    m_main->setText(m_saving ? QString() : label);
    m_main->setEnabled(!m_saving);
    m_mainSpinner->setVisible(m_saving);
    // Centres the ring: 18 wide in a button of 160 by 40, it goes to (160 - 18) / 2 = 71 and (40 -
    // 18) / 2 = 11.
    m_mainSpinner->move((m_main->width() - m_mainSpinner->width()) / 2, (m_main->height() - m_mainSpinner->height()) / 2);
}

// The way into a save for both the button and restartSave(). The saving flag is only read here; it
// is switched through the host's setSaving().
void BookingDialog::startSave() {
    if (m_saving)
        return;
    // A cost that does not read is said under its field; the save does not start.
    if (!m_costEdit->validate()) {
        fitContent();
        return;
    }
    // The repositories are looked up anew for each save, and all three are needed. If one is
    // missing, the user gets a message in the form and keeps the input, and can try again later.
    const auto scheduleRepo = m_repos.schedule.find();
    const auto sessionRepo = m_repos.sessions.find();
    const auto clientRepo = m_repos.clients.find();
    if (!scheduleRepo || !sessionRepo || !clientRepo) {
        setError(QStringLiteral("Ошибка сохранения: ") + app::ServiceRegistry::notReady().text());
        return;
    }
    // The host is shared, so the running save can keep it even when the dialog closes before the
    // save ends.
    startDetached(lcSchedule,
                  saveBooking(std::make_shared<DialogBookingHost>(this),
                              BookingRepositories{*scheduleRepo, *sessionRepo, *clientRepo}, m_now),
                  QStringLiteral("Booking save: "));
}

// The type is read after the wait, not before: if the user changed it meanwhile, the client goes
// into the slot of the type now shown, or nowhere when that type has no client. An unknown id
// leaves the form as it is.
QCoro::Task<void> BookingDialog::loadPresetClient(qint64 id) {
    ScreenGuard guard(this);
    auto repo = m_repos.clients.get();
    auto reading = repo->getClient(id);
    const std::optional<db::Client> client = co_await reading;
    if (!guard || !client)
        co_return;
    if (m_eventType == db::EventType::client)
        m_selectedClient = client;
    else if (m_eventType == db::EventType::supervision)
        m_linkedClient = client;
    refresh();
}

// Takes the duration from the working hours of the weekday the dialog was opened for, with Monday
// as 1 and Sunday as 7. Picking another date later does not run this again, so the duration then
// stays.
QCoro::Task<void> BookingDialog::loadDefaultSlotDuration() {
    ScreenGuard guard(this);
    const QDate day = QDate::fromString(m_initialDate, Qt::ISODate);
    if (!day.isValid())
        co_return;
    auto repo = m_repos.schedule.get();
    auto reading = repo->getWorkingHour(day.dayOfWeek());
    const std::optional<db::WorkingHour> row = co_await reading;
    // A duration of 50 counts as untouched. If the user chose another one while the row was
    // loading, that choice wins.
    if (!guard || !row || m_duration != 50)
        co_return;
    m_duration = int(row->defaultSlotDuration);
    refresh();
}

// No picker opens unless the date has three parts, and a part that is no number throws before it
// would. Closing the picker without a choice keeps the date. The result is written back in ISO
// form, which the next call can split again.
QCoro::Task<void> BookingDialog::pickBookingDate() {
    const QStringList parts = m_date.split(QLatin1Char('-'));
    if (parts.size() != 3)
        co_return;
    const QDate initial(wholePart(parts[0]), wholePart(parts[1]), wholePart(parts[2]));
    ScreenGuard guard(this);
    auto picking = m_pickers.date->pickDate(this, initial, QDate(2020, 1, 1), QDate(2030, 1, 1));
    const std::optional<QDate> picked = co_await picking;
    if (!guard || !picked || !picked->isValid())
        co_return;
    m_date = picked->toString(Qt::ISODate);
    refresh();
}

QCoro::Task<void> BookingDialog::pickBookingTime() {
    const QStringList parts = m_time.split(QLatin1Char(':'));
    if (parts.size() != 2)
        co_return;
    const QTime initial(wholePart(parts[0]), wholePart(parts[1]));
    ScreenGuard guard(this);
    auto picking = m_pickers.time->pickTime(this, initial);
    const std::optional<QTime> picked = co_await picking;
    if (!guard || !picked || !picked->isValid())
        co_return;
    // The leading zero matters because times in the schedule compare as texts: "09:30" sorts
    // before "10:00", while "9:30" would sort after it.
    m_time = picked->toString(QStringLiteral("HH:mm"));
    refresh();
}

QCoro::Task<void> BookingDialog::createClientFromBooking() {
    // The new client turns up among the candidates through the watched list.
    const auto &create = m_shell->createClient;
    // The hook can be empty, and the user then gets a short notice instead. No ScreenGuard is
    // needed here, as nothing of the dialog is touched after the wait.
    if (!create) {
        showMessageBar(this, notAvailableText(), BarColors::info, 3000);
        co_return;
    }
    auto creating = create(this);
    co_await creating;
}

// Keeps a copy of the form as it was when the save started, to fall back on when the dialog is
// gone.
DialogBookingHost::DialogBookingHost(BookingDialog *dialog) : m_dialog(dialog), m_lastForm(dialog->form()) {}

// Tells two cases apart: the dialog object no longer exists, or it exists but its route is closed.
// The pointer has to be tested first.
bool DialogBookingHost::isShown() const { return m_dialog && !isClosed(m_dialog); }

// Asks only whether the dialog exists, not whether it is shown: a closed dialog can still be read.
// The copy from the start of the save steps in after that and lacks any later edits.
BookingForm DialogBookingHost::form() const { return m_dialog ? m_dialog->form() : m_lastForm; }

// Like the two setters below, does nothing once the dialog is closed, so the save can report its
// progress without checking first.
void DialogBookingHost::setSaving(bool saving) {
    if (isShown())
        m_dialog->setSaving(saving);
}

void DialogBookingHost::setError(const std::optional<QString> &text) {
    if (isShown())
        m_dialog->setError(text);
}

void DialogBookingHost::setTime(const QString &time) {
    if (isShown())
        m_dialog->setTime(time);
}

// Has three outcomes: true to enter the event into the history, false for the cancel button, and
// none when the form is closed or the question was dismissed without a button.
QCoro::Task<std::optional<bool>> DialogBookingHost::confirmPastBooking() {
    if (!isShown())
        co_return std::nullopt;
    const QList<DialogButton> buttons{
        {QStringLiteral("Отмена"), false, ButtonStyle::Text, withAlpha(Colors::text, 0.7)},
        {QStringLiteral("Внести в историю"), true, ButtonStyle::Filled, Colors::accent},
    };
    auto asking = showMessageDialog(m_dialog, QStringLiteral("Сеанс в прошлом"),
                                    QStringLiteral("Вы выбрали прошедшее время. Внести это событие в историю как "
                                                   "завершенное?"),
                                    buttons);
    const RouteResult answer = co_await asking;
    if (!answer)
        co_return std::nullopt;
    co_return answer->toBool();
}

// Returns the content without a parent, for showDialog() to take. Each button closes the route
// with a map: "action" is MOVE, REPLACE or CANCEL, and MOVE adds "slot", so a chip for 14:30 gives
// MOVE with "14:30". showSlotConflictDialog() reads the same strings, so both have to change
// together. The note on kept sessions and the free slots appear only when their lists are not
// empty.
QWidget *buildSlotConflictDialog(const QString &start, const QString &end, const QStringList &freeSlots,
                                 const QStringList &kept) {
    auto *content = new QWidget;
    auto *l = new QVBoxLayout(content);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(14);
    auto *header = new QHBoxLayout;
    auto *warn = new QLabel(content);
    warn->setPixmap(iconPixmap(Icon::Warning, Colors::red, 24, content->devicePixelRatioF()));
    header->addWidget(warn);
    header->addWidget(makeLabel(QStringLiteral("Время уже занято"), TextStyle::headline, Colors::text, content), 1);
    l->addLayout(header);
    auto *text = makeLabel(QStringLiteral("На интервал ") + start + QStringLiteral(" - ") + end +
                               QStringLiteral(" уже назначена встреча. Пожалуйста, выберите подходящий вариант:"),
                           TextStyle::body, withAlpha(Colors::text, 0.8), content);
    text->setWordWrap(true);
    l->addWidget(text);
    if (!kept.isEmpty()) {
        auto *note = makeLabel(keptSessionsText(kept), TextStyle::noteStrong, Colors::accent, content);
        note->setObjectName(QStringLiteral("keptSessions"));
        note->setWordWrap(true);
        l->addWidget(note);
    }
    if (!freeSlots.isEmpty()) {
        l->addWidget(caption(QStringLiteral("СВОБОДНЫЕ ОКНА НА СЕГОДНЯ:"), content, kFormCaption));
        auto *chips = new QWidget(content);
        auto *flow = new FlowLayout(chips, 8, 8);
        for (const QString &slot : freeSlots) {
            auto *chip = new QPushButton(slot, chips);
            chip->setObjectName(QStringLiteral("slotChip"));
            chip->setIcon(makeIcon(Icon::Sparkles, Colors::green));
            chip->setCursor(Qt::PointingHandCursor);
            chip->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3;"
                                               " border-radius: 16px; padding: 6px 12px; font-weight: bold; }")
                                    .arg(cssColor(Colors::green), cssColor(withAlpha(Colors::green, 0.1)),
                                         cssColor(withAlpha(Colors::green, 0.3))));
            // The slot is captured by value because the loop's reference is gone by the time of
            // the click.
            QObject::connect(chip, &QPushButton::clicked, content, [content, slot] {
                closeRoute(content, QVariantMap{{QStringLiteral("action"), QStringLiteral("MOVE")},
                                                {QStringLiteral("slot"), slot}});
            });
            flow->addWidget(chip);
        }
        l->addWidget(chips);
    }
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = textButton(QStringLiteral("Отмена"), withAlpha(Colors::text, 0.7), content);
    auto *replace = filledButton(QStringLiteral("Заменить старую запись"), Colors::red, content);
    buttons->addWidget(cancel);
    buttons->addWidget(replace);
    l->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, content, [content] {
        closeRoute(content, QVariantMap{{QStringLiteral("action"), QStringLiteral("CANCEL")}});
    });
    QObject::connect(replace, &QPushButton::clicked, content, [content] {
        closeRoute(content, QVariantMap{{QStringLiteral("action"), QStringLiteral("REPLACE")}});
    });
    return content;
}

// The parameters are values because a coroutine keeps them in its own frame, while references
// might not last through the wait. None means the form is closed or the question was dismissed; an
// action other than MOVE or REPLACE counts as a cancel.
QCoro::Task<std::optional<ConflictAnswer>> DialogBookingHost::showSlotConflictDialog(QString start, QString end,
                                                                                     QStringList freeSlots,
                                                                                     QStringList kept) {
    if (!isShown())
        co_return std::nullopt;
    DialogOptions options;
    options.width = 520;
    auto asking = showDialog(m_dialog, buildSlotConflictDialog(start, end, freeSlots, kept), options);
    const RouteResult answer = co_await asking;
    if (!answer)
        co_return std::nullopt;
    const QVariantMap map = answer->toMap();
    const QString action = map.value(QStringLiteral("action")).toString();
    if (action == QLatin1String("MOVE"))
        co_return ConflictAnswer{ConflictAction::Move, map.value(QStringLiteral("slot")).toString()};
    if (action == QLatin1String("REPLACE"))
        co_return ConflictAnswer{ConflictAction::Replace, {}};
    co_return ConflictAnswer{ConflictAction::Cancel, {}};
}

void DialogBookingHost::closeSaved(int cancelled) {
    if (!isShown())
        return;
    // The window is fetched before the route closes, since the dialog may not be usable
    // afterwards. The message about cancelled sessions goes to the window because it has to
    // outlast the dialog, and QPointer turns null if the window is destroyed as well.
    QPointer<QWidget> window = m_dialog->window();
    closeRoute(m_dialog, QVariant(true));
    if (cancelled > 0 && window)
        showMessageBar(window, QStringLiteral("Внимание: ") + QString::number(cancelled) +
                                   QStringLiteral(" запись(и) было отменено из-за наложения времени"),
                       Colors::red, 4000);
}

// Goes through all the checks of startSave() again, including the one on the saving flag. The flag
// has to be switched off before this call, or nothing happens.
void DialogBookingHost::restartSave() {
    if (isShown())
        m_dialog->startSave();
}

// Returns at once; the dialog lives on in a detached task. Its constructor runs before
// showDialog(), so its loads are already started when it appears. The event type and the preset
// client stand in the opposite order in the constructor.
void openBookingDialog(QWidget *from, const BookingServices &services, const QString &date, const QString &time,
                       const QString &eventType, std::optional<qint64> presetClientId) {
    DialogOptions options;
    options.minWidth = 440; // within a narrow window the dialog takes its width
    options.maxWidth = 560;
    startDetached(lcSchedule,
                  showDialog(from, new BookingDialog(services, date, time, presetClientId, eventType), options),
                  QStringLiteral("Booking: "));
}

} // namespace tz::schedule
