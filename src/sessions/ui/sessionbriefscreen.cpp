/*
 * Builds the page read before a session: a countdown, the client and request, and the notes and a
 * photograph from an earlier session. The constructor shows a spinner and puts the work off to the
 * event loop; there a locked app asks for biometrics, and loadSessionBrief reads the rows once
 * access is given. It gathers them in locals, moves them into the members together and builds the
 * widgets from those. After that a one-second timer refreshes the countdown, and a watch on the
 * session record refreshes the session, the client and their labels.
 */
#include "sessions/ui/sessionbriefscreen.h"

#include "app/lockservice.h"
#include "app/ui/async.h"
#include "app/ui/messagebar.h"
#include "app/ui/navigator.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "core/errors.h"
#include "core/logging.h"
#include "database/clientrepository.h"
#include "database/mediapaths.h"
#include "database/sessionrepository.h"
#include "database/watchhookup.h"
#include "photos/photoimage.h"
#include "sessions/sessionbrief.h"

#include <QCoroFuture>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace tz::sessions {

namespace {

const QColor kYellow(255, 209, 102);
const QColor kBlue(77, 150, 255);
const QColor kGreen(6, 214, 160);

// The longest side the photograph is decoded at: the box is seldom wider, and a portrait picture
// cropped to 16:9 stays sharp at it.
constexpr int kBriefImageSide = 1600;

// The photograph cropped to fill a 16:9 box with rounded corners, or the unavailable notice. The
// picture is decoded off the window thread; the box stays empty until it arrives.
class BriefPhoto : public QWidget {
public:
    explicit BriefPhoto(const QString &path, QWidget *parent = nullptr) : QWidget(parent) {
        setObjectName(QStringLiteral("briefPhoto"));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        app::startDetached(lcPhotos, load(path), QStringLiteral("Brief photo: "));
    }
    QSize imageSize() const { return m_image.size(); }
    bool hasHeightForWidth() const override { return true; }
    // Keeps the 16:9 shape in whole pixels: a width of 480 gives 270, the same pair as the size
    // hint.
    int heightForWidth(int w) const override { return w * 9 / 16; }
    QSize sizeHint() const override { return {480, 270}; }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The height comes from the width, not from height(), so the shape holds even if the
        // layout hands out a taller widget; the rest stays unpainted.
        const QRectF box(0, 0, width(), width() * 9.0 / 16.0);
        QPainterPath clip;
        clip.addRoundedRect(box, 20, 20);
        // Set before the fill, so that the card colour and the picture both get the rounded
        // corners.
        p.setClipPath(clip);
        p.fillRect(box, app::Colors::card);
        // While the picture is loading, or after it failed, the card colour is all that is painted
        // here; the notice consists of child widgets lying on top.
        if (m_image.isNull())
            return;
        // Scales until the box is covered and lets the clip cut the overhang. In a 480 by 270 box
        // a 1000 by 1000 picture becomes 480 by 480, and its target starts at 135 - 240 = -105, so
        // 105 is lost at the top and at the bottom.
        const QSizeF scaled = QSizeF(m_image.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
        const QRectF target(box.center().x() - scaled.width() / 2, box.center().y() - scaled.height() / 2,
                            scaled.width(), scaled.height());
        p.drawImage(target, m_image);
    }

private:
    // The path is taken by value: the constructor has it by reference, and that string may be gone
    // when the coroutine resumes.
    QCoro::Task<void> load(QString path) {
        app::ScreenGuard guard(this);
        QCoro::Task<QImage> loading = photos::photoImage(path, kBriefImageSide);
        const QImage image = co_await std::move(loading);
        // The widget may have been destroyed during the decoding; its members are out of reach
        // then.
        if (!guard)
            co_return;
        m_image = image;
        if (m_image.isNull())
            showUnavailable();
        update();
    }
    // Puts a layout on the widget, which takes just one. That holds because load() runs once, from
    // the constructor.
    void showUnavailable() {
        auto *col = new QVBoxLayout(this);
        col->addStretch();
        auto *icon = new QLabel;
        icon->setPixmap(app::iconPixmap(app::Icon::BrokenImage, app::withAlpha(Qt::white, 0.4), 40));
        col->addWidget(icon, 0, Qt::AlignHCenter);
        col->addWidget(
            app::makeLabel(QStringLiteral("Фото недоступно"), app::TextStyle::body, app::withAlpha(Qt::white, 0.5)), 0,
            Qt::AlignHCenter);
        col->addStretch();
    }

    // Null until load() is done and also after a failed decode, so imageSize() is empty in both
    // cases.
    QImage m_image;
};

// Makes a captioned block with an icon. The object name goes to the body label and not to the
// block: buildLoaded finds the request label by it, so that followRecord can change the text
// later.
QWidget *infoBlock(app::Icon icon, const QColor &color, const QString &captionText, const QString &body,
                   const QString &name) {
    auto *block = new QWidget;
    auto *col = new QVBoxLayout(block);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);
    auto *head = new QHBoxLayout;
    auto *i = new QLabel;
    i->setPixmap(app::iconPixmap(icon, color, 20));
    head->addWidget(i);
    head->addWidget(app::makeLabel(captionText, app::TextStyle::footnoteStrong, app::withAlpha(Qt::white, 0.6)), 1);
    col->addLayout(head);
    auto *text = app::makeLabel(body, app::TextStyle::lead);
    text->setObjectName(name);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setStyleSheet(QStringLiteral("background:rgb(30,32,36);border-radius:14px;padding:14px;color:white;"));
    col->addWidget(text);
    return block;
}

} // namespace

SessionBriefScreen::SessionBriefScreen(SessionServices services, qint64 sessionId, QWidget *parent)
    : QWidget(parent), m_services(std::move(services)), m_sessionId(sessionId) {
    // A plain child widget paints its Window colour only with this on; otherwise the page beneath
    // would show through.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, app::Colors::page);
    setPalette(pal);
    m_outer = new QVBoxLayout(this);
    m_outer->setContentsMargins(0, 0, 0, 0);
    m_loadingView = new QWidget;
    auto *center = new QVBoxLayout(m_loadingView);
    center->addStretch();
    center->addWidget(new app::Spinner(36, kYellow, 3), 0, Qt::AlignHCenter);
    center->addStretch();
    m_outer->addWidget(m_loadingView);
    // Once the page stands on the stack, so that it can close itself.
    QTimer::singleShot(0, this, [this] {
        // The timer has this page as its context, so the call is dropped if the page is destroyed
        // first.
        app::startDetached(lcApp, verifyAccessThenLoadBrief(), QStringLiteral("Session brief: "));
    });
}

// Stands in front of the reading: with the app locked, no row is read until the prompt is granted.
// A refusal closes the page while it still shows nothing but the spinner. An app that is unlocked
// already goes straight to the load.
QCoro::Task<void> SessionBriefScreen::verifyAccessThenLoadBrief() {
    app::ScreenGuard guard(this);
    const auto lock = m_services.lock.get();
    if (!lock->isUnlocked()) {
        auto asking = lock->authenticateWithBiometrics();
        const bool granted = co_await asking;
        if (!guard)
            co_return;
        if (!granted) {
            app::closeRoute(this);
            co_return;
        }
    }
    auto loading = loadSessionBrief();
    co_await loading;
}

// Reads the session, its client, the client's history and the photographs of the chosen earlier
// session, one after the other. Results stay in locals until the end, so a read that throws half
// way leaves the members as they were. A session that is not found closes the page without a
// message.
QCoro::Task<void> SessionBriefScreen::loadSessionBrief() {
    app::ScreenGuard guard(this);
    const qint64 id = m_sessionId;
    std::optional<db::Session> session;
    std::optional<db::Client> client;
    std::optional<db::Session> previous;
    std::optional<db::ImageItem> photo;
    // A copy, as is the id: the guard is not tested between the reads, so they may go on after the
    // page and its members are gone.
    const app::Repositories repos = m_services.repos;
    try {
        const auto sessions = repos.sessions.get();
        auto reading = sessions->getSession(id);
        session = co_await reading;
        if (!session) {
            if (guard)
                app::closeRoute(this);
            co_return;
        }
        auto readingClient = repos.clients->getClient(session->clientId);
        client = co_await readingClient;
        auto readingHistory = sessions->getClientSessions(session->clientId);
        const QList<db::Session> history = co_await readingHistory;
        // The earlier session is optional; without one, no photographs are read and the page shows
        // its placeholder for the notes.
        previous = previousCompletedSession(history, id);
        if (previous) {
            auto readingPhotos = sessions->getSessionImages(previous->id);
            const QList<db::ImageItem> photos = co_await readingPhotos;
            // Takes the last entry, so which photograph is shown rests on the order
            // getSessionImages gives.
            if (!photos.isEmpty())
                photo = photos.last();
        }
    } catch (const std::exception &e) {
        // The loading page has no close control of its own: leave it and say why.
        logLine(lcApp, QStringLiteral("Session brief: ") + errorText(e));
        if (guard) {
            // The bar is asked for with this page as its starting point, so it comes before the
            // page is closed.
            app::showErrorBar(this, QStringLiteral("Не удалось загрузить бриф"), e);
            app::closeRoute(this);
        }
        co_return;
    }
    // The page may have been closed during the reads; the lines below work on its members and
    // widgets.
    if (!guard)
        co_return;
    m_session = session;
    m_client = client;
    m_previousSession = previous;
    m_previousPhoto = photo;
    // Without a photograph the path stays empty, and buildLoaded leaves the picture section out.
    if (photo)
        m_previousPhotoPath = db::resolveImagePath(photo->filePath);
    m_isLoading = false;
    // The order matters. buildLoaded needs m_session, which shownName dereferences, and makes the
    // countdown label while m_remainingMs is still 0; the update straight after puts in the real
    // figure, and the timer then keeps it current. The watch comes last because followRecord
    // writes to the labels made here.
    buildLoaded();
    updateBriefRemaining();
    startBriefCountdown();
    db::keepWatching<db::SessionRecord>(
        this,
        [sessions = repos.sessions, id](QObject *parent) { return sessions->watchSessionRecord(id, parent); },
        [this](const db::SessionRecord &record) { followRecord(record); },
        // The page goes on with what it loaded.
        [](const QString &text) { logLine(lcApp, QStringLiteral("Session brief row: ") + text); }, repos.replacements);
}

// Brings a change of the stored row onto the page. For a missing or deleted session it just shows
// the notice: m_session and m_client keep their last values, so the name, the request and the
// countdown stay as they were. If the row is live again later, the notice is hidden and the labels
// are refreshed.
void SessionBriefScreen::followRecord(const db::SessionRecord &record) {
    const bool live = record.session && !record.session->isDeleted;
    m_goneLabel->setVisible(!live);
    if (!live)
        return;
    m_session = record.session;
    m_client = record.client;
    m_nameLabel->setText(shownName());
    m_requestLabel->setText(shownRequest());
    // Shows a moved start at once instead of at the next tick.
    updateBriefRemaining();
}

// Needs m_session to be set, since the fallback reads it unchecked; the callers run after the
// load. The client's own name wins, then the name archived on the session, then a general word.
QString SessionBriefScreen::shownName() const {
    if (m_client)
        return m_client->fullName;
    return m_session->archivedClientName.value_or(QStringLiteral("Клиент"));
}

// No client, no request and an empty request all end in the same placeholder.
QString SessionBriefScreen::shownRequest() const {
    return m_client && m_client->primaryRequest && !m_client->primaryRequest->isEmpty()
               ? *m_client->primaryRequest
               : QStringLiteral("Запрос не указан");
}

void SessionBriefScreen::startBriefCountdown() {
    // Ticks until the page goes away; past the start it keeps showing "Начинаем".
    m_countdownTimer = new QTimer(this);
    m_countdownTimer->setInterval(1000);
    connect(m_countdownTimer, &QTimer::timeout, this, &SessionBriefScreen::updateBriefRemaining);
    m_countdownTimer->start();
}

// m_photo is declared as a plain QWidget because BriefPhoto is local to this file. The cast holds
// as long as buildLoaded puts nothing but a BriefPhoto there.
QSize SessionBriefScreen::previousPhotoSize() const {
    return m_photo ? static_cast<const BriefPhoto *>(m_photo)->imageSize() : QSize();
}

// Works the time out from the session's start and the clock on each call instead of taking a
// second off, so a late or missed tick leaves no lasting error. Does nothing until a session is
// loaded.
void SessionBriefScreen::updateBriefRemaining() {
    if (!m_session)
        return;
    const std::optional<qint64> remaining = briefRemainingMs(*m_session, m_services.now());
    // When no time can be worked out, the last figure stays on the page.
    if (!remaining)
        return;
    m_remainingMs = *remaining;
    if (m_countdown)
        m_countdown->setText(formatBriefCountdown(m_remainingMs));
}

// Runs once, after the members are filled. Its labels are kept in members where followRecord or
// the timer has to reach them later.
void SessionBriefScreen::buildLoaded() {
    // Deleting the widget also takes it out of m_outer, so the bar and the scroll area get the
    // whole page.
    delete m_loadingView;
    m_loadingView = nullptr;

    auto *bar = new QWidget;
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 8, 8, 8);
    auto *close = app::iconButton(app::Icon::Close, Qt::white, 24, QStringLiteral("Закрыть"));
    close->setObjectName(QStringLiteral("briefClose"));
    barRow->addWidget(close);
    auto *title = app::makeLabel(QStringLiteral("Подготовка к сеансу"), app::TextStyle::title);
    title->setAlignment(Qt::AlignCenter);
    barRow->addWidget(title, 1);
    // As wide as the close button on the other side, so that the title is centred on the whole bar
    // and not on what the button leaves.
    barRow->addSpacing(close->sizeHint().width());
    m_outer->addWidget(bar);
    connect(close, &QToolButton::clicked, this, [this] { app::closeRoute(this); });

    auto *body = new QWidget;
    auto *col = new QVBoxLayout(body);
    col->setContentsMargins(24, 16, 24, 24);
    col->setSpacing(20);

    m_countdown = app::makeLabel(formatBriefCountdown(m_remainingMs), 64, QFont::Bold, kYellow);
    m_countdown->setObjectName(QStringLiteral("briefCountdown"));
    m_countdown->setAlignment(Qt::AlignCenter);
    col->addWidget(m_countdown);
    auto *until = app::makeLabel(QStringLiteral("ДО НАЧАЛА ВСТРЕЧИ"), app::TextStyle::footnoteStrong,
                                 app::withAlpha(Qt::white, 0.5));
    QFont spaced = until->font();
    spaced.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    until->setFont(spaced);
    until->setAlignment(Qt::AlignCenter);
    col->addWidget(until);
    m_goneLabel = app::makeLabel(QStringLiteral("Этот сеанс удален или отменен вместе с архивом клиента."),
                                 app::TextStyle::noteStrong, app::Colors::red);
    m_goneLabel->setObjectName(QStringLiteral("briefGone"));
    m_goneLabel->setAlignment(Qt::AlignCenter);
    m_goneLabel->setWordWrap(true);
    // Stays hidden until followRecord finds the session missing or deleted.
    m_goneLabel->hide();
    col->addWidget(m_goneLabel);
    m_nameLabel = app::makeLabel(shownName(), 24, QFont::Bold);
    m_nameLabel->setObjectName(QStringLiteral("briefName"));
    m_nameLabel->setAlignment(Qt::AlignCenter);
    m_nameLabel->setWordWrap(true);
    col->addWidget(m_nameLabel);

    QWidget *request = infoBlock(app::Icon::Psychology, kBlue, QStringLiteral("ПЕРВИЧНЫЙ ЗАПРОС"), shownRequest(),
                                 QStringLiteral("briefRequest"));
    m_requestLabel = request->findChild<QLabel *>(QStringLiteral("briefRequest"));
    col->addWidget(request);

    // Without a photograph both the caption and the box are left out. A file that does not decode
    // is another case: the box is there and says so itself.
    if (m_previousPhoto && !m_previousPhotoPath.isEmpty()) {
        col->addWidget(app::makeLabel(QStringLiteral("ИТОГ ПРОШЛОЙ ВСТРЕЧИ"), app::TextStyle::footnoteStrong,
                                      app::withAlpha(Qt::white, 0.6)));
        m_photo = new BriefPhoto(m_previousPhotoPath);
        col->addWidget(m_photo);
    }

    // No earlier session, no notes and empty notes are told apart nowhere on the page: they share
    // one placeholder.
    const QString notes = m_previousSession && m_previousSession->therapyNotes &&
                                  !m_previousSession->therapyNotes->isEmpty()
                              ? *m_previousSession->therapyNotes
                              : QStringLiteral("Заметки отсутствуют");
    col->addWidget(infoBlock(app::Icon::Book, kGreen, QStringLiteral("ЗАМЕТКИ ПРОШЛОГО СЕАНСА"), notes,
                             QStringLiteral("briefNotes")));

    auto *ready = app::filledButton(QStringLiteral("ГОТОВ К РАБОТЕ"), kYellow);
    ready->setMinimumHeight(52);
    col->addWidget(ready);
    col->addStretch();
    // Does the same as the close button: the page closes with no value.
    connect(ready, &QPushButton::clicked, this, [this] { app::closeRoute(this); });

    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(body);
    // The bar lies outside the scroll area, so the close button stays in view however long the
    // notes are.
    m_outer->addWidget(scroll, 1);
}

void openSessionBrief(QWidget *from, SessionServices services, qint64 sessionId) {
    app::startDetached(lcApp, app::pushPage(from, new SessionBriefScreen(std::move(services), sessionId)),
                       QStringLiteral("Session brief: "));
}

} // namespace tz::sessions
