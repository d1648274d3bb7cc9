/*
 * Lets the user pick a client's session photos and display options, then makes a PDF album from
 * them or starts a presentation. The constructor builds the widgets and starts a coroutine that
 * reads the sessions; when it finishes, the photo list is rebuilt. Clicks change only m_selection
 * or m_options and then call refresh(), which brings buttons, boxes and thumbnails in line with
 * that state. Slow work runs in detached coroutines that check whether the dialog is still there
 * after a wait before they touch its members.
 */
#include "reports/ui/supervisionexportdialog.h"

#include "reports/pdfalbumservice.h"
#include "reports/ui/presentationscreen.h"
#include "reports/ui/reportfiles.h"
#include "reports/worker.h"

#include "app/ui/async.h"
#include "app/ui/card.h"
#include "app/ui/dialogs.h"
#include "app/ui/flowlayout.h"
#include "app/ui/icons.h"
#include "app/ui/messagebar.h"
#include "app/ui/navigator.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "database/mediapaths.h"
#include "core/tasks.h"
#include "core/logging.h"

#include <QAbstractButton>
#include <QCoroFuture>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tz::reports {

using namespace tz::app;

namespace {

// Compared with the window's width in resizeEvent(): 699 stacks the two panels, 700 puts them side
// by side.
constexpr int kCompactBelow = 700;
constexpr QSize kThumbSize(60, 80);

// A thumbnail cropped to fill 60 by 80 (twice that for sharp screens), without its rotation.
QImage readThumbnail(const QString &path) {
    // Example for a 4000 by 3000 file and the 120 by 160 box: decoding is asked for 213 by 160,
    // the smallest size that covers the box, and the crop then starts 46 pixels from the left.
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize box = kThumbSize * 2;
    const QSize stored = reader.size();
    // Scaling while decoding spares holding the full photograph in memory. The stored size is
    // taken before the file's orientation is applied, so a quarter-turned picture comes out as 160
    // by 213 and needs the second scaling below to fit the box.
    if (stored.isValid())
        reader.setScaledSize(stored.scaled(box, Qt::KeepAspectRatioByExpanding));
    // A file that cannot be read gives a null image, for which the thumbnail goes on showing its
    // plain tile.
    QImage image = reader.read();
    if (image.isNull())
        return {};
    image = image.scaled(box, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    return image.copy(QRect(QPoint((image.width() - box.width()) / 2, (image.height() - box.height()) / 2), box));
}

// The arguments are taken by value because they must live in the coroutine's frame across the
// wait. The thumbnail is a QPointer since a rebuild of the photo list can delete it while the
// worker is still reading.
QCoro::Task<void> loadThumbnail(QPointer<PhotoThumb> thumb, QString storedPath) {
    const QString path = db::resolveImagePath(storedPath);
    if (path.isEmpty())
        co_return;
    QFuture<QImage> reading = runOnWorker([path] { return readThumbnail(path); });
    const QImage image = co_await reading;
    if (thumb && !isClosed(thumb))
        thumb->setImage(image);
}

QLabel *captionLabel(const QString &text, QWidget *parent) {
    return makeLabel(text, TextStyle::caption, withAlpha(Colors::text, 0.5), parent);
}

QFrame *line(QFrame::Shape shape, QWidget *parent) {
    auto *f = new QFrame(parent);
    f->setFrameShape(shape);
    f->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(withAlpha(Colors::text, 0.1))));
    return f;
}

// One row of the options panel. The member pointer names the flag the row's switch shows and
// changes, so a single loop in buildOptions() serves all the rows.
struct OptionRow {
    const char *group; // starts a group when set
    const char *title;
    const char *subtitle;
    bool SupervisionOptions::*field;
};

// The order here is the order on screen and also gives the switches their object names: "Скрыть
// имя" is optionSwitch0 and "ИИ-теги" is optionSwitch4. Moving a row renumbers those after it.
const OptionRow kOptionRows[] = {
    {"АНОНИМИЗАЦИЯ", "Скрыть имя", "Будет \"Клиент N\"", &SupervisionOptions::hideName},
    {nullptr, "Скрыть даты", "Только номера", &SupervisionOptions::hideDates},
    {"КОНТЕНТ (Поверх фото)", "Первичный запрос", "На первом слайде", &SupervisionOptions::showPrimaryRequest},
    {nullptr, "Заметки терапевта", "К каждому фото", &SupervisionOptions::showNotes},
    {nullptr, "ИИ-теги", "Метки объектов", &SupervisionOptions::showAiTags},
};

// The scroll area becomes the owner of content; a widget that has to survive it must be taken out
// first, as buildBody() does.
QScrollArea *scrolling(QWidget *content, QWidget *parent) {
    auto *scroll = new QScrollArea(parent);
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    // This has to follow setWidget(), which switches the content's background filling on.
    content->setAutoFillBackground(false);
    return scroll;
}

} // namespace

// ---- PhotoThumb

PhotoThumb::PhotoThumb(qint64 photoId, QWidget *parent) : QAbstractButton(parent), m_id(photoId) {
    setFixedSize(kThumbSize);
    setCursor(Qt::PointingHandCursor);
}

void PhotoThumb::setImage(const QImage &image) {
    m_image = image;
    update();
}

// refresh() calls this for each thumbnail after every click, so an unchanged state returns early
// and causes no repaint.
void PhotoThumb::setPicked(bool picked) {
    if (picked == m_picked)
        return;
    m_picked = picked;
    update();
}

void PhotoThumb::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    p.fillPath(shape, withAlpha(Colors::text, 0.06));
    if (!m_image.isNull()) {
        // The clip rounds the picture's corners. It is undone afterwards so that the ring and the
        // badge are not cut by it.
        p.save();
        p.setClipPath(shape);
        p.drawImage(QRectF(rect()), m_image);
        p.restore();
    }
    if (m_picked) {
        p.setPen(QPen(Colors::accent, 2));
        p.setBrush(Qt::NoBrush);
        // The pen is 2 wide and centred on its path, so moving the path in by 1 keeps the whole
        // ring inside the widget; the radius drops from 8 to 7 to match.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7, 7);
        // On the 60 wide thumbnail the badge spans 38 to 56, which leaves 4 free at the right as
        // at the top. Taking 2 off each side of its 18 gives the 14 of the check icon.
        const QRectF badge(width() - 22, 4, 18, 18);
        p.setPen(Qt::NoPen);
        p.setBrush(Colors::accent);
        p.drawEllipse(badge);
        p.drawPixmap(badge.adjusted(2, 2, -2, -2).toRect(), iconPixmap(Icon::Check, Colors::onAccent, 14, devicePixelRatioF()));
    }
}

// ---- SupervisionExportDialog

SupervisionExportDialog::SupervisionExportDialog(db::Client client, std::optional<QList<qint64>> preselectedPhotoIds,
                                                 SupervisionServices services, QWidget *parent)
    : QWidget(parent), m_client(std::move(client)), m_services(std::move(services)),
      m_selection(preselectedPhotoIds.value_or(QList<qint64>{})) {
    setMaximumSize(700, 800);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(16);
    m_layout->addWidget(buildHeader());

    // The panels must exist before buildBody() places them, and the buttons from buildActions()
    // before refresh() enables or disables them.
    m_optionsPanel = buildOptions();
    m_photoPanel = new QWidget(this);
    m_photoLayout = new QVBoxLayout(m_photoPanel);
    m_photoLayout->setContentsMargins(0, 0, 0, 0);
    m_photoLayout->setSpacing(12);
    // Starts with the side by side layout; resizeEvent() changes it once the window's width is
    // known to be smaller.
    buildBody(false);
    m_layout->addWidget(buildActions());

    buildPhotoList();
    refresh();
    startDetached(lcReports, loadSessionsWithPhotos(), QStringLiteral("Supervision: loading the sessions failed: "));
}

QWidget *SupervisionExportDialog::buildHeader() {
    auto *header = new QWidget(this);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    auto *icon = new QLabel(header);
    icon->setPixmap(iconPixmap(Icon::Masks, Colors::accent, 30, devicePixelRatioF()));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(makeLabel(QStringLiteral("Режим супервизии"), TextStyle::headline, Colors::text, header));
    texts->addWidget(makeLabel(QStringLiteral("Настройте параметры и выберите фото"), TextStyle::note,
                               withAlpha(Colors::text, 0.6), header));
    row->addLayout(texts, 1);
    auto *close = iconButton(Icon::Close, withAlpha(Colors::text, 0.7), 22, QStringLiteral("Закрыть"), header);
    connect(close, &QToolButton::clicked, this, [this] { closeRoute(this); });
    row->addWidget(close, 0, Qt::AlignTop);
    return header;
}

// Builds the switches from kOptionRows, each tied to its flag in m_options. The flags are read
// later, when an export or a presentation starts, so a change in between needs no more than
// refresh().
QWidget *SupervisionExportDialog::buildOptions() {
    auto *panel = new QWidget(this);
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 8, 0);
    layout->setSpacing(10);
    int shownOptions = 0;
    for (const OptionRow &o : kOptionRows) {
        if (o.group) {
            if (layout->count() > 0)
                layout->addSpacing(8);
            layout->addWidget(captionLabel(QString::fromUtf8(o.group), panel));
        }
        auto *row = new QHBoxLayout;
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(makeLabel(QString::fromUtf8(o.title), TextStyle::bodyMedium, Colors::text, panel));
        texts->addWidget(
            makeLabel(QString::fromUtf8(o.subtitle), TextStyle::footnote, withAlpha(Colors::text, 0.5), panel));
        row->addLayout(texts, 1);
        auto *toggle = new ToggleSwitch(panel);
        // The state is set before the signal is connected. Otherwise a flag that starts as true
        // would call refresh() at a time when the constructor has not yet made the buttons it
        // updates.
        toggle->setChecked(m_options.*(o.field));
        const auto field = o.field;
        connect(toggle, &QAbstractButton::toggled, this, [this, field](bool on) {
            m_options.*field = on;
            refresh();
        });
        row->addWidget(toggle, 0, Qt::AlignVCenter);
        layout->addLayout(row);
        toggle->setObjectName(QStringLiteral("optionSwitch") + QString::number(shownOptions++));
    }
    layout->addStretch(1);
    return panel;
}

// Makes the buttons that refresh() and setGenerating() work on; both use them without a null
// check, so this has to run before either.
QWidget *SupervisionExportDialog::buildActions() {
    auto *actions = new QWidget(this);
    auto *flow = new FlowLayout(actions, 12, 12, Qt::AlignRight);
    auto *cancel = textButton(QStringLiteral("Отмена"), withAlpha(Colors::text, 0.7), actions);
    connect(cancel, &QPushButton::clicked, this, [this] { closeRoute(this); });
    flow->addWidget(cancel);

    m_pdfButton = filledButton(QStringLiteral("PDF АЛЬБОМ"), Colors::accent, actions);
    m_pdfButton->setObjectName(QStringLiteral("pdfButton"));
    m_pdfButton->setIcon(makeIcon(Icon::Book, Colors::onAccent));
    m_pdfButton->setIconSize(QSize(18, 18));
    m_pdfSpinner = new Spinner(16, Colors::onAccent, 2, m_pdfButton);
    m_pdfSpinner->hide();
    connect(m_pdfButton, &QPushButton::clicked, this, [this] {
        // Only one album is made at a time: a second run would share m_generating and the spinner
        // with the first.
        if (m_generating)
            return;
        // Preselected ids can enable the button before the sessions have arrived. The export then
        // gets an empty list, as it does when loading failed.
        startDetached(lcReports, exportPdfAlbum(m_loadState == LoadState::Loaded ? m_sessions : QList<SessionWithPhotos>{}),
                      QStringLiteral("Supervision: export failed: "));
    });
    flow->addWidget(m_pdfButton);

    m_presentButton = filledButton(QStringLiteral("ПРЕЗЕНТАЦИЯ"), Colors::green, actions);
    m_presentButton->setObjectName(QStringLiteral("presentationButton"));
    m_presentButton->setIcon(makeIcon(Icon::Play, Colors::onAccent));
    m_presentButton->setIconSize(QSize(18, 18));
    connect(m_presentButton, &QPushButton::clicked, this, &SupervisionExportDialog::startPresentation);
    flow->addWidget(m_presentButton);
    return actions;
}

// Puts the same two panels into a new body, stacked in one scroll area when compact, else in two
// scroll areas sharing the width 4 to 6. Moving the panels instead of making new ones keeps the
// switches, the thumbnails and the pointers to them.
void SupervisionExportDialog::buildBody(bool compact) {
    m_compact = compact;
    // The two panels outlive the body they sit in.
    for (auto *scroll : m_body ? m_body->findChildren<QScrollArea *>() : QList<QScrollArea *>{})
        scroll->takeWidget();
    // Both panels must belong to the dialog again before the body is deleted, because a QWidget
    // deletes its children with it.
    m_optionsPanel->setParent(this);
    m_photoPanel->setParent(this);
    delete m_body;

    m_body = new QWidget(this);
    if (compact) {
        auto *layout = new QVBoxLayout(m_body);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *column = new QWidget;
        auto *columnLayout = new QVBoxLayout(column);
        columnLayout->setContentsMargins(0, 0, 0, 0);
        columnLayout->setSpacing(16);
        columnLayout->addWidget(m_optionsPanel);
        columnLayout->addWidget(line(QFrame::HLine, column));
        columnLayout->addWidget(m_photoPanel);
        columnLayout->addStretch(1);
        layout->addWidget(scrolling(column, m_body));
    } else {
        auto *layout = new QHBoxLayout(m_body);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(16);
        layout->addWidget(scrolling(m_optionsPanel, m_body), 4);
        layout->addWidget(line(QFrame::VLine, m_body));
        auto *photoColumn = new QWidget;
        auto *photoColumnLayout = new QVBoxLayout(photoColumn);
        photoColumnLayout->setContentsMargins(0, 0, 0, 0);
        photoColumnLayout->addWidget(m_photoPanel);
        photoColumnLayout->addStretch(1);
        layout->addWidget(scrolling(photoColumn, m_body), 6);
    }
    // Changing a widget's parent hides it, so the panels have to be shown again after the move.
    m_optionsPanel->show();
    m_photoPanel->show();
    // Index 1 is the place between the header and the buttons. On the first call only the header
    // is in the layout, and the buttons are added after it.
    m_layout->insertWidget(1, m_body, 1);
}

void SupervisionExportDialog::resizeEvent(QResizeEvent *e) {
    QWidget::resizeEvent(e);
    const QWidget *w = window();
    // The dialog's own width is capped at 700, so measuring that would give the compact layout at
    // anything but the full 700. The window's width tells how much room there really is.
    const bool compact = (w ? w->width() : width()) < kCompactBelow;
    // The body is rebuilt only when the width crosses the limit, not on each step of a resize.
    if (compact != m_compact)
        buildBody(compact);
}

// Clears the panel and fills it according to m_loadState: a spinner, a message, or a header with
// one card for each session that has photos. It does not set the checked and picked marks; the
// callers run refresh() afterwards for that.
void SupervisionExportDialog::buildPhotoList() {
    // takeAt() hands over the layout item but not its widget, so the two are disposed of
    // separately. The widget goes through deleteLater() and so lives until control is back in the
    // event loop.
    while (QLayoutItem *item = m_photoLayout->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
    // These point at widgets just marked for deletion and must be reset before any early return,
    // since refresh() and listMessage() rely on them.
    m_selectAll = nullptr;
    m_listMessage = nullptr;
    m_sessionBoxes.clear();
    m_sessionThumbs.clear();

    auto message = [this](const QString &text) {
        m_listMessage = makeLabel(text, TextStyle::body, withAlpha(Colors::text, 0.6), m_photoPanel);
        m_listMessage->setAlignment(Qt::AlignCenter);
        m_photoLayout->addWidget(m_listMessage);
    };
    if (m_loadState == LoadState::Loading) {
        m_photoLayout->addWidget(new Spinner(28, Colors::accent, 3, m_photoPanel), 0, Qt::AlignCenter);
        return;
    }
    // A failed load and a client without sessions show the same text; the difference is only in
    // the log.
    if (m_loadState == LoadState::Failed || m_sessions.isEmpty()) {
        message(QStringLiteral("Нет завершенных сеансов"));
        return;
    }
    auto *header = new QWidget(m_photoPanel);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->addWidget(captionLabel(QStringLiteral("ФОТО ДЛЯ ПОКАЗА"), header), 1);
    const int total = PhotoSelection::total(m_sessions);
    if (total > 0) {
        m_selectAll = textButton(m_selection.selectAllText(m_sessions), Colors::accent, header);
        m_selectAll->setObjectName(QStringLiteral("selectAllButton"));
        connect(m_selectAll, &QPushButton::clicked, this, [this] {
            m_selection.toggleAll(m_sessions);
            refresh();
        });
        headerRow->addWidget(m_selectAll);
    }
    m_photoLayout->addWidget(header);
    if (total == 0) {
        message(QStringLiteral("Нет фотографий в сеансах"));
        return;
    }

    for (int i = 0; i < m_sessions.size(); ++i) {
        const SessionWithPhotos &session = m_sessions.at(i);
        if (session.photos.isEmpty()) {
            // The two lists run parallel to m_sessions, so a session without photos needs a
            // placeholder. With photos in sessions 0 and 2 only, the boxes are box, null, box, and
            // index 2 still means session 2.
            m_sessionBoxes.append(nullptr);
            m_sessionThumbs.append(QList<PhotoThumb *>());
            continue;
        }
        auto *card = new Card(m_photoPanel, withAlpha(Colors::text, 0.04), 14);
        auto *cardLayout = new QVBoxLayout(card);
        cardLayout->setContentsMargins(12, 10, 12, 12);
        cardLayout->setSpacing(8);
        auto *titleRow = new QHBoxLayout;
        auto *box = new ThemedCheckBox(card);
        box->setObjectName(QStringLiteral("sessionBox"));
        box->setAccessibleName(QStringLiteral("Сеанс ") + session.session.sessionDate.section(QLatin1Char('T'), 0, 0));
        // The handler listens to clicked, not toggled: refresh() calls setChecked(), which emits
        // toggled and would change the selection again. The captured index holds only as long as
        // m_sessions keeps its order, so a new order needs a rebuilt list.
        connect(box, &QAbstractButton::clicked, this, [this, i] {
            m_selection.toggleSession(m_sessions.at(i));
            refresh();
        });
        titleRow->addWidget(box);
        auto *title = textButton(QStringLiteral("Сеанс ") + session.session.sessionDate.section(QLatin1Char('T'), 0, 0),
                                 Colors::text, card);
        // The rule is appended so that the look textButton() gave the button is kept.
        title->setStyleSheet(title->styleSheet() + QStringLiteral("QPushButton { text-align: left; padding-left: 0; }"));
        connect(title, &QPushButton::clicked, this, [this, i] {
            m_selection.toggleSession(m_sessions.at(i));
            refresh();
        });
        titleRow->addWidget(title, 1);
        cardLayout->addLayout(titleRow);

        auto *thumbs = new QWidget(card);
        auto *flow = new FlowLayout(thumbs, 8, 8, Qt::AlignLeft);
        QList<PhotoThumb *> sessionThumbs;
        for (const db::ImageItem &photo : session.photos) {
            auto *thumb = new PhotoThumb(photo.id, thumbs);
            connect(thumb, &QAbstractButton::clicked, this, [this, id = photo.id] {
                m_selection.toggle(id);
                refresh();
            });
            flow->addWidget(thumb);
            sessionThumbs.append(thumb);
            // Each thumbnail loads on its own, so the cards appear at once and one unreadable
            // photo does not hold up the others.
            startDetached(lcReports, loadThumbnail(thumb, photo.filePath), QStringLiteral("Supervision: thumbnail failed: "));
        }
        cardLayout->addWidget(thumbs);
        m_photoLayout->addWidget(card);
        m_sessionBoxes.append(box);
        m_sessionThumbs.append(sessionThumbs);
    }
}

QList<PhotoThumb *> SupervisionExportDialog::thumbs() const {
    QList<PhotoThumb *> out;
    for (const auto &list : m_sessionThumbs)
        out += list;
    return out;
}

QString SupervisionExportDialog::listMessage() const { return m_listMessage ? m_listMessage->text() : QString(); }

// Derives the whole visible state from m_selection, m_sessions and m_generating. It may be called
// while the list is empty or loading, because the loop runs over the boxes that exist and
// m_selectAll is checked for null. Only the PDF button waits for a running export; the
// presentation button needs just a selection.
void SupervisionExportDialog::refresh() {
    const bool picked = !m_selection.isEmpty();
    m_pdfButton->setEnabled(picked && !m_generating);
    m_presentButton->setEnabled(picked);
    if (m_selectAll)
        m_selectAll->setText(m_selection.selectAllText(m_sessions));
    // The index is shared with m_sessions, and the null boxes stand for sessions without photos.
    for (int i = 0; i < m_sessionBoxes.size(); ++i) {
        if (QAbstractButton *box = m_sessionBoxes.at(i))
            box->setChecked(m_selection.isFullySelected(m_sessions.at(i)));
        for (PhotoThumb *thumb : m_sessionThumbs.at(i))
            thumb->setPicked(m_selection.contains(thumb->photoId()));
    }
}

void SupervisionExportDialog::setGenerating(bool on) {
    m_generating = on;
    // A small ring stands in place of the icon while the album is being made.
    m_pdfButton->setIcon(on ? QIcon() : makeIcon(Icon::Book, Colors::onAccent));
    if (on) {
        m_pdfButton->setIconSize(QSize(18, 18));
        // The position is worked out at each start because it depends on the button's current
        // height: in a button 40 high, a ring 16 high sits at 12.
        m_pdfSpinner->move(14, (m_pdfButton->height() - m_pdfSpinner->height()) / 2);
        m_pdfSpinner->show();
    } else {
        m_pdfSpinner->hide();
    }
    // Enables or disables the PDF button to match the new m_generating.
    refresh();
}

// Reads the sessions, then the photos of one session after another, into a local list. m_sessions
// is set only when all have been read, so an error halfway shows the failure message and not part
// of the sessions.
QCoro::Task<void> SupervisionExportDialog::loadSessionsWithPhotos() {
    ScreenGuard guard(this);
    QList<SessionWithPhotos> loaded;
    try {
        // The repository is copied into the coroutine's frame, so the reads in the loop do not go
        // through m_services after a wait.
        db::SessionRepository repository = *m_services.sessions.get();
        QFuture<QList<db::Session>> reading = repository.getClientSessions(m_client.id);
        const QList<db::Session> sessions = co_await reading;
        if (!guard)
            co_return;
        for (const db::Session &session : sessions) {
            QFuture<QList<db::ImageItem>> readingPhotos = repository.getSessionImages(session.id);
            const QList<db::ImageItem> photos = co_await readingPhotos;
            if (!guard)
                co_return;
            loaded.append({session, photos});
        }
    } catch (const std::exception &e) {
        logLine(lcReports, QStringLiteral("Supervision: could not read the sessions: ") + errorText(e));
        // An exception can also arrive after the dialog has gone, so the guard is asked here too
        // before any member is touched.
        if (!guard)
            co_return;
        m_loadState = LoadState::Failed;
        buildPhotoList();
        refresh();
        co_return;
    }
    if (!guard)
        co_return;
    // The order has to be final before the list is built, since the cards' click handlers keep
    // indexes into m_sessions.
    m_sessions = sortedByDate(std::move(loaded));
    m_loadState = LoadState::Loaded;
    buildPhotoList();
    refresh();
}

// Takes a snapshot of the choices, has the album generated, then offers to open or share it. If
// the dialog closes during generation, the coroutine ends without a message.
QCoro::Task<void> SupervisionExportDialog::exportPdfAlbum(QList<SessionWithPhotos> sessions) {
    if (m_selection.isEmpty()) {
        showMessageBar(this, QStringLiteral("Выберите хотя бы один снимок"), BarColors::neutral, kErrorBarMs);
        co_return;
    }
    ScreenGuard guard(this);
    // The export may outlive the dialog: everything it needs is taken now.
    const bool hideName = m_options.hideName;
    const AlbumSelection picked = m_selection.albumSelection(sessions);
    // The same client record is used for the album and for the share text below, so both carry the
    // name that albumClient() returns for the hideName setting.
    const db::Client client = albumClient(m_client, hideName);
    db::ProfileRepository profiles = *m_services.profiles.get();
    const PdfAlbumService albums(m_services.now);
    // The window is remembered apart from the dialog, for the steps after the question. The
    // QPointer turns null if the window is destroyed in the meantime.
    const QPointer<QWidget> root = window();
    setGenerating(true);

    GeneratedAlbum album;
    try {
        QFuture<std::optional<db::TherapistProfileData>> reading = profiles.getProfile();
        const std::optional<db::TherapistProfileData> profile = co_await reading;
        // The exception is caught just below, so a missing profile ends like any other failure:
        // the button is released and an error bar is shown.
        if (!profile)
            throw AppException(QStringLiteral("Профиль терапевта не найден"));
        QCoro::Task<GeneratedAlbum> generating = albums.generateAlbum(hideName, client, *profile, picked);
        album = co_await std::move(generating);
    } catch (const std::exception &e) {
        // Without the dialog there is nothing to reset and nowhere to show the error, so the
        // coroutine just ends.
        if (guard) {
            setGenerating(false);
            showErrorBar(this, QStringLiteral("Ошибка генерации"), e);
        }
        co_return;
    }
    if (!guard)
        co_return;
    setGenerating(false);

    QCoro::Task<RouteResult> asking =
        showMessageDialog(this, QStringLiteral("Отчет готов"), reportSavedText(album.path, album.leftOut),
                          {{QStringLiteral("ОТКРЫТЬ"), QStringLiteral("open")},
                           {QStringLiteral("ПОДЕЛИТЬСЯ"), QStringLiteral("share"), ButtonStyle::Filled}});
    const RouteResult choice = co_await std::move(asking);
    // No choice means the question was closed without pressing one of its buttons; the album stays
    // where it was written.
    if (!choice)
        co_return;
    // From here on only locals are used, not members, so these steps do not depend on the dialog
    // still being open.
    if (choice->toString() == QLatin1String("open")) {
        openReport(root, album.path);
    } else if (choice->toString() == QLatin1String("share")) {
        const QString said = shareReport(root, album.path, QStringLiteral("Отчет по терапии: ") + client.fullName);
        if (root)
            showMessageBar(root, said, BarColors::info, kErrorBarMs);
    }
}

void SupervisionExportDialog::startPresentation() {
    if (m_selection.isEmpty())
        return;
    // The navigator, the arguments and the services are all fetched before closeRoute(), because
    // after it the dialog may no longer be there to read them from.
    Navigator *navigator = Navigator::of(this);
    PresentationArgs args{m_client,           m_selection.ids(),         m_options.hideDates,
                          m_options.showPrimaryRequest, m_options.showNotes, m_options.showAiTags};
    const SupervisionServices services = m_services;
    closeRoute(this);
    openPresentation(navigator, std::move(args), services);
}

void openSupervisionExport(QWidget *from, db::Client client, std::optional<QList<qint64>> preselectedPhotoIds,
                           SupervisionServices services) {
    // The route is 748 wide, 48 more than the 700 the dialog itself may take.
    DialogOptions options;
    options.width = 748;
    options.maxWidth = 748;
    startDetached(
        lcReports,
        showDialog(from,
                   new SupervisionExportDialog(std::move(client), std::move(preselectedPhotoIds), std::move(services)),
                   options),
        QStringLiteral("Supervision export: "));
}

} // namespace tz::reports
