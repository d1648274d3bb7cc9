/*
 * Runs the sheet that settles a session: its cost, its photographs and its outcome. m_entry holds
 * a copy of the session and client, with the cost being edited kept apart in m_cost; a new cost
 * waits there until a status button writes it, while imported photographs are stored at once.
 * refresh() redraws the labels from the members, so the coroutines change those first and call it
 * afterwards. Moving the session opens its workspace page, and unless that page answers true the
 * stored rows are read again. The sheet closes with true after a saved status or a move, and with
 * no value when it is put off.
 */
#include "sessions/ui/sessioncompletiondialog.h"
#include "sessions/clientreminder.h"

#include "app/ui/async.h"
#include "app/ui/filepicker.h"
#include "app/ui/messagebar.h"
#include "app/ui/moneyfield.h"
#include "app/ui/widgets.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/filesystem.h"
#include "core/logging.h"
#include "database/clientrepository.h"
#include "database/codevalues.h"
#include "database/mediapaths.h"
#include "database/schedulerepository.h"
#include "database/sessionrepository.h"
#include "photos/photofiles.h"
#include "sessions/sessionbrief.h"
#include "sessions/ui/sessionwidgets.h"
#include "sessions/ui/sessionworkspacescreen.h"

#include <QBoxLayout>
#include <QCoroFuture>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>

namespace tz::sessions {

using app::Colors::accent;
using app::Colors::blue;
using app::Colors::green;
using app::Colors::red;

namespace {

// A picker handed in with the services takes precedence; the file dialog is the fallback.
std::shared_ptr<SessionPhotoPicker> photoPicker(const app::Provided<SessionPhotoPicker> &provided) {
    if (auto picker = provided.find())
        return picker;
    return std::make_shared<DialogPhotoPicker>();
}

// Tints the chip with its own text colour at 15 percent. The background goes through cssColor
// because name() gives the colour without its alpha.
QString chipStyle(const QColor &c) {
    return QStringLiteral("QPushButton{background:%1;color:%2;border:none;border-radius:10px;"
                          "padding:6px 12px;font-weight:bold;font-size:15px;}")
        .arg(app::cssColor(app::withAlpha(c, 0.15)), c.name());
}

// The cost dialog: the amount typed, none on "Отмена". A text that does not read is said under
// the field and keeps the dialog open.
QCoro::Task<std::optional<qint64>> askCost(QWidget *from, qint64 current) {
    // The dialog is plain content that closes its own route: "Отмена" passes no value, and saving
    // passes the amount as the route's result, which the wait below turns back into a number.
    auto *content = new QWidget;
    auto *col = new QVBoxLayout(content);
    col->setSpacing(16);
    col->addWidget(app::makeLabel(QStringLiteral("Изменить стоимость"), app::TextStyle::title));
    auto *row = new QHBoxLayout;
    auto *field = new app::MoneyField;
    field->setObjectName(QStringLiteral("costInput"));
    field->lineEdit()->setObjectName(QStringLiteral("costField"));
    field->setValue(current);
    row->addWidget(field, 1);
    auto *suffix = app::makeLabel(QStringLiteral("₽"), app::TextStyle::largeStrong);
    suffix->setFixedHeight(field->lineEdit()->sizeHint().height()); // level with the line, above the message
    row->addWidget(suffix, 0, Qt::AlignTop);
    col->addLayout(row);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = app::textButton(QStringLiteral("Отмена"));
    auto *save = app::textButton(QStringLiteral("Сохранить"));
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    col->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, content, [content] { app::closeRoute(content); });
    // Shared by the button and the Return key, so both check the text in the same way.
    auto take = [content, field] {
        if (const std::optional<qint64> amount = field->validate())
            app::closeRoute(content, QVariant(*amount));
    };
    QObject::connect(save, &QPushButton::clicked, content, take);
    QObject::connect(field->lineEdit(), &QLineEdit::returnPressed, content, take);
    app::DialogOptions options;
    options.minWidth = 360; // the message under the field fits on one line
    auto showing = app::showDialog(from, content, options);
    const app::RouteResult result = co_await showing;
    // Asks whether a value came back, not what it is, so an amount of 0 counts as an answer and
    // not as a cancel.
    if (!result)
        co_return std::nullopt;
    co_return result->toLongLong();
}

// Copies the picked file into the media folder under its import name, never over an existing
// file (the next millisecond is taken); gives the path of the copy.
QString copyIntoMedia(const QString &media, qint64 ms, int index, const QString &picked) {
    auto files = realFileSystem();
    QString path;
    // The time goes up after each name is built: if the names for 5000 and 5001 are taken, the
    // third pass tries 5002 and the loop ends there.
    do {
        path = QDir(media).filePath(importedPhotoName(ms++, index, picked));
    } while (QFileInfo::exists(path));
    copyFileSafely(*files, picked, path);
    return path;
}

} // namespace

// Uses no members of the picker: the fallback made by photoPicker() is released when the calling
// expression ends, while this coroutine is still waiting for the user.
QCoro::Task<QStringList> DialogPhotoPicker::pickPhotos(QWidget *from) {
    auto *picker = app::makeFilePicker(QStringLiteral("Выберите снимки"),
                                      QStandardPaths::writableLocation(QStandardPaths::PicturesLocation),
                                      photos::pictureFileFilter());
    auto picking = app::pickFiles(from, picker);
    co_return co_await picking;
}

SessionCompletionDialog::SessionCompletionDialog(SessionServices services, db::SessionWithClient entry, QWidget *parent)
    : app::Card(parent, app::Colors::card, 24), m_services(std::move(services)), m_entry(std::move(entry)) {
    // m_cost is what the sheet shows, m_storedCost what the row held when last read. The
    // difference between the two decides whether a cost is written at the end.
    m_cost = m_entry.session.sessionCost;
    m_storedCost = m_cost;
    setTopCornersOnly(true);

    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(24, 12, 24, 24);
    col->setSpacing(20);
    col->addWidget(app::makeSheetHandle(), 0, Qt::AlignHCenter);

    // Header.
    auto *header = new QHBoxLayout;
    auto *check = new QLabel;
    check->setPixmap(app::iconPixmap(app::Icon::CheckCircle, green, 32, devicePixelRatioF()));
    header->addWidget(check);
    auto *names = new QVBoxLayout;
    names->addWidget(app::makeLabel(QStringLiteral("Завершение сеанса"), app::TextStyle::footnote,
                                    app::withAlpha(app::Colors::text, 0.6)));
    // This label, like the date, the cost chip and the photo line, stays empty until refresh()
    // fills it at the end of the constructor.
    m_name = app::makeLabel(QString(), app::TextStyle::title);
    m_name->setObjectName(QStringLiteral("clientName"));
    names->addWidget(m_name);
    header->addLayout(names, 1);
    m_when = app::makeLabel(QString(), app::TextStyle::note, app::withAlpha(app::Colors::text, 0.7));
    m_when->setObjectName(QStringLiteral("sessionWhen"));
    m_when->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    header->addWidget(m_when);
    col->addLayout(header);

    // Cost.
    auto *costRow = new QHBoxLayout;
    auto *money = new QLabel;
    money->setPixmap(
        app::iconPixmap(app::Icon::Wallet, app::withAlpha(app::Colors::text, 0.7), 22, devicePixelRatioF()));
    costRow->addWidget(money);
    costRow->addWidget(app::makeLabel(QStringLiteral("Стоимость:"), app::TextStyle::lead));
    costRow->addStretch();
    m_costChip = new QPushButton;
    m_costChip->setObjectName(QStringLiteral("costChip"));
    m_costChip->setCursor(Qt::PointingHandCursor);
    m_costChip->setStyleSheet(chipStyle(green));
    costRow->addWidget(m_costChip);
    col->addLayout(costRow);
    connect(m_costChip, &QPushButton::clicked, this, [this] { run(editSessionCost(), QStringLiteral("Cost dialog: ")); });

    // Photographs.
    m_photoRow = new app::TapCard(nullptr, Qt::transparent, 14);
    m_photoRow->setObjectName(QStringLiteral("photoRow"));
    auto *photoLine = new QHBoxLayout(m_photoRow);
    photoLine->setContentsMargins(14, 12, 14, 12);
    m_photoIcon = new QLabel;
    photoLine->addWidget(m_photoIcon);
    m_photoText = app::makeLabel(QString(), app::TextStyle::bodyStrong);
    m_photoText->setObjectName(QStringLiteral("photoText"));
    photoLine->addWidget(m_photoText, 1);
    m_addIcon = new QLabel;
    m_addIcon->setPixmap(app::iconPixmap(app::Icon::PlusCircle, app::withAlpha(app::Colors::text, 0.7), 22,
                                        devicePixelRatioF()));
    photoLine->addWidget(m_addIcon);
    // Shares the line with the plus icon; refresh() shows one or the other, depending on whether
    // an import is running.
    m_spinner = new app::Spinner(20, blue, 2);
    photoLine->addWidget(m_spinner);
    col->addWidget(m_photoRow);
    connect(m_photoRow, &app::TapCard::clicked, this, [this] {
        if (!m_importing)
            run(importSessionPhotos(), QStringLiteral("Photo import: "));
    });

    // Status buttons.
    auto *buttons = new QWidget;
    m_buttonBox = new QBoxLayout(QBoxLayout::LeftToRight, buttons);
    m_buttonBox->setContentsMargins(0, 0, 0, 0);
    m_buttonBox->setSpacing(12);
    // A missed session is stored with the status canceled, a held one with completed. The middle
    // button writes no status here but opens the session's page.
    auto *missed = buildCompletionButton(red, QStringLiteral("НЕ ПРИШЕЛ"));
    auto *moved = buildCompletionButton(accent, QStringLiteral("ПЕРЕНОС"));
    auto *held = buildCompletionButton(green, QStringLiteral("ПРОВЕДЕН"), true);
    // This stretch and the one after the buttons keep the three in the middle when they do not
    // fill the row.
    m_buttonBox->addStretch();
    for (auto *b : {missed, moved, held})
        m_buttonBox->addWidget(b);
    m_buttonBox->addStretch();
    col->addWidget(buttons);
    connect(missed, &QPushButton::clicked, this,
            [this] { run(finishSessionWithStatus(db::SessionStatus::canceled), QStringLiteral("Session status: ")); });
    connect(moved, &QPushButton::clicked, this,
            [this] { run(rescheduleFromCompletion(), QStringLiteral("Session move: ")); });
    connect(held, &QPushButton::clicked, this,
            [this] { run(finishSessionWithStatus(db::SessionStatus::completed), QStringLiteral("Session status: ")); });

    m_later = app::textButton(QStringLiteral("Отложить"), app::withAlpha(app::Colors::text, 0.6));
    col->addWidget(m_later, 0, Qt::AlignHCenter);
    // Drops a cost edited in the sheet, since nothing has written it yet. Photographs already
    // imported stay with the session.
    connect(m_later, &QPushButton::clicked, this, [this] { app::closeRoute(this); });

    // The sheet is filled from the entry right away and drawn again when the photograph count has
    // been read.
    refresh();
    layOutButtons();
    run(loadSessionPhotoCount(), QStringLiteral("Photo count: "));
}


// Enters the button in m_statusButtons and its flag in m_primary. The two lists are read by the
// same index, so they have to grow together. The colour is left on the button as a property
// because layOutButtons writes the style sheet, whose font size depends on the layout.
QPushButton *SessionCompletionDialog::buildCompletionButton(const QColor &color, const QString &label, bool primary) {
    auto *b = new QPushButton(label);
    b->setCursor(Qt::PointingHandCursor);
    b->setFixedHeight(56);
    b->setProperty("tint", color);
    m_statusButtons << b;
    m_primary << primary;
    return b;
}

// Puts the three buttons side by side, or one under the other when the window is too narrow, and
// styles them to match. It can run again at any time: whatever the other arrangement set is
// overwritten.
void SessionCompletionDialog::layOutButtons() {
    const int windowWidth = window() ? window()->width() : width();
    // 48 is the sheet's two side margins of 24, and 24 the two gaps of 12 between three buttons. A
    // window 400 wide gives 328 / 3 = 109 and a row; one 360 wide gives 96 and a stack. The change
    // comes at 372, where the share is exactly 100.
    const int share = (windowWidth - 48 - 24) / 3;
    const bool stacked = share < 100;
    m_buttonBox->setDirection(stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    for (int i = 0; i < m_statusButtons.size(); ++i) {
        QPushButton *b = m_statusButtons[i];
        if (stacked) {
            // setFixedWidth sets both the minimum and the maximum, so both have to be lifted when
            // a row turns into a stack.
            b->setMinimumWidth(0);
            b->setMaximumWidth(QWIDGETSIZE_MAX);
            b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        } else {
            b->setFixedWidth(share);
        }
        const QColor c = b->property("tint").value<QColor>();
        // The primary button is filled with its full colour and gets dark text; the others get a
        // 10 percent tint and text in the colour itself.
        const QColor fill = m_primary[i] ? c : app::withAlpha(c, 0.1);
        const QColor text = m_primary[i] ? QColor(18, 18, 18) : c;
        b->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:%2;border:1px solid %3;border-radius:14px;"
                                        "font-weight:bold;font-size:%4px;}")
                             .arg(app::cssColor(fill), text.name(), app::cssColor(app::withAlpha(c, 0.3)))
                             .arg(stacked ? 14 : 10));
    }
}

// The sheet is made without a parent, so the width measured in the constructor is not that of the
// window it ends up in. Here that window is known: the buttons are laid out again, and the window
// is watched for resizing. If the sheet turns up in a different window, the filter moves along
// with it.
void SessionCompletionDialog::showEvent(QShowEvent *e) {
    app::Card::showEvent(e);
    if (window() != m_watchedWindow) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = window();
        m_watchedWindow->installEventFilter(this);
    }
    layOutButtons();
}

bool SessionCompletionDialog::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_watchedWindow && event->type() == QEvent::Resize)
        layOutButtons();
    // The resize is just observed; the event goes on to the base class and is not held back here.
    return app::Card::eventFilter(watched, event);
}

// Changes widgets and no state, so it can be called after any change to m_entry, m_cost,
// m_photoCount or m_importing.
void SessionCompletionDialog::refresh() {
    m_name->setText(m_entry.client.fullName);
    // The start time goes on a second line, which stays empty for a session without one.
    m_when->setText(shownSessionDate(m_entry.session.sessionDate) + QLatin1Char('\n') +
                    m_entry.session.startTime.value_or(QString()));
    m_costChip->setText(QStringLiteral("₽") + QString::number(m_cost));
    // No photographs turns the row red and shows a camera; from the first one on it is blue and
    // gives the number.
    const bool none = m_photoCount == 0;
    const QColor c = none ? red : blue;
    m_photoRow->setBackground(app::withAlpha(c, 0.1));
    m_photoRow->setBorder(app::withAlpha(c, 0.5));
    m_photoIcon->setPixmap(app::iconPixmap(none ? app::Icon::Camera : app::Icon::PhotoLibrary, c, 22, devicePixelRatioF()));
    m_photoText->setText(none ? QStringLiteral("В сессии нет фотографий")
                              : QStringLiteral("Снимков в сессии: ") + QString::number(m_photoCount));
    m_photoText->setStyleSheet(QStringLiteral("color:%1;").arg(c.name()));
    m_addIcon->setVisible(!m_importing);
    m_spinner->setVisible(m_importing);
    m_photoRow->setCursor(m_importing ? Qt::BusyCursor : Qt::PointingHandCursor);
}

void SessionCompletionDialog::run(QCoro::Task<void> &&task, const QString &what) {
    app::startDetached(lcApp, std::move(task), what);
}

// Counts the stored rows instead of adding up imports, so photographs added or removed elsewhere
// are included. A failed read throws to the caller; the import catches it in order to finish its
// own work.
QCoro::Task<void> SessionCompletionDialog::loadSessionPhotoCount() {
    app::ScreenGuard guard(this);
    const qint64 id = m_entry.session.id;
    auto reading = m_services.repos.sessions->getSessionImages(id);
    const QList<db::ImageItem> rows = co_await reading;
    if (!guard)
        co_return;
    m_photoCount = int(rows.size());
    refresh();
}

// Changes the sheet alone. The amount reaches the database when finishSessionWithStatus runs; a
// cancelled dialog leaves m_cost as it was.
QCoro::Task<void> SessionCompletionDialog::editSessionCost() {
    app::ScreenGuard guard(this);
    auto asking = askCost(this, m_cost);
    const std::optional<qint64> value = co_await asking;
    if (!guard || !value)
        co_return;
    m_cost = *value;
    refresh();
}

// Takes the picked files one at a time: check, copy, then record. A file that is no picture is
// noted and passed over, while an exception ends the loop and leaves the photographs added so far
// in place. Whatever happened, the count is read again at the end if the sheet is still there.
QCoro::Task<void> SessionCompletionDialog::importSessionPhotos() {
    if (m_importing)
        co_return;
    app::ScreenGuard guard(this);
    const qint64 sessionId = m_entry.session.id;
    const app::Provided<db::SessionRepository> sessions = m_services.repos.sessions;
    auto picking = photoPicker(m_services.photoPicker)->pickPhotos(this);
    const QStringList picked = co_await picking;
    if (picked.isEmpty() || !guard)
        co_return;
    // Set after the picking, so cancelling the picker leaves the sheet as it was. From here on the
    // row shows the spinner and ignores taps.
    m_importing = true;
    refresh();

    int added = 0;
    QStringList refused;
    QString failure;
    try {
        const QString media = db::getMediaDirectory();
        for (int i = 0; i < picked.size(); ++i) {
            const QString source = picked[i];
            const qint64 ms = m_services.now().toMSecsSinceEpoch();
            // Filled in by the work below through a reference, which holds because the coroutine
            // waits for that work to end before going on. Still empty afterwards means that the
            // file was refused.
            QString copy;
            // A file that does not decode would be counted as a photograph that never shows.
            auto copying = runFileWork([&copy, media, ms, i, source] {
                if (photos::isDecodablePicture(source))
                    copy = copyIntoMedia(media, ms, i, source);
            });
            co_await copying;
            if (copy.isEmpty()) {
                refused << source;
                continue;
            }
            const QString name = QFileInfo(copy).fileName();
            // Comes after the copy, so that the row names a file that is already in the media
            // folder.
            auto adding = sessions->addImage(sessionId, db::toStoredImagePath(copy), name);
            co_await adding;
            ++added;
        }
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    // One bar at most: an error outranks the list of refused files. If the third of five files
    // throws after two were added, the text says 2 of 5.
    if (!failure.isEmpty()) {
        logLine(lcPhotos, QStringLiteral("Completion import: ") + failure);
        if (guard)
            app::showErrorBar(this,
                             QStringLiteral("Ошибка импорта снимков (добавлено %1 из %2)").arg(added).arg(picked.size()),
                             failure);
    } else if (!refused.isEmpty() && guard) {
        app::showMessageBar(this, QStringLiteral("Не добавлено: ") + photos::notPicturesText(refused),
                           app::BarColors::error, app::kErrorBarMs);
    }
    if (!guard)
        co_return;
    // Has its own try so that a failed count cannot skip the lines below, which end the busy
    // state. The number shown before then stays.
    try {
        auto counting = loadSessionPhotoCount();
        co_await counting;
    } catch (const std::exception &e) {
        logLine(lcPhotos, QStringLiteral("Completion photo count: ") + errorText(e));
    }
    if (!guard)
        co_return;
    m_importing = false;
    refresh();
}

// Writes the status, the time of the interaction and, if it differs from the stored one, the cost.
// With 3000 stored, a sheet showing 3500 writes 3500; typed back to 3000, it writes no cost. The
// status is taken by value because the coroutine outlives the call.
QCoro::Task<void> SessionCompletionDialog::finishSessionWithStatus(QString status) {
    app::ScreenGuard guard(this);
    // Found before the wait and before the sheet closes, because the closing message is shown when
    // the sheet is already on its way out.
    const QPointer<app::MessageBarHost> bars = app::MessageBarHost::of(this);
    const qint64 id = m_entry.session.id;
    // The cost only when it was changed in the sheet: a stored one set elsewhere meanwhile stays.
    const std::optional<qint64> cost = m_cost != m_storedCost ? std::optional(m_cost) : std::nullopt;
    try {
        auto writing = m_services.repos.schedule->updateSessionFields(
            id, db::SessionFieldChanges{
                    .sessionCost = cost, .lastInteractedAt = isoText(m_services.now()), .status = status});
        co_await writing;
    } catch (const std::exception &e) {
        logLine(lcApp, QStringLiteral("Completion status: ") + errorText(e));
        // The sheet stays open with the edited cost, so the same button can be pressed again.
        if (guard)
            app::showErrorBar(this, QStringLiteral("Ошибка сохранения статуса"), e);
        co_return;
    }
    // With the sheet gone the status is stored all the same; what is left out is the closing and
    // the message.
    if (!guard)
        co_return;
    // True tells whoever opened the sheet that the session was changed.
    app::closeRoute(this, QVariant(true));
    if (!bars)
        co_return;
    if (status == db::SessionStatus::completed)
        bars->show(kSessionFinishedText, app::BarColors::success, app::kErrorBarMs);
    else
        bars->show(kStatusUpdatedText, app::BarColors::neutral, app::kErrorBarMs);
}

QCoro::Task<void> SessionCompletionDialog::rescheduleFromCompletion() {
    app::ScreenGuard guard(this);
    // The page gets the session as the sheet last read it; a cost typed into the sheet but not
    // saved is not passed along.
    auto pushing = app::pushPage(this, new SessionWorkspaceScreen(m_services, m_entry.session));
    const app::RouteResult result = co_await pushing;
    if (!guard)
        co_return;
    // True is passed on as the sheet's own result; any other answer, a plain close included,
    // leaves the sheet open.
    if (result && result->toBool()) {
        app::closeRoute(this, QVariant(true));
        co_return;
    }
    // The page may have changed the session (its cost, times, client or photographs): the sheet
    // goes on from the stored row, so that "ПРОВЕДЕН" never writes back what it held before.
    auto reading = readSessionAgain();
    co_await reading;
}

// Reads the session and then its client, taking the client id from the fresh row because the
// session may belong to someone else by now.
QCoro::Task<void> SessionCompletionDialog::readSessionAgain() {
    app::ScreenGuard guard(this);
    const qint64 id = m_entry.session.id;
    auto readingSession = m_services.repos.sessions->getSession(id);
    const std::optional<db::Session> session = co_await readingSession;
    if (!guard)
        co_return;
    if (!session) {
        // Deleted on that page, which said so itself.
        app::closeRoute(this);
        co_return;
    }
    auto readingClient = m_services.repos.clients->getClient(session->clientId);
    const std::optional<db::Client> client = co_await readingClient;
    if (!guard)
        co_return;
    // Changed once both reads are in and with no wait in between, so the name and the session on
    // the sheet change together.
    m_entry.session = *session;
    // If the client is not found, the one shown before stays.
    if (client)
        m_entry.client = *client;
    // A cost typed into the sheet stays unless the stored one was changed meanwhile.
    if (session->sessionCost != m_storedCost)
        m_cost = session->sessionCost;
    // Has to follow the comparison above, which needs the old value. With 3000 stored and 3500
    // typed, an unchanged row keeps 3500 on the sheet; a row now at 4000 replaces it with 4000.
    m_storedCost = session->sessionCost;
    refresh();
    // The page may have added or removed photographs too, so the count is read again after the
    // rest is on screen.
    auto counting = loadSessionPhotoCount();
    co_await counting;
}

// Gives the sheet's result to the caller: true after a saved status or a move, empty when it was
// put off or the session turned out to be deleted. The width limit is lifted so that the sheet can
// span the window, whose width layOutButtons reckons with.
QCoro::Task<app::RouteResult> showCompletionSheet(const QWidget *from, SessionServices services,
                                                  db::SessionWithClient entry) {
    app::SheetOptions options;
    options.bare = true;
    options.maxWidth = QWIDGETSIZE_MAX;
    auto showing = app::showSheet(from, new SessionCompletionDialog(std::move(services), std::move(entry)), options);
    co_return co_await showing;
}

} // namespace tz::sessions
