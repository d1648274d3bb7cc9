/*
 * Shows and edits one stored session: status, start, duration, cost, notes, a countdown and
 * photographs. The page keeps two sets of values, the row as last read in m_session and the user's
 * choices in the m_selected fields and inputs; followRecord merges each newly watched row into
 * them. Handlers change this state and then call buildSessionWorkspace with the parts to redraw.
 * Database work runs in coroutines started through run; since the page can close at each co_await,
 * they copy what they need beforehand and test a ScreenGuard before touching the page again. Once
 * the row is deleted, archived or missing, refuseWrite stops the saves.
 */
#include "sessions/ui/sessionworkspacescreen.h"

#include "app/ui/async.h"
#include "app/ui/card.h"
#include "app/ui/dialogs.h"
#include "app/ui/messagebar.h"
#include "app/ui/moneyfield.h"
#include "app/ui/navigator.h"
#include "app/ui/pickers.h"
#include "app/ui/shellhooks.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "core/errors.h"
#include "core/logging.h"
#include "core/timeofday.h"
#include "database/clientrepository.h"
#include "database/codevalues.h"
#include "database/profilerepository.h"
#include "database/schedulerepository.h"
#include "database/sessionrepository.h"
#include "database/sessionrules.h"
#include "database/watchhookup.h"
#include "photos/photohooks.h"
#include "schedule/notificationservice.h"
#include "schedule/reminders.h"
#include "sessions/clientreminder.h"
#include "sessions/sessionparameters.h"
#include "sessions/ui/identifyclientdialog.h"
#include "sessions/ui/sessioncompletiondialog.h"
#include "sessions/ui/sessionwidgets.h"
#include "sessions/ui/voicenotepanel.h"
#include "sync/syncservice.h"

#include <QClipboard>
#include <QComboBox>
#include <QCoroFuture>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace tz::sessions {

using app::Colors::accent;
using app::Colors::blue;
using app::Colors::green;
using app::Colors::red;
using app::caption;

namespace {

// Either half can be empty. The reminder texts need both client and profile, while the timer's
// expiry notice uses the client alone and has a fallback word for a missing one.
struct ReminderInputs {
    std::optional<db::Client> client;
    std::optional<db::TherapistProfileData> profile;
};

// What a reminder's text is made of: the client's name and the profile's lead time.
QCoro::Task<ReminderInputs> readReminderInputs(app::Repositories repos, qint64 clientId) {
    // The repositories came in by value, so this frame holds its own handles and both reads can
    // finish after the page that asked has closed. The reads run one after the other.
    ReminderInputs inputs;
    auto readingClient = repos.clients->getClient(clientId);
    inputs.client = co_await readingClient;
    auto readingProfile = repos.profiles->getProfile();
    inputs.profile = co_await readingProfile;
    co_return inputs;
}

// Bare declarations without a selector, so the result can be set on a widget directly or wrapped
// in a selector, as the duration box does to add a focus rule. Braces in here would break that
// second use.
QString boxStyle() {
    return QStringLiteral("background:rgb(18,18,18);border:none;border-radius:12px;color:white;padding:10px;"
                          "font-weight:bold;font-size:14px;text-align:left;");
}

// Returns at once: the sync runs detached and its failure goes to the log under the given prefix.
// A missing service is logged too, so a save that has already succeeded is not reported as failed
// because of the sync.
void startSync(const app::Provided<sync::SyncService> &sync) {
    const auto service = sync.find();
    if (!service) {
        logLine(lcSync, QStringLiteral("Session page sync: ") + app::ServiceRegistry::notReady().text());
        return;
    }
    app::startDetached(lcSync, service->performSync(), QStringLiteral("Session page sync: "));
}

// Takes the service handle by value so that the coroutine frame owns a copy. The deletion and
// status paths start this when their page may already be closed, and a reference into the page
// would then dangle.
QCoro::Task<void> cancelled(app::Provided<schedule::NotificationService> notifications, qint64 sessionId) {
    auto cancelling = notifications->cancelSessionReminder(sessionId);
    co_await cancelling;
}

// Detached, so a failing cancel ends in the log and does not reach the caller's catch block. A
// status change or deletion that was stored is therefore not shown as an error because its
// reminder could not be withdrawn.
void cancelReminder(const app::Provided<schedule::NotificationService> &notifications, qint64 sessionId) {
    app::startDetached(lcSchedule, cancelled(notifications, sessionId), QStringLiteral("Reminder cancel: "));
}

// An entry of the photo sheet: the icon on a tile of its colour, a title and a line below it.
app::TapCard *photoSheetEntry(app::Icon icon, const QColor &color, const QString &title, const QString &subtitle) {
    auto *entry = new app::TapCard(nullptr, Qt::transparent, 12);
    auto *row = new QHBoxLayout(entry);
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(16);
    auto *tile = new app::Card(nullptr, app::withAlpha(color, 0.15), 12);
    tile->setFixedSize(48, 48);
    auto *tileLayout = new QVBoxLayout(tile);
    tileLayout->setContentsMargins(0, 0, 0, 0);
    auto *glyph = new QLabel;
    glyph->setPixmap(app::iconPixmap(icon, color, 24, entry->devicePixelRatioF()));
    glyph->setAlignment(Qt::AlignCenter);
    tileLayout->addWidget(glyph);
    row->addWidget(tile);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(app::makeLabel(title, app::TextStyle::leadStrong));
    texts->addWidget(app::makeLabel(subtitle, app::TextStyle::footnote, app::withAlpha(app::Colors::text, 0.54)));
    row->addLayout(texts, 1);
    return entry;
}

// A session's drafts are found again by its created_at, which a replacement of the database
// keeps while the id may change.
QString draftKey(const db::Session &s) { return QStringLiteral("sessions/") + s.createdAt; }

// The start the page shows for a row: a session without one starts at noon.
QString shownStartTime(const db::Session &s) { return s.startTime.value_or(QStringLiteral("12:00")); }

// The pointer form of dynamic_cast gives null for other exception types instead of throwing. That
// matters because the save's catch block passes in whatever was thrown, a database failure as well
// as a refusal from the platform.
bool isExactAlarmRefusal(const std::exception &e) {
    auto *refusal = dynamic_cast<const PlatformException *>(&e);
    return refusal && refusal->code() == QStringLiteral("exact_alarms_not_permitted");
}

} // namespace

// The name is looked for in three places, in order: the client's record, the name kept on the
// session row when its client was archived, then the caller's fallback. With no client and an
// archived name of "Anna" the result is "Anna"; with neither it is the fallback.
QString shownClientName(const db::Session &session, const std::optional<db::Client> &client, const QString &fallback) {
    if (client)
        return client->fullName;
    return session.archivedClientName.value_or(fallback);
}

// The order of construction matters. The choices are copied from the row first, because the cards
// are built from them; the widgets come next, because the refresh methods use their pointers
// without checking; the watch on the stored row starts last, because followRecord reads and writes
// nearly all of them.
SessionWorkspaceScreen::SessionWorkspaceScreen(SessionServices services, db::Session session, QWidget *parent)
    : QWidget(parent), m_services(std::move(services)), m_session(std::move(session)) {
    m_selectedStatus = m_session.status;
    m_selectedStartTime = shownStartTime(m_session);
    m_selectedDuration = int(m_session.durationMinutes);
    m_conflictFlag = int(m_session.isConflicted);
    // The countdown is kept in seconds and the duration in minutes: a 50-minute session starts
    // with 3000.
    m_remainingSeconds = m_selectedDuration * 60;

    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, app::Colors::page);
    setPalette(p);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *header = new app::PageHeader(QStringLiteral("Параметры сеанса"));
    auto *remind = app::iconButton(app::Icon::Phone, blue, 22, QStringLiteral("Напомнить клиенту"));
    remind->setObjectName(QStringLiteral("remindAction"));
    auto *remove = app::iconButton(app::Icon::Delete, red, 22, QStringLiteral("Удалить сеанс"));
    remove->setObjectName(QStringLiteral("deleteAction"));
    header->addAction(remind);
    header->addAction(remove);
    m_deleteAction = remove;
    outer->addWidget(header);
    connect(remind, &QToolButton::clicked, this, [this] { run(sendClientReminder(), QStringLiteral("Reminder: ")); });
    connect(remove, &QToolButton::clicked, this,
            [this] { run(confirmAndDeleteSession(), QStringLiteral("Session delete: ")); });

    auto *body = new QWidget;
    auto *col = new QVBoxLayout(body);
    col->setContentsMargins(20, 20, 20, 20);
    col->setSpacing(20);

    // Identification banner.
    m_banner = new app::Card(nullptr, app::withAlpha(accent, 0.15), 20);
    m_banner->setObjectName(QStringLiteral("identificationBanner"));
    static_cast<app::Card *>(m_banner)->setBorder(accent);
    auto *bannerCol = new QVBoxLayout(m_banner);
    bannerCol->setContentsMargins(16, 16, 16, 16);
    bannerCol->addWidget(
        app::makeLabel(QStringLiteral("⚠️ Этот сеанс еще не привязан к клиенту."),
                       app::TextStyle::bodyStrong));
    auto *identify = app::filledButton(QStringLiteral("УКАЗАТЬ КЛИЕНТА"));
    bannerCol->addWidget(identify);
    identify->setObjectName(QStringLiteral("identifyClient"));
    connect(identify, &QPushButton::clicked, this, &SessionWorkspaceScreen::openIdentifyClientDialog);
    m_identify = identify;
    m_banner->hide();
    col->addWidget(m_banner);

    // What became of a session deleted or archived while the page was open.
    m_goneBox = new app::Card(nullptr, app::withAlpha(red, 0.15), 16);
    m_goneBox->setObjectName(QStringLiteral("sessionGone"));
    m_goneBox->setBorder(red);
    auto *goneRow = new QHBoxLayout(m_goneBox);
    goneRow->setContentsMargins(16, 12, 16, 12);
    m_goneText = app::makeLabel(QString(), app::TextStyle::noteStrong, red);
    m_goneText->setObjectName(QStringLiteral("sessionGoneText"));
    m_goneText->setWordWrap(true);
    goneRow->addWidget(m_goneText);
    m_goneBox->hide();
    col->addWidget(m_goneBox);

    // Client header.
    m_headerCard = new app::Card;
    m_headerCard->setBorder(app::withAlpha(app::Colors::text, 0.12));
    auto *headerRow = new QHBoxLayout(m_headerCard);
    headerRow->setContentsMargins(16, 16, 16, 16);
    m_avatar = app::makeLabel(QString(), app::TextStyle::title, accent);
    m_avatar->setFixedSize(48, 48);
    m_avatar->setAlignment(Qt::AlignCenter);
    headerRow->addWidget(m_avatar);
    auto *names = new QVBoxLayout;
    m_caption = caption(QStringLiteral("КЛИЕНТ"));
    m_nameLabel = app::makeLabel(QString(), app::TextStyle::title);
    m_nameLabel->setObjectName(QStringLiteral("sessionClientName"));
    names->addWidget(m_caption);
    names->addWidget(m_nameLabel);
    headerRow->addLayout(names, 1);
    col->addWidget(m_headerCard);

    // Overlap warning.
    auto *warning = new app::Card(nullptr, app::withAlpha(red, 0.15), 16);
    warning->setBorder(red);
    auto *warningRow = new QHBoxLayout(warning);
    auto *warningText = app::makeLabel(QStringLiteral("Внимание: Обнаружено наложение времени с другим сеансом "
                                                      "(Овербукинг). Скорректируйте параметры."),
                                       app::TextStyle::noteStrong, red);
    warningText->setWordWrap(true);
    warningRow->addWidget(warningText);
    m_conflictBox = warning;
    m_conflictBox->setObjectName(QStringLiteral("conflictWarning"));
    col->addWidget(m_conflictBox);

    col->addWidget(buildStatusCard());
    col->addWidget(buildParametersCard());
    col->addWidget(buildTimerCard());
    // The voice note card appends to the notes field, so the field is made first.
    QWidget *notesCard = buildNotesCard();
    m_voicePanel = new VoiceNotePanel(m_services, m_session, m_notes);
    col->addWidget(m_voicePanel);
    col->addWidget(notesCard);
    col->addWidget(buildPhotoHeader());
    // The gallery is supplied by the photo part. When none is provided the page simply ends with
    // the photo heading and its button.
    if (const auto &gallery = m_services.photoEmbeds.sessionGallery)
        col->addWidget(gallery(m_session.id));
    col->addStretch();

    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    // No client has been read yet, so the header is filled from the row alone until the first
    // record arrives. The draft must go back before the watch starts: followRecord compares the
    // notes field with the stored notes, so a restored text counts as the user's change and is not
    // overwritten by the first record.
    buildSessionWorkspaceBody(std::nullopt);
    restoreDraft();
    buildSessionWorkspace();
    // The watch captures the repository handle and the id the page was opened with, not the page's
    // fields, so making it does not depend on what m_session holds at that moment. Each record
    // goes to followRecord, the one place where a stored row replaces m_session.
    m_hookup = db::keepWatching<db::SessionRecord>(
        this,
        [sessions = m_services.repos.sessions, id = m_session.id](QObject *parent) {
            return sessions->watchSessionRecord(id, parent);
        },
        [this](const db::SessionRecord &record) { followRecord(record); },
        // The page goes on with the row it has.
        [](const QString &text) { logLine(lcApp, QStringLiteral("Session page row: ") + text); },
        m_services.repos.replacements);
}

SessionWorkspaceScreen::~SessionWorkspaceScreen() = default;

void SessionWorkspaceScreen::run(QCoro::Task<void> &&task, const QString &what) {
    app::startDetached(lcApp, std::move(task), what);
}

// Redraws the parts named in the bit mask from the current fields; it changes no choices itself.
// Callers set the state first and then pass what they touched, for instance TimerPart on each
// tick, which spares rebuilding the duration list every second.
void SessionWorkspaceScreen::buildSessionWorkspace(int parts) {
    if (parts & StatusPart)
        refreshStatus();
    if (parts & ParametersPart)
        refreshParameters();
    if (parts & TimerPart)
        refreshTimer();
    if (parts & NotesPart)
        m_saveNotes->setBusy(m_isSavingNotes);
    // Has to come after the part refreshes. BusyTextButton::setBusy(false) enables its button, so
    // on a deleted session the end of a save would unlock it; showRowState then locks it again.
    // The timer does not depend on the row's state, so TimerPart alone skips this.
    if (parts & (StatusPart | ParametersPart | NotesPart))
        showRowState();
}

// Merges a newly read row into the page by comparing three values: the old stored one, the page's
// and the new stored one. With 50 minutes stored and 50 shown, a new row of 60 moves the page to
// 60. Had the user already chosen 90, the page would stay at 90, and the next save would see it as
// a difference from the stored 60.
void SessionWorkspaceScreen::followRecord(const db::SessionRecord &record) {
    // With no row there is nothing to merge. m_session keeps the last row, so the page goes on
    // showing its values, but the state change locks the inputs.
    if (!record.session) {
        m_rowState = RowState::Missing;
        buildSessionWorkspace();
        return;
    }
    // A value the user has not changed on the page is the stored one: it follows the row. One
    // the user changed stays until it is saved.
    const db::Session &row = *record.session;
    // A reference to m_session, not a copy: the comparisons below must all be done before the new
    // row is assigned to m_session, or they would compare the new row with itself.
    const db::Session &before = m_session;
    if (m_selectedStatus == before.status)
        m_selectedStatus = row.status;
    if (m_selectedStartTime == shownStartTime(before))
        m_selectedStartTime = shownStartTime(row);
    if (m_selectedDuration == int(before.durationMinutes)) {
        // Worked out before the duration changes, since it is measured against the old one. An
        // untouched 50-minute timer holds 3000 seconds and moves to 3600 with a new duration of
        // 60. One paused at 2400 does not equal 3000 and keeps its count, as does a running one.
        const bool timerUntouched = m_remainingSeconds == m_selectedDuration * 60;
        m_selectedDuration = int(row.durationMinutes);
        if (!m_isTimerRunning && timerUntouched)
            m_remainingSeconds = m_selectedDuration * 60;
    }
    // The second test leaves the field alone when the stored cost is the same as before, so a
    // record that brings some other change does not rewrite it.
    if (m_cost->value() == before.sessionCost && row.sessionCost != before.sessionCost)
        m_cost->setValue(row.sessionCost);
    // While a parameter save runs, the flag is left to that save, which sets it from its own
    // overlap check when it ends.
    if (!m_isSavingParameters && m_conflictFlag == int(before.isConflicted))
        m_conflictFlag = int(row.isConflicted);
    // Both sides are trimmed because saveSessionNotes stores trimmed text: "abc " in the field and
    // "abc" in the row count as equal. The text is replaced only when the new notes really differ,
    // since setPlainText drops the cursor position and the undo history.
    const QString typed = m_notes->toPlainText().trimmed();
    const QString storedNotes = row.therapyNotes.value_or(QString());
    if (typed == before.therapyNotes.value_or(QString()).trimmed() && typed != storedNotes.trimmed())
        m_notes->setPlainText(storedNotes);
    m_session = row;
    m_voicePanel->followRow(row);
    // Worked out afresh for each record, so a row that comes back undeleted unlocks the page
    // again. The archive reason counts only on a deleted row.
    if (!row.isDeleted)
        m_rowState = RowState::Live;
    else if (row.deletionReason == db::DeletionReason::clientArchived)
        m_rowState = RowState::Archived;
    else
        m_rowState = RowState::Deleted;
    buildSessionWorkspaceBody(record.client);
    buildSessionWorkspace();
}

// The one place that locks and unlocks the inputs. It combines two reasons, the row being gone and
// a save in progress, so that the end of one does not lift the other's lock. The notes field is
// left enabled, which lets typed text still be selected and copied from a session that can no
// longer be saved. The message set here is also the one refuseWrite shows.
void SessionWorkspaceScreen::showRowState() {
    const bool live = m_rowState == RowState::Live;
    m_goneBox->setVisible(!live);
    switch (m_rowState) {
    case RowState::Live:
        break;
    case RowState::Deleted:
        m_goneText->setText(QStringLiteral("Этот сеанс удален. Изменения на странице больше не сохраняются."));
        break;
    case RowState::Archived:
        m_goneText->setText(QStringLiteral("Клиент перенесен в архив, сеанс отменен. Изменения на странице больше не "
                                           "сохраняются."));
        break;
    case RowState::Missing:
        m_goneText->setText(QStringLiteral("Этого сеанса больше нет. Изменения на странице больше не сохраняются."));
        break;
    }
    for (const StatusChip &chip : m_statusChips)
        chip.box->setEnabled(live);
    m_saveParameters->setEnabled(live && !m_isSavingParameters);
    m_startBox->setEnabled(live && !m_isSavingParameters);
    m_duration->setEnabled(live && !m_isSavingParameters);
    m_cost->setEnabled(live && !m_isSavingParameters);
    m_saveNotes->setEnabled(live && !m_isSavingNotes);
    m_deleteAction->setEnabled(live);
    m_identify->setEnabled(live);
    m_addPhoto->setEnabled(live);
}

// Reports the notes only when they differ from the stored ones beyond surrounding whitespace,
// since saving would trim that away. The draft itself carries the text exactly as typed.
// restoreDraft looks it up by the same key and reads the first text of the list, so the two
// methods must agree on both.
QList<app::TypedDraft> SessionWorkspaceScreen::unsavedText() const {
    const QString typed = m_notes->toPlainText();
    if (typed.trimmed() == m_session.therapyNotes.value_or(QString()).trimmed())
        return {};
    return {app::TypedDraft{draftKey(m_session),
                            QStringLiteral("примечания сеанса ") + app::draftDateText(m_session.sessionDate),
                            {typed}}};
}

void SessionWorkspaceScreen::restoreDraft() {
    const std::optional<app::TypedDraft> draft = app::DraftStore::instance().take(draftKey(m_session));
    if (!draft || draft->texts.isEmpty())
        return;
    const QString text = draft->texts.first();
    // The stored notes may have caught up with the draft, for example when the text was saved
    // after all. Then the field keeps the stored text and no restored message appears.
    if (text.trimmed() == m_session.therapyNotes.value_or(QString()).trimmed())
        return;
    m_notes->setPlainText(text);
    app::sayDraftRestored(this, QStringLiteral("примечаний"), QStringLiteral("Сохранить"));
}

// True means the caller must stop, and the reason has already been shown. Callers test it before
// their first write and after their own cheaper checks, so clicking the status already chosen, or
// saving while a save runs, shows no bar.
bool SessionWorkspaceScreen::refuseWrite() {
    if (m_rowState == RowState::Live)
        return false;
    app::showMessageBar(this, m_goneText->text(), app::BarColors::error, app::kErrorBarMs);
    return true;
}

// Fills the header card and banner for one of three cases: a session still waiting for its client,
// an event that belongs to the system client and shows its own title, or an ordinary client. It is
// called again for each record, so the page can pass from one case to another while open.
void SessionWorkspaceScreen::buildSessionWorkspaceBody(const std::optional<db::Client> &client) {
    m_client = client;
    // Only an express session waits for its client; a professional event of the system-event
    // client has none to name.
    const bool unidentified = isUnidentifiedSession(m_session, client);
    m_banner->setVisible(unidentified);
    if (unidentified) {
        m_avatar->setText(QStringLiteral("?"));
        m_avatar->setStyleSheet(QStringLiteral("background:rgba(239,71,111,38);color:#EF476F;border-radius:24px;"));
        m_caption->setText(QStringLiteral("ТРЕБУЕТСЯ ИДЕНТИФИКАЦИЯ"));
        m_caption->setStyleSheet(QStringLiteral("color:#EF476F;"));
        m_nameLabel->setText(QStringLiteral("Безымянный сеанс"));
        m_headerCard->setBorder(app::withAlpha(accent, 0.5));
        return;
    }
    const bool event = client && client->isSystem;
    const QString name = event ? m_session.title.value_or(QStringLiteral("Профессиональное событие"))
                               : shownClientName(m_session, client, QStringLiteral("Клиент удален"));
    // An empty name has no first letter, so it gets a question mark as well; "anna" gives "A".
    m_avatar->setText(name.isEmpty() ? QStringLiteral("?") : name.left(1).toUpper());
    m_avatar->setStyleSheet(QStringLiteral("background:rgba(255,209,102,51);color:#FFD166;border-radius:24px;"));
    m_caption->setText(event ? QStringLiteral("СОБЫТИЕ") : QStringLiteral("КЛИЕНТ"));
    // Clears the red set by the unidentified case, and the border below is put back for the same
    // reason: after a client is attached the same widgets are reused, and leftovers of the earlier
    // look would stay visible.
    m_caption->setStyleSheet(QString());
    m_nameLabel->setText(name);
    m_headerCard->setBorder(app::withAlpha(app::Colors::text, 0.12));
}

QWidget *SessionWorkspaceScreen::buildStatusCard() {
    auto *card = new app::SectionCard;
    auto *col = card->column();
    col->addWidget(app::makeLabel(QStringLiteral("Дата приема"), app::TextStyle::note, accent));
    m_dateLabel = app::makeLabel(QString(), app::TextStyle::largeStrong);
    m_dateLabel->setObjectName(QStringLiteral("sessionDate"));
    col->addWidget(m_dateLabel);
    col->addWidget(caption(QStringLiteral("СТАТУС СЕАНСА")));
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    namespace Status = db::SessionStatus;
    row->addWidget(buildStatusChip(QStringLiteral("План"), Status::planned, app::withAlpha(accent, 0.15), accent), 1);
    row->addWidget(buildStatusChip(QStringLiteral("Завершен"), Status::completed, app::withAlpha(green, 0.15), green),
                   1);
    row->addWidget(buildStatusChip(QStringLiteral("Отменен"), Status::canceled, app::withAlpha(red, 0.15), red), 1);
    col->addLayout(row);
    return card;
}

// Each chip is also recorded in m_statusChips with its code and colours. refreshStatus walks that
// list to mark the chosen one and showRowState to lock them, so a chip added to the card in
// another way would be neither marked nor locked.
QPushButton *SessionWorkspaceScreen::buildStatusChip(const QString &label, const QString &code, const QColor &soft,
                                                     const QColor &strong) {
    auto *box = new QPushButton(label);
    box->setObjectName(QStringLiteral("status_") + code);
    box->setCursor(Qt::PointingHandCursor);
    m_statusChips.append({code, soft, strong, box});
    connect(box, &QPushButton::clicked, this,
            [this, code] { run(updateSessionStatus(code), QStringLiteral("Session status: ")); });
    return box;
}

void SessionWorkspaceScreen::refreshStatus() {
    // Keeps the day only, whichever separator the stored text uses: "2030-05-03T10:00:00" is cut
    // at the T and "2030-05-03 10:00" at the space. A date without a time part passes through
    // unchanged.
    QString date = m_session.sessionDate;
    const int t = date.indexOf(QLatin1Char('T'));
    date = t >= 0 ? date.left(t) : date.section(QLatin1Char(' '), 0, 0);
    m_dateLabel->setText(date);
    for (const StatusChip &chip : m_statusChips) {
        const bool chosen = chip.code == m_selectedStatus;
        chip.box->setStyleSheet(
            chosen ? QStringLiteral("QPushButton{background:%1;border:1.5px solid %2;border-radius:12px;"
                                    "color:%2;font-weight:bold;font-size:12px;padding:10px;}")
                         .arg(app::cssColor(chip.soft), app::cssColor(chip.strong))
                   : QStringLiteral("QPushButton{background:rgb(18,18,18);border:1px solid %1;"
                                    "border-radius:12px;color:%2;font-size:12px;padding:10px;}")
                         .arg(app::cssColor(app::withAlpha(app::Colors::text, 0.12)),
                              app::cssColor(app::withAlpha(app::Colors::text, 0.54))));
    }
    m_conflictBox->setVisible(m_conflictFlag == 1);
}

// Marks the new chip first and writes afterwards, so the page answers at once. The id and the two
// service handles are copied before the first co_await: if the page closes during the write, the
// reminder is still cancelled and the overlap flag still cleared, and only the steps on the page's
// own widgets are skipped.
QCoro::Task<void> SessionWorkspaceScreen::updateSessionStatus(QString code) {
    if (code == m_selectedStatus || refuseWrite())
        co_return;
    app::ScreenGuard guard(this);
    const qint64 id = m_session.id;
    const app::Provided<db::ScheduleRepository> schedule = m_services.repos.schedule;
    const app::Provided<schedule::NotificationService> notifications = m_services.notifications;
    m_selectedStatus = code;
    buildSessionWorkspace(StatusPart);
    try {
        auto writing = schedule->updateSessionFields(id, db::SessionFieldChanges{.status = code});
        co_await writing;
        // A cancelled or completed session needs no reminder any more. This runs after the write,
        // so a failed status change leaves the reminder in place, and it does not ask whether the
        // page is still open.
        if (code == db::SessionStatus::canceled || code == db::SessionStatus::completed)
            cancelReminder(notifications, id);
        // A cancelled session no longer competes for its time, so its overlap mark is removed, on
        // the page if it is still there and in the row in either case.
        if (code == db::SessionStatus::canceled) {
            if (guard) {
                m_conflictFlag = 0;
                buildSessionWorkspace(StatusPart);
            }
            auto clearing = schedule->updateSessionFields(id, db::SessionFieldChanges{.isConflicted = qint64(0)});
            co_await clearing;
        }
    } catch (const std::exception &e) {
        if (guard)
            app::showErrorBar(this, QStringLiteral("Ошибка обновления статуса"), e);
    }
}

QWidget *SessionWorkspaceScreen::buildNotesCard() {
    auto *card = new app::SectionCard;
    auto *col = card->column();
    auto *row = new QHBoxLayout;
    auto *editIcon = new QLabel;
    editIcon->setPixmap(app::iconPixmap(app::Icon::Edit, accent, 20, devicePixelRatioF()));
    row->addWidget(editIcon);
    row->addWidget(app::makeLabel(QStringLiteral("Примечания и наблюдения"), app::TextStyle::bodyStrong));
    row->addStretch();
    m_saveNotes = new BusyTextButton(QStringLiteral("Сохранить"), app::Icon::Check);
    m_saveNotes->setObjectName(QStringLiteral("saveNotes"));
    row->addWidget(m_saveNotes);
    col->addLayout(row);
    m_notes = new QPlainTextEdit(m_session.therapyNotes.value_or(QString()));
    m_notes->setObjectName(QStringLiteral("sessionNotes"));
    m_notes->setPlaceholderText(
        QStringLiteral("Запишите ключевые метафоры, расположение фигур, эмоциональное состояние клиента..."));
    m_notes->setStyleSheet(QStringLiteral("background:rgb(18,18,18);border:none;border-radius:16px;color:white;"
                                          "font-size:14px;padding:8px;"));
    // Four lines of text plus 28 pixels for padding and frame: with a line spacing of 17 the field
    // is 96 pixels high.
    m_notes->setFixedHeight(m_notes->fontMetrics().lineSpacing() * 4 + 28);
    col->addWidget(m_notes);
    connect(m_saveNotes, &QPushButton::clicked, this, [this] { run(saveSessionNotes(), QStringLiteral("Notes: ")); });
    return card;
}

// Stores the notes without surrounding whitespace. m_session is not changed here; the stored text
// comes back through the watched row and followRecord. The busy flag is set before the first
// co_await, so a second click during the write returns at the top.
QCoro::Task<void> SessionWorkspaceScreen::saveSessionNotes() {
    if (m_isSavingNotes || refuseWrite())
        co_return;
    app::ScreenGuard guard(this);
    const qint64 id = m_session.id;
    const QString text = m_notes->toPlainText().trimmed();
    m_isSavingNotes = true;
    buildSessionWorkspace(NotesPart);
    try {
        auto writing = m_services.repos.sessions->updateTherapyNotes(id, text);
        co_await writing;
        if (guard) {
            startSync(m_services.sync);
            app::showMessageBar(this, QStringLiteral("Примечания сохранены"), app::BarColors::success, 1000);
        }
    } catch (const std::exception &e) {
        if (guard)
            app::showErrorBar(this, QStringLiteral("Ошибка сохранения"), e);
    }
    // Reached after success and failure alike, because the catch block falls through. Otherwise a
    // failed write would leave the button turning and the notes impossible to save again.
    if (guard) {
        m_isSavingNotes = false;
        buildSessionWorkspace(NotesPart);
    }
}

QCoro::Task<void> SessionWorkspaceScreen::confirmAndDeleteSession() {
    if (refuseWrite())
        co_return;
    // Both are looked up while the page is still in its window. The closing message is shown after
    // the page has closed, so it cannot go through the page itself; the guarded pointers become
    // null if the navigator or the bar host goes away during the wait.
    const QPointer<app::Navigator> nav = app::Navigator::of(this);
    const QPointer<app::MessageBarHost> bars = app::MessageBarHost::of(this);
    app::ScreenGuard guard(this);
    const qint64 id = m_session.id;
    const app::Provided<db::SessionRepository> sessions = m_services.repos.sessions;
    const app::Provided<schedule::NotificationService> notifications = m_services.notifications;
    auto asking = app::confirm(this, QStringLiteral("Удалить сеанс?"),
                              QStringLiteral("Это действие нельзя отменить. Сеанс и все связанные снимки будут "
                                             "скрыты из всех разделов программы."),
                              QStringLiteral("Удалить"));
    const bool yes = co_await asking;
    if (!yes)
        co_return;
    try {
        auto deleting = sessions->deleteSession(id);
        co_await deleting;
    } catch (const NotFoundError &e) {
        // Deleted meanwhile (another page, a sync): nothing is left to show here.
        cancelReminder(notifications, id);
        if (guard && nav)
            nav->close(this);
        if (bars)
            bars->show(errorText(e), app::BarColors::error, app::kErrorBarMs);
        co_return;
    } catch (const std::exception &e) {
        if (guard)
            app::showErrorBar(this, QStringLiteral("Ошибка при удалении"), e);
        co_return;
    }
    // Stands before the guard test on purpose: the session is deleted by now, so its reminder must
    // go even when the page was closed in the meantime.
    cancelReminder(notifications, id);
    if (!guard)
        co_return;
    if (nav)
        nav->close(this);
    if (bars)
        bars->show(QStringLiteral("Сеанс успешно удален"), app::BarColors::neutral, app::kErrorBarMs);
}

QWidget *SessionWorkspaceScreen::buildParametersCard() {
    auto *card = new app::SectionCard;
    auto *col = card->column();
    auto *top = new QHBoxLayout;
    top->addWidget(caption(QStringLiteral("ПАРАМЕТРЫ ПРИЕМА")));
    top->addStretch();
    m_saveParameters = new BusyTextButton(QStringLiteral("Обновить"), app::Icon::Save);
    m_saveParameters->setObjectName(QStringLiteral("saveParameters"));
    top->addWidget(m_saveParameters);
    col->addLayout(top);
    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    auto *startCol = new QVBoxLayout;
    startCol->addWidget(caption(QStringLiteral("НАЧАЛО")));
    m_startBox = new QPushButton;
    m_startBox->setObjectName(QStringLiteral("startBox"));
    m_startBox->setIcon(app::makeIcon(app::Icon::History, app::withAlpha(app::Colors::text, 0.54)));
    // Right-to-left layout only serves to put the icon after the time instead of before it.
    m_startBox->setLayoutDirection(Qt::RightToLeft);
    m_startBox->setStyleSheet(boxStyle());
    startCol->addWidget(m_startBox);
    row->addLayout(startCol, 1);
    auto *durationCol = new QVBoxLayout;
    durationCol->addWidget(caption(QStringLiteral("ДЛИТЕЛЬНОСТЬ")));
    m_duration = new QComboBox;
    m_duration->setObjectName(QStringLiteral("sessionDuration"));
    // With the keyboard (and so the wheel) on it the box shows an outline.
    m_duration->setStyleSheet(QStringLiteral("QComboBox { %1 } QComboBox:focus { border: 1px solid %2; }")
                                  .arg(boxStyle(), app::cssColor(app::withAlpha(accent, 0.6))));
    durationCol->addWidget(m_duration);
    row->addLayout(durationCol, 1);
    col->addLayout(row);
    col->addWidget(caption(QStringLiteral("СТОИМОСТЬ (₽)")));
    m_cost = new app::MoneyField;
    m_cost->setObjectName(QStringLiteral("sessionCost"));
    m_cost->setValue(m_session.sessionCost);
    m_cost->lineEdit()->setStyleSheet(boxStyle());
    m_cost->lineEdit()->addAction(app::makeIcon(app::Icon::Wallet, app::withAlpha(app::Colors::text, 0.54)),
                                  QLineEdit::LeadingPosition);
    col->addWidget(m_cost);

    connect(m_startBox, &QPushButton::clicked, this,
            [this] { run(pickSessionStartTime(), QStringLiteral("Start picker: ")); });
    connect(m_saveParameters, &QPushButton::clicked, this,
            [this] { run(saveSessionParameters(), QStringLiteral("Parameters save: ")); });
    // activated is emitted for a user's choice and not when code changes the index, so
    // refreshParameters does not come back here. An entry without a value is passed on as no
    // duration, which setSelectedDuration turns into the default.
    connect(m_duration, &QComboBox::activated, this, [this](int index) {
        const QVariant v = m_duration->itemData(index);
        setSelectedDuration(v.isValid() ? std::optional<int>(v.toInt()) : std::nullopt);
    });
    return card;
}

// Rebuilds the duration list on each call, because the choices depend on the current duration. The
// entry is then selected by its stored minutes and not by position, as positions can shift between
// calls. Signals are blocked so that clearing and refilling the box does not report index changes.
void SessionWorkspaceScreen::refreshParameters() {
    m_startBox->setText(m_selectedStartTime);
    const QSignalBlocker block(m_duration);
    m_duration->clear();
    for (int minutes : timerDurationChoices(m_selectedDuration)) {
        m_duration->addItem(durationLabel(minutes), minutes);
        if (minutes == 1)
            m_duration->setItemData(m_duration->count() - 1, QColor(accent), Qt::ForegroundRole);
    }
    m_duration->setCurrentIndex(m_duration->findData(m_selectedDuration));
    // While a save runs the inputs stay as the save took them (showRowState).
    m_saveParameters->setBusy(m_isSavingParameters);
    m_conflictBox->setVisible(m_conflictFlag == 1);
}

// Changes the page only; saveSessionParameters stores it. Unless the timer is running, the
// countdown is set to the full new length, so choosing 60 gives 3600 seconds even after a pause at
// 1200. followRecord is gentler and leaves a paused count alone, since there the change did not
// come from the user of this page.
void SessionWorkspaceScreen::setSelectedDuration(std::optional<int> minutes) {
    m_selectedDuration = minutes.value_or(kDefaultDuration);
    if (!m_isTimerRunning)
        m_remainingSeconds = m_selectedDuration * 60;
    buildSessionWorkspace(ParametersPart | TimerPart);
}

QCoro::Task<void> SessionWorkspaceScreen::pickSessionStartTime() {
    app::ScreenGuard guard(this);
    const QTime initial = pickerStartOf(m_selectedStartTime);
    // The start is kept to the quarter hour; the picker shows the time that will be stored.
    app::TimeRounding quarter{snapToQuarterHour,
                              QStringLiteral("Будет сохранено %1: начало округляется до четверти часа")};
    auto picking = m_services.pickers.time->pickTime(this, initial, std::move(quarter));
    const std::optional<QTime> picked = co_await picking;
    if (!guard || !picked || !picked->isValid())
        co_return;
    // Rounded here as well, so the page holds a quarter hour whatever the picker returned. The
    // two-digit hour matters because start times are compared as text: "9:00" would count as a
    // change from a stored "09:00".
    m_selectedStartTime = snapToQuarterHour(*picked).toString(QStringLiteral("HH:mm"));
    buildSessionWorkspace(ParametersPart);
}

// Works in a fixed order: read the cost, take a snapshot, check the slot for overlaps, write the
// differences, then set the reminder of a planned session. An overlap does not prevent saving; it
// is stored as a flag and reported at the end. If the check itself fails, nothing is written.
QCoro::Task<void> SessionWorkspaceScreen::saveSessionParameters() {
    if (m_isSavingParameters || refuseWrite())
        co_return;
    // A cost that does not read is said under the field, and nothing is written.
    const std::optional<qint64> typedCost = m_cost->validate();
    if (!typedCost)
        co_return;
    app::ScreenGuard guard(this);
    // Everything the save writes is taken now; the inputs are locked until it ends. Only what the
    // user changed against the stored row is written: the rest may have been changed elsewhere
    // meanwhile, and the page shows that already.
    const db::Session row = m_session;
    const QString start = m_selectedStartTime;
    const int duration = m_selectedDuration;
    const QString status = m_selectedStatus;
    const qint64 cost = *typedCost;
    // The end is derived and not entered: 10:00 with 50 minutes gives 10:50. It therefore has to
    // be stored along with each change of start or duration.
    const QString end = addMinutesToTime(start, duration);
    // The stored start may be empty, and an empty optional differs from every text. A session
    // without a start is shown as 12:00, so its first save stores that time even if the user did
    // not touch it. A stored end that does not match start plus duration counts as a change too.
    const bool timesChanged = row.startTime != start || row.durationMinutes != duration || row.endTime != end;
    m_isSavingParameters = true;
    buildSessionWorkspace(ParametersPart);

    bool conflict = false;
    try {
        auto checking = m_services.repos.schedule->isSlotTaken(row.sessionDate, start, end, row.id);
        conflict = co_await checking;
    } catch (const std::exception &e) {
        if (guard) {
            m_isSavingParameters = false;
            buildSessionWorkspace(ParametersPart);
            app::showMessageBar(this, QStringLiteral("Ошибка проверки времени: ") + errorText(e), app::BarColors::error,
                               app::kErrorBarMs);
        }
        co_return;
    }
    // The page may have closed during the check. Nothing has been written yet, so the save simply
    // ends here.
    if (!guard)
        co_return;
    try {
        db::SessionFieldChanges changes;
        if (row.startTime != start)
            changes.startTime = start;
        if (row.durationMinutes != duration)
            changes.durationMinutes = qint64(duration);
        if (timesChanged)
            changes.endTime = end;
        if (row.sessionCost != cost)
            changes.sessionCost = cost;
        // The flag goes along whenever the times change, and also alone when only its value is out
        // of date. A row marked 1 whose neighbour has since moved away gets 0 here, although its
        // own times are the same.
        if (timesChanged || row.isConflicted != (conflict ? 1 : 0))
            changes.isConflicted = qint64(conflict ? 1 : 0);
        // Saving without changes writes nothing but still goes on to the reminder below. That way
        // a repeated save can set a reminder that was refused the first time, for instance after
        // the alarm permission was granted.
        if (changes != db::SessionFieldChanges{}) {
            auto writing = m_services.repos.schedule->updateSessionFields(row.id, changes);
            co_await writing;
        }
        if (!guard)
            co_return;
        if (status == db::SessionStatus::planned) {
            auto reading = readReminderInputs(m_services.repos, row.clientId);
            const auto [client, profile] = co_await std::move(reading);
            if (!guard)
                co_return;
            // Without a client or a profile there is no text or lead time to build a reminder
            // from. The step is skipped and the save still counts as successful.
            if (client && profile) {
                const qint64 before = profile->notificationMinutesBefore;
                const QDateTime at = schedule::reminderTime(row.sessionDate, start, before);
                auto scheduling = m_services.notifications->scheduleSessionReminder(
                    row.id, at, schedule::reminderText(client->fullName, before));
                co_await scheduling;
            }
        }
    } catch (const std::exception &e) {
        if (!guard)
            co_return;
        startSync(m_services.sync);
        m_isSavingParameters = false;
        buildSessionWorkspace(ParametersPart);
        // This block catches failures of the write and of the reminder alike. A refused exact
        // alarm comes from the reminder step, when the fields are already stored, so it leads to
        // the permission dialog and not to a message about failed saving.
        if (isExactAlarmRefusal(e))
            run(showExactAlarmPermissionDialog(), QStringLiteral("Exact alarm dialog: "));
        else
            app::showErrorBar(this, QStringLiteral("Ошибка сохранения"), e);
        co_return;
    }
    if (!guard)
        co_return;
    // followRecord leaves the flag alone while a save runs, so the result of the check is put in
    // here, before the refresh that shows or hides the warning.
    m_conflictFlag = conflict ? 1 : 0;
    m_isSavingParameters = false;
    buildSessionWorkspace(ParametersPart);
    if (conflict)
        app::showMessageBar(this, QStringLiteral("Параметры сохранены (Обнаружен конфликт времени)"),
                           app::BarColors::error, 2000);
    else
        app::showMessageBar(this, QStringLiteral("Параметры сеанса успешно обновлены"), app::BarColors::success, 2000);
}

// The service handle is copied before the dialog opens, so the request does not need the page once
// the user has answered. Dismissing the dialog gives no value and counts as a refusal, just like
// the first button's false.
QCoro::Task<void> SessionWorkspaceScreen::showExactAlarmPermissionDialog() {
    const app::Provided<schedule::NotificationService> notifications = m_services.notifications;
    auto asking = app::showMessageDialog(
        this, QStringLiteral("Разрешение на уведомления"),
        QStringLiteral("Для точной работы напоминаний о сеансах приложению требуется разрешение на \"Точные "
                       "будильники\".\n\nПожалуйста, включите его в настройках системы."),
        {app::DialogButton{QStringLiteral("Отмена"), false},
         app::DialogButton{QStringLiteral("Настроить"), true, app::ButtonStyle::Filled}});
    const app::RouteResult answer = co_await asking;
    if (answer && answer->toBool()) {
        auto requesting = notifications->requestExactAlarmPermission();
        co_await requesting;
    }
}

QWidget *SessionWorkspaceScreen::buildTimerCard() {
    auto *timerCard = new app::SectionCard;
    m_timerCard = timerCard;
    auto *col = timerCard->column();
    col->addWidget(caption(QStringLiteral("ТАЙМЕР СЕАНСА")));
    auto *row = new QHBoxLayout;
    m_timerDisplay = new QLabel;
    m_timerDisplay->setObjectName(QStringLiteral("timerDisplay"));
    row->addWidget(m_timerDisplay);
    m_timerButton = new QPushButton;
    m_timerButton->setObjectName(QStringLiteral("timerButton"));
    m_timerButton->setIconSize(QSize(28, 28));
    row->addWidget(m_timerButton, 1);
    auto *reset = app::iconButton(app::Icon::Refresh, app::withAlpha(app::Colors::text, 0.7), 22, QStringLiteral("Сброс"));
    reset->setObjectName(QStringLiteral("timerReset"));
    row->addSpacing(8);
    row->addWidget(reset);
    col->addLayout(row);
    // One button serves both directions and decides at the moment of the click. Its icon and
    // colour come from refreshTimer, which reads the same flag, so look and action agree as long
    // as each change of the flag is followed by a TimerPart refresh.
    connect(m_timerButton, &QPushButton::clicked, this, [this] {
        if (m_isTimerRunning)
            stopSessionTimer();
        else
            startSessionTimer();
    });
    connect(reset, &QToolButton::clicked, this, [this] { resetSessionTimer(); });
    return m_timerCard;
}

void SessionWorkspaceScreen::refreshTimer() {
    const QColor border = m_isTimerRunning ? accent : app::withAlpha(app::Colors::text, 0.12);
    m_timerCard->setBorder(m_isTimerRunning ? app::withAlpha(accent, 0.3) : app::withAlpha(app::Colors::text, 0.12));
    m_timerDisplay->setText(formatTimer(m_remainingSeconds));
    m_timerDisplay->setStyleSheet(
        QStringLiteral("font-family:monospace;font-size:28px;font-weight:bold;color:%1;border:1px solid %2;"
                       "border-radius:12px;padding:8px 14px;")
            .arg(app::cssColor(m_isTimerRunning ? accent : app::withAlpha(app::Colors::text, 0.7)),
                 app::cssColor(border)));
    m_timerButton->setIcon(app::makeIcon(m_isTimerRunning ? app::Icon::Pause : app::Icon::Play, app::Colors::text));
    app::setFilledButtonColor(m_timerButton, m_isTimerRunning ? red : green, 12);
}

void SessionWorkspaceScreen::startSessionTimer() {
    if (m_isTimerRunning)
        return;
    // A timer that has run out starts again from the full duration, while a paused one goes on
    // from what is left: 0 becomes 3000 for 50 minutes, 1200 stays 1200.
    if (m_remainingSeconds < 1)
        m_remainingSeconds = m_selectedDuration * 60;
    m_isTimerRunning = true;
    delete m_countdownTimer;
    m_countdownTimer = new QTimer(this);
    m_countdownTimer->setInterval(1000);
    connect(m_countdownTimer, &QTimer::timeout, this, &SessionWorkspaceScreen::tickSessionTimer);
    m_countdownTimer->start();
    buildSessionWorkspace(TimerPart);
}

// Serves pause, reset and expiry. The remaining seconds are left as they are, which is what lets
// startSessionTimer continue after a pause. Only the tick passes expired, so stopping by hand
// brings up no notice.
void SessionWorkspaceScreen::stopSessionTimer(bool expired) {
    delete m_countdownTimer;
    m_countdownTimer = nullptr;
    m_isTimerRunning = false;
    buildSessionWorkspace(TimerPart);
    if (expired)
        run(onSessionTimerExpired(), QStringLiteral("Timer expiry: "));
}

void SessionWorkspaceScreen::resetSessionTimer() {
    stopSessionTimer();
    // Set after the stop, which leaves the count untouched, and drawn again below because the stop
    // has just drawn the old value. The timer stays stopped at the full duration.
    m_remainingSeconds = m_selectedDuration * 60;
    buildSessionWorkspace(TimerPart);
}

// The zero test comes before the decrement, so 00:00 stays visible for one interval before the
// expiry. From 2 seconds, the first tick shows 1, the second 0, and the third stops the timer and
// starts the notice.
void SessionWorkspaceScreen::tickSessionTimer() {
    if (m_remainingSeconds <= 0) {
        stopSessionTimer(true);
        return;
    }
    --m_remainingSeconds;
    buildSessionWorkspace(TimerPart);
}

// Posts a system notification first and then opens a dialog on the page. The client is read again
// and not taken from m_client, and the row is copied so that a record arriving during the read
// does not change what the texts refer to. If the page closes during a wait, the remaining steps
// are dropped.
QCoro::Task<void> SessionWorkspaceScreen::onSessionTimerExpired() {
    app::ScreenGuard guard(this);
    const db::Session row = m_session;
    auto reading = readReminderInputs(m_services.repos, row.clientId);
    const ReminderInputs inputs = co_await std::move(reading);
    if (!guard)
        co_return;
    // The fallback is inflected to follow the preposition in both sentences below, so a
    // replacement must fit there too.
    const QString name = shownClientName(row, inputs.client, QStringLiteral("клиентом"));
    auto notifying = m_services.notifications->showNotification(QStringLiteral("Время приема с ") + name +
                                                                QStringLiteral(" истекло."));
    co_await notifying;
    if (!guard)
        co_return;
    auto dialog = app::showMessageDialog(this, QStringLiteral("Время истекло"),
                                        QStringLiteral("Сеанс с ") + name + QStringLiteral(" завершен по таймеру."),
                                        {app::DialogButton{QStringLiteral("ОК"), true}});
    co_await dialog;
}

QWidget *SessionWorkspaceScreen::buildPhotoHeader() {
    auto *box = new QWidget;
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    auto *texts = new QVBoxLayout;
    texts->addWidget(caption(QStringLiteral("ГАЛЕРЕЯ ПОЛЯ")));
    texts->addWidget(app::makeLabel(QStringLiteral("Фотографии этапов сеанса"), app::TextStyle::largeStrong));
    row->addLayout(texts, 1);
    auto *add = app::filledButton(QStringLiteral("Добавить"));
    add->setObjectName(QStringLiteral("addPhoto"));
    m_addPhoto = add;
    add->setIcon(app::makeIcon(app::Icon::Plus, app::Colors::onAccent));
    row->addWidget(add);
    connect(add, &QPushButton::clicked, this, [this] { showAddPhotoSheet(); });
    return box;
}

void SessionWorkspaceScreen::showAddPhotoSheet() {
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("addPhotoSheet"));
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(24, 20, 24, 20);
    col->setSpacing(16);
    col->addWidget(app::makeSheetHandle(), 0, Qt::AlignHCenter);
    col->addWidget(app::makeLabel(QStringLiteral("Добавить снимок песочницы"), app::TextStyle::title));
    auto *camera = photoSheetEntry(app::Icon::Camera, accent, QStringLiteral("Сделать снимок (AR-Камера)"),
                                   QStringLiteral("Открыть камеру с аналитической сеткой Юнга"));
    camera->setObjectName(QStringLiteral("photoFromCamera"));
    auto *gallery = photoSheetEntry(app::Icon::Image, green, QStringLiteral("Выбрать из галереи"),
                                    QStringLiteral("Загрузить готовый снимок с устройства"));
    gallery->setObjectName(QStringLiteral("photoFromGallery"));
    col->addWidget(camera);
    col->addWidget(divider());
    col->addWidget(gallery);
    // Adding a photograph goes on after the sheet has closed, so the handler holds the page by a
    // guarded pointer and copies of the session id and the photo functions. It captures nothing
    // through this.
    const QPointer<QWidget> page(this);
    const qint64 sessionId = m_session.id;
    using PhotoAdding = std::function<QCoro::Task<void>(QWidget *, qint64)> photos::PhotoEmbeds::*;
    const photos::PhotoEmbeds embeds = m_services.photoEmbeds;
    // Both entries share this handler; the pointer to member says which of the two photo functions
    // to use. The sheet is closed first, so that what the function opens does not appear over it.
    // When the chosen function is not provided, the page shows an info bar instead.
    auto addWith = [content, page, sessionId, embeds](PhotoAdding adding, const QString &what) {
        app::Navigator::of(content)->close(content);
        if (const auto &add = embeds.*adding)
            app::startDetached(lcPhotos, add(page, sessionId), what);
        else if (page)
            app::showMessageBar(page, app::notAvailableText(), app::BarColors::info, 3000);
    };
    connect(camera, &app::TapCard::clicked, content,
            [addWith] { addWith(&photos::PhotoEmbeds::addPhotoFromCamera, QStringLiteral("Camera photo: ")); });
    connect(gallery, &app::TapCard::clicked, content,
            [addWith] { addWith(&photos::PhotoEmbeds::importPhotoFromGallery, QStringLiteral("Gallery photo: ")); });
    // The handle sits inside the sheet's own margins.
    app::SheetOptions options;
    options.handle = false;
    app::startDetached(lcApp, app::showSheet(this, content, options), QStringLiteral("Photo sheet: "));
}

void SessionWorkspaceScreen::openIdentifyClientDialog() {
    // The dialog works on the row this page was opened with; after an attach it opens a new
    // page for the session read again and closes this one, whose row and notes are stale.
    openIdentifyClient(this, m_services, m_session, this);
}

// Puts the text on the clipboard and sends nothing itself; the user pastes it into a messenger. As
// nothing is written, refuseWrite is not asked, and the action also works for a session that is
// already gone, provided the client and the profile can still be read.
QCoro::Task<void> SessionWorkspaceScreen::sendClientReminder() {
    app::ScreenGuard guard(this);
    const db::Session row = m_session;
    auto reading = readReminderInputs(m_services.repos, row.clientId);
    const auto [client, profile] = co_await std::move(reading);
    if (!guard)
        co_return;
    if (!client || !profile) {
        app::showMessageBar(this, QStringLiteral("Не удалось загрузить данные клиента или профиля"),
                           app::BarColors::neutral, app::kErrorBarMs);
        co_return;
    }
    QGuiApplication::clipboard()->setText(buildClientReminderText(*client, *profile, row));
    app::showMessageBar(this, QStringLiteral("Текст напоминания скопирован в буфер обмена. Вставьте его в мессенджер."),
                       app::BarColors::info, app::kErrorBarMs);
}

} // namespace tz::sessions
