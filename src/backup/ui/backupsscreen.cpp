/*
 * Shows the local copies of the database by day and lets the user create, delete, restore, export
 * and import them. User actions run as detached coroutines: they ask in a dialog, await the
 * answer, call the backup services and, where the copies may have changed, read the list again.
 * loadBackups() fills m_groups, and rebuild() turns that state into a spinner, an empty view or
 * tiles. An import joins the path of a tile's restore at confirmRestore(). The screen may close
 * during a co_await, so each of its coroutines holds a ScreenGuard and tests it before using the
 * screen again.
 */
#include "backup/ui/backupsscreen.h"

#include "backup/backups.h"
#include "backup/restore.h"

#include "app/ui/async.h"
#include "app/ui/card.h"
#include "app/ui/dialogs.h"
#include "app/ui/formfields.h"
#include "app/ui/iconbox.h"
#include "app/ui/messagebar.h"
#include "app/ui/navigator.h"
#include "app/ui/rootwindow.h"
#include "app/ui/widgets.h"
#include "core/errors.h"
#include "core/filesystem.h"
#include "database/databasemanager.h"
#include "database/datafolder.h"
#include "core/tasks.h"
#include "core/logging.h"

#include <QCoroFuture>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tz::backup {

using namespace std::chrono_literals;
namespace Colors = app::Colors;
using app::withAlpha;

namespace {

const QColor kDialogBackground{0x1E, 0x20, 0x24};

// Only the restore progress passes false here; the other dialogs of this screen may be dismissed,
// which their callers treat as a refusal.
app::DialogOptions dialogOptions(bool dismissible = true) {
    app::DialogOptions o;
    o.dismissible = dismissible;
    o.radius = 24;
    return o;
}

// The card of a dialog of this screen: a title (optionally after an icon) and the body below.
QWidget *dialogContent(const QString &title, const QColor &titleColor, std::optional<app::Icon> icon,
                       QVBoxLayout *&body) {
    auto *w = new QWidget;
    w->setObjectName(QStringLiteral("backupDialog"));
    // The rule is bound to the object name because a bare background rule would also apply to the
    // labels and buttons inside the dialog.
    w->setStyleSheet(QStringLiteral("#backupDialog { background: %1; }").arg(app::cssColor(kDialogBackground)));
    // Handed back through the reference parameter: callers append their own rows to this layout,
    // and these land below the title row.
    body = new QVBoxLayout(w);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(14);
    auto *head = new QHBoxLayout;
    head->setSpacing(10);
    if (icon) {
        auto *mark = new QLabel;
        mark->setPixmap(app::iconPixmap(*icon, titleColor, 24, w->devicePixelRatioF()));
        head->addWidget(mark);
    }
    auto *t = app::makeLabel(title, app::TextStyle::title, titleColor);
    t->setWordWrap(true);
    // The stretch gives the title the width left beside the icon, so that a long title wraps
    // within it.
    head->addWidget(t, 1);
    body->addLayout(head);
    return w;
}

QLabel *paragraph(const QString &text, const QColor &color = withAlpha(Colors::text, 0.75)) {
    auto *l = app::makeLabel(text, app::TextStyle::body, color);
    l->setWordWrap(true);
    return l;
}

// A row of buttons at the end; each closes the dialog with its value.
void addButtons(QWidget *dialog, QVBoxLayout *body, const QList<app::DialogButton> &buttons) {
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    for (const app::DialogButton &b : buttons) {
        QPushButton *button = b.style == app::ButtonStyle::Filled ? app::filledButton(b.text, b.color)
                                                                  : app::textButton(b.text, b.color);
        // The click comes long after the loop, when the list of buttons may be gone, so the lambda
        // keeps its own copy of the value.
        const QVariant value = b.value;
        // With the dialog as context object the connection ends when the dialog is destroyed, so
        // the captured pointer is not used after that.
        QObject::connect(button, &QPushButton::clicked, dialog, [dialog, value] { app::closeRoute(dialog, value); });
        row->addWidget(button);
    }
    body->addLayout(row);
}

// The progress of a restore or an import, with its way out: "ОТМЕНА" or Escape calls the restore
// off while nothing is changed yet (the dialog closes and says so); once the swap has begun it
// says that the restore completes, and closes when it has.
class RestoreProgress : public QWidget {
public:
    // The cancel object is shared with the running restoreDatabase(), which looks at it between
    // its steps; this widget never stops the restore by itself.
    explicit RestoreProgress(std::shared_ptr<RestoreCancel> cancel) : m_cancel(std::move(cancel)) {
        setObjectName(QStringLiteral("restoreProgress"));
        auto *l = new QVBoxLayout(this);
        l->addWidget(new app::Spinner(40, Colors::accent), 0, Qt::AlignHCenter);
        m_label = app::makeLabel(QStringLiteral("Восстановление..."), app::TextStyle::body);
        m_label->setObjectName(QStringLiteral("restoreProgressText"));
        m_label->setWordWrap(true);
        m_label->setAlignment(Qt::AlignHCenter);
        l->addWidget(m_label);
        m_button = app::textButton(QStringLiteral("ОТМЕНА"), withAlpha(Colors::text, 0.7));
        connect(m_button, &QPushButton::clicked, this, [this] { requestCancel(); });
        l->addWidget(m_button, 0, Qt::AlignHCenter);
    }

    void requestCancel() {
        // A true answer settles that the restore will end with nothing changed, so the message may
        // be shown at once, before the coroutine has unwound. A false answer means that
        // beginSwap() came first, and the dialog has to stay open until restoreBackup() closes it.
        if (m_cancel->cancel()) {
            app::showMessageBar(this, kRestoreCancelledText);
            app::closeRoute(this);
            return;
        }
        m_label->setText(QStringLiteral("Данные уже заменяются, отменить нельзя. Восстановление завершится через "
                                        "мгновение."));
        // Escape still leads here after the button is disabled; it then only sets the same text
        // again.
        m_button->setEnabled(false);
    }

protected:
    void keyPressEvent(QKeyEvent *e) override {
        // Escape takes the same path as the button and is accepted here, so it does not travel on
        // to a parent widget that could close the dialog without calling the restore off.
        if (e->key() == Qt::Key_Escape) {
            requestCancel();
            e->accept();
            return;
        }
        QWidget::keyPressEvent(e);
    }

private:
    std::shared_ptr<RestoreCancel> m_cancel;
    QLabel *m_label = nullptr;
    QPushButton *m_button = nullptr;
};

// A tappable card of the rescue centre.
QWidget *rescueCard(QWidget *dialog, app::Icon icon, const QColor &color, const QString &caption, const QString &line,
                    const QString &value) {
    auto *button = new app::LayoutButton;
    button->setObjectName(QStringLiteral("rescueCard"));
    button->setCursor(Qt::PointingHandCursor);
    // Its :focus look shows the keyboard; the toolkit's square focus frame would jut out of the corners.
    button->setStyleSheet(QStringLiteral("#rescueCard { background: %1; border: 1px solid %2; border-radius: 16px; outline: none; }"
                                         "#rescueCard:focus, #rescueCard:hover { background: %3; border-color: %4; }")
                              .arg(app::cssColor(withAlpha(color, 0.08)), app::cssColor(withAlpha(color, 0.3)),
                                   app::cssColor(withAlpha(color, 0.14)), app::cssColor(withAlpha(color, 0.7))));
    auto *row = new QHBoxLayout(button);
    row->setContentsMargins(16, 14, 16, 14);
    row->setSpacing(14);
    auto *mark = new QLabel;
    mark->setPixmap(app::iconPixmap(icon, color, 28, button->devicePixelRatioF()));
    row->addWidget(mark);
    auto *texts = new QVBoxLayout;
    auto *title = app::makeLabel(caption, app::TextStyle::bodyStrong, color);
    title->setWordWrap(true);
    // The labels lie on top of the button; made transparent for the mouse, they let a click on the
    // text reach it.
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(title);
    auto *l = paragraph(line, withAlpha(Colors::text, 0.6));
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(l);
    row->addLayout(texts, 1);
    button->setMinimumHeight(72);
    // The caption is a child label and not the button's own text, so assistive tools need the name
    // set explicitly.
    button->setAccessibleName(caption);
    // The value becomes the answer of the dialog. showRescueCentre() compares it with the same
    // strings, "export" and "import", so both places must change together.
    QObject::connect(button, &QPushButton::clicked, dialog, [dialog, value] { app::closeRoute(dialog, QVariant(value)); });
    return button;
}

QString databaseFile() { return db::DatabaseFiles::in(db::getAppDirectory()).database; }

} // namespace

// Builds the row of one copy, with its look chosen by the kind read from the path. The card is
// positioned by place() and not by a layout, because a swipe has to slide it aside over the red
// ground that paintEvent() draws.
BackupTile::BackupTile(const BackupFile &file, QWidget *parent)
    : QWidget(parent), m_path(file.path), m_title(backupTitle(file.path)) {
    const BackupKind kind = backupKindOf(file.path);
    // Insurance copies are red with a shield, manual ones blue with a book, and what remains is
    // automatic, with the accent colour and the history icon.
    const QColor accent = kind == BackupKind::Insurance ? Colors::red
                          : kind == BackupKind::Manual  ? Colors::blue
                                                        : Colors::accent;
    const app::Icon icon = kind == BackupKind::Insurance ? app::Icon::Shield
                          : kind == BackupKind::Manual  ? app::Icon::Book
                                                        : app::Icon::History;
    // Automatic copies stay pale with a thin border, while the other two kinds are tinted with
    // their accent and stand out among them.
    auto *card = new app::Card(this, kind == BackupKind::Automatic ? withAlpha(Colors::text, 0.04) : withAlpha(accent, 0.08),
                              20);
    card->setBorder(kind == BackupKind::Automatic ? withAlpha(Colors::text, 0.05) : withAlpha(accent, 0.2),
                    kind == BackupKind::Automatic ? 1.0 : 1.5);
    m_card = card;
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(14, 12, 8, 12);
    row->setSpacing(12);
    auto *box = app::buildIconBox(icon, accent, 40, 20);
    row->addWidget(box);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(app::makeLabel(m_title, app::TextStyle::bodyStrong,
                                    kind == BackupKind::Insurance ? Colors::red : Colors::text));
    // Bytes divided by 1024 * 1024, with two decimals: 5242880 bytes give "5.00", and 1572864 give
    // "1.50".
    const QString size = QString::number(double(file.size) / 1048576.0, 'f', 2);
    // Only the time is shown here, as the day stands in the caption above the group of tiles.
    texts->addWidget(app::makeLabel(QStringLiteral("Размер: ") + size + QStringLiteral(" МБ • ") +
                                        file.modified.toString(QStringLiteral("HH:mm")),
                                    app::TextStyle::footnote, withAlpha(Colors::text, 0.55)));
    row->addLayout(texts, 1);
    auto *restore = app::iconButton(app::Icon::Refresh, Colors::accent, 22, QStringLiteral("Восстановить"));
    restore->setObjectName(QStringLiteral("restoreButton"));
    connect(restore, &QToolButton::clicked, this, [this] { emit restoreRequested(m_path); });
    row->addWidget(restore);
    // The card is in no layout of the tile, so the tile would have no height of its own and the
    // list could squeeze it flat; the card's size hint supplies the minimum.
    setMinimumHeight(card->sizeHint().height());
}

// Puts the card back over the red ground. Called after a swipe that was too short, and by the
// screen when the user declines the deletion.
void BackupTile::resetSwipe() {
    m_offset = 0;
    m_pressX = -1;
    place();
    update();
}

void BackupTile::mousePressEvent(QMouseEvent *e) {
    // From here on m_pressX holds where the drag began; -1 stands for no drag, and moves are then
    // ignored.
    m_pressX = int(e->position().x());
    QWidget::mousePressEvent(e);
}

void BackupTile::mouseMoveEvent(QMouseEvent *e) {
    if (m_pressX < 0)
        return;
    // Only a swipe to the left moves the card: a press at 200 dragged to 140 gives -60, while
    // dragging on to 250 gives 0 and not 50.
    m_offset = std::min(0, int(e->position().x()) - m_pressX);
    place();
    update();
}

void BackupTile::mouseReleaseEvent(QMouseEvent *e) {
    // More than a third of the width asks for deletion. On a tile 600 wide an offset of -200
    // springs back and -201 emits the request.
    const bool past = -m_offset > width() / 3;
    m_pressX = -1;
    if (past)
        emit deleteRequested(m_path); // the tile stays aside until the answer
    else
        resetSwipe();
    QWidget::mouseReleaseEvent(e);
}

// The current offset is kept, so a resize while the tile waits aside for an answer does not bring
// the card back.
void BackupTile::resizeEvent(QResizeEvent *) { place(); }

// The card keeps the full size of the tile and is only shifted, so its right part uncovers the
// ground as its left part is cut off at the tile's edge.
void BackupTile::place() { m_card->setGeometry(m_offset, 0, width(), height()); }

void BackupTile::paintEvent(QPaintEvent *) {
    // The card is translucent, so a red ground painted at rest would shine through it.
    if (m_offset == 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Colors::red);
    p.drawRoundedRect(rect(), 20, 20);
    const QPixmap bin = app::iconPixmap(app::Icon::Delete, Colors::text, 24, devicePixelRatioF());
    // The bin is 24 wide and stands 24 from the right edge, centred in height: a tile of 600 by 64
    // puts it at 552, 20.
    p.drawPixmap(width() - 24 - 24, (height() - 24) / 2, bin);
}

BackupsScreen::BackupsScreen(BackupsServices services, QWidget *parent) : QWidget(parent), m_services(std::move(services)) {
    setObjectName(QStringLiteral("backupsScreen"));
    // A plain child widget does not paint the window colour of its palette unless this is switched
    // on.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Colors::page);
    setPalette(pal);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *header = new app::PageHeader(QStringLiteral("Машина времени"));
    auto *rescue = app::iconButton(app::Icon::Warning, Colors::red, 24, QStringLiteral("Спасательный центр (Экспорт/Импорт)"));
    rescue->setObjectName(QStringLiteral("rescueButton"));
    auto *create = app::iconButton(app::Icon::Shield, Colors::accent, 24, QStringLiteral("Создать копию сейчас"));
    create->setObjectName(QStringLiteral("createButton"));
    header->addAction(rescue);
    header->addAction(create);
    connect(rescue, &QToolButton::clicked, this,
            [this] { app::startDetached(lcSync, showRescueCentre(), QStringLiteral("Rescue centre: ")); });
    connect(create, &QToolButton::clicked, this,
            [this] { app::startDetached(lcSync, createRestorePoint(), QStringLiteral("Restore point: ")); });
    layout->addWidget(header);
    m_body = new QVBoxLayout;
    layout->addLayout(m_body, 1);
    // Gives the page its first content before the listing starts; loadBackups() calls rebuild()
    // again once the paths are there.
    rebuild();
    app::startDetached(lcSync, loadBackups(), QStringLiteral("Backups: "));
}

QCoro::Task<void> BackupsScreen::loadBackups() {
    app::ScreenGuard guard(this);
    // The copy lives in the coroutine's frame, so the function object being awaited stays valid
    // even if the screen and its m_services are destroyed meanwhile.
    const BackupCalls backups = m_services.backups;
    // There is no rebuild() at this point, so a reload leaves the previous list in view until the
    // new one is ready.
    m_loading = true;
    auto listing = backups.list();
    const QStringList paths = co_await listing;
    if (!guard)
        co_return;
    // Grouping takes the time from the injected clock, the same one that the services use, so the
    // day labels can be tested against a fixed date.
    m_groups = groupBackupsByDay(paths, m_services.now());
    m_loading = false;
    rebuild();
    // Emitted after rebuild(), so whoever listens finds the new tiles already in place.
    emit loaded();
}

// Replaces the whole content according to m_loading and m_groups. No tile is updated in place, so
// one that was swiped aside or hidden comes back as a fresh tile if its copy is still listed.
void BackupsScreen::rebuild() {
    if (m_content) {
        m_body->removeWidget(m_content);
        // Deleting later, from the event loop, spares a widget of the old content whose signal
        // handler may still be running.
        m_content->deleteLater();
    }
    if (m_loading) {
        auto *w = new QWidget;
        auto *l = new QVBoxLayout(w);
        l->addStretch(1);
        l->addWidget(new app::Spinner(36, Colors::accent), 0, Qt::AlignHCenter);
        l->addStretch(1);
        m_content = w;
    } else if (m_groups.isEmpty()) {
        auto *w = new QWidget;
        w->setObjectName(QStringLiteral("emptyView"));
        auto *l = new QVBoxLayout(w);
        l->setSpacing(12);
        l->addStretch(1);
        auto *mark = new QLabel;
        mark->setPixmap(app::iconPixmap(app::Icon::History, withAlpha(Colors::text, 0.3), 64, devicePixelRatioF()));
        l->addWidget(mark, 0, Qt::AlignHCenter);
        l->addWidget(app::makeLabel(QStringLiteral("Резервных копий пока нет"), app::TextStyle::title), 0,
                     Qt::AlignHCenter);
        l->addWidget(app::makeLabel(QStringLiteral("Они создаются автоматически перед каждой синхронизацией"),
                                    app::TextStyle::note, withAlpha(Colors::text, 0.5)),
                     0, Qt::AlignHCenter);
        auto *first = new QPushButton(app::makeIcon(app::Icon::Shield, Colors::accent), QStringLiteral("Создать первую копию"));
        first->setCursor(Qt::PointingHandCursor);
        first->setFont(app::appFont(14, QFont::Bold));
        first->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 14px; "
                                            "padding: 12px 20px; }")
                                 .arg(app::cssColor(withAlpha(Colors::accent, 0.1)), app::cssColor(Colors::accent)));
        connect(first, &QPushButton::clicked, this,
                [this] { app::startDetached(lcSync, createRestorePoint(), QStringLiteral("Restore point: ")); });
        l->addWidget(first, 0, Qt::AlignHCenter);
        // One part of stretch above and two below set the block higher than the middle: of 300
        // spare pixels about 100 go above it and 200 below.
        l->addStretch(2);
        m_content = w;
    } else {
        auto *list = new QWidget;
        auto *l = new QVBoxLayout(list);
        l->setContentsMargins(20, 8, 20, 24);
        l->setSpacing(10);
        for (const BackupDay &day : m_groups) {
            auto *caption =
                app::makeLabel(day.label.toUpper(), app::TextStyle::footnoteStrong, withAlpha(Colors::text, 0.5));
            caption->setObjectName(QStringLiteral("dayLabel"));
            l->addSpacing(8);
            l->addWidget(caption);
            for (const BackupFile &f : day.files)
                l->addWidget(buildBackupTile(f));
        }
        // Takes up the spare height, so that a short list stays at the top instead of spreading
        // its tiles over the page.
        l->addStretch(1);
        auto *scroll = new QScrollArea;
        scroll->setFrameShape(QFrame::NoFrame);
        // Lets the list follow the width of the viewport; the tiles then get a resizeEvent() and
        // fit their cards to it.
        scroll->setWidgetResizable(true);
        scroll->setWidget(list);
        scroll->viewport()->setAutoFillBackground(false);
        // Must come after setWidget(), which switches the filling of the background on for the
        // widget it takes. With both fills off the page colour shows through.
        list->setAutoFillBackground(false);
        m_content = scroll;
    }
    m_body->addWidget(m_content);
}

// The tile only reports what the user wants; asking and acting are done here. The signals pass a
// reference into the tile, but the coroutines take the path by value, so it outlives the tile when
// a rebuild() deletes it.
QWidget *BackupsScreen::buildBackupTile(const BackupFile &file) {
    auto *tile = new BackupTile(file);
    connect(tile, &BackupTile::deleteRequested, this, [this](const QString &path) {
        app::startDetached(lcSync, confirmBackupDeletion(path), QStringLiteral("Backup deletion: "));
    });
    connect(tile, &BackupTile::restoreRequested, this, [this](const QString &path) {
        app::startDetached(lcSync, confirmRestore(path), QStringLiteral("Restore: "));
    });
    return tile;
}

QCoro::Task<void> BackupsScreen::confirmBackupDeletion(QString file) {
    app::ScreenGuard guard(this);
    auto asking = app::showMessageDialog(
        this, QStringLiteral("Удалить копию?"),
        QStringLiteral("Эта резервная копия будет безвозвратно удалена из памяти устройства."),
        {{QStringLiteral("ОТМЕНА"), false}, {QStringLiteral("УДАЛИТЬ"), true, app::ButtonStyle::Text, Colors::red}},
        dialogOptions());
    const app::RouteResult answer = co_await std::move(asking);
    if (!guard)
        co_return;
    // A dismissed dialog gives no answer and counts as "ОТМЕНА".
    if (!answer || !answer->toBool()) {
        // The tile is looked up by its path and not kept as a pointer, since the list may have
        // been rebuilt while the question was open.
        for (BackupTile *t : findChildren<BackupTile *>())
            if (t->path() == file)
                t->resetSwipe();
        co_return;
    }
    // Hidden at once, so the tile does not hang aside while the deletion runs. The reload in
    // deleteBackupFromList() brings it back if the copy is still there.
    for (BackupTile *t : findChildren<BackupTile *>())
        if (t->path() == file)
            t->hide();
    auto deleting = deleteBackupFromList(file);
    co_await deleting;
}

// Deletes the copy, reads the list again and only then reports. The reload happens after a failure
// too, because confirmBackupDeletion() has already hidden the tile.
QCoro::Task<void> BackupsScreen::deleteBackupFromList(QString file) {
    app::ScreenGuard guard(this);
    const BackupCalls backups = m_services.backups;
    auto deleting = backups.remove(file);
    const bool deleted = co_await deleting;
    if (!guard)
        co_return;
    auto loading = loadBackups();
    co_await loading;
    if (!guard)
        co_return;
    // The file must really be gone before the bar says so.
    if (deleted && !QFileInfo::exists(file))
        app::showMessageBar(this, QStringLiteral("Копия удалена"));
    else
        app::showMessageBar(this, QStringLiteral("Не удалось удалить копию"), app::BarColors::error);
}

// Asks before the data is replaced, both for a copy from the list and for a file chosen in
// importFromDownloads(). Nothing has been touched up to the answer, so leaving here needs no
// clean-up.
QCoro::Task<void> BackupsScreen::confirmRestore(QString file) {
    app::ScreenGuard guard(this);
    QVBoxLayout *body = nullptr;
    QWidget *dialog = dialogContent(QStringLiteral("Восстановить данные?"), Colors::text, std::nullopt, body);
    body->addWidget(paragraph(QStringLiteral("Текущая база данных будет заменена этой версией. Все изменения после её "
                                             "создания будут потеряны.")));
    auto *box = new app::Card(nullptr, withAlpha(Colors::green, 0.1), 14);
    auto *boxRow = new QHBoxLayout(box);
    boxRow->setContentsMargins(12, 10, 12, 10);
    auto *cloud = new QLabel;
    cloud->setPixmap(app::iconPixmap(app::Icon::CloudSync, Colors::green, 20, dialog->devicePixelRatioF()));
    boxRow->addWidget(cloud, 0, Qt::AlignTop);
    boxRow->addWidget(paragraph(QStringLiteral("Облако будет обновлено: эта версия станет главной на всех устройствах."),
                                Colors::green),
                      1);
    body->addWidget(box);
    addButtons(dialog, body,
               {{QStringLiteral("ОТМЕНА"), false, app::ButtonStyle::Text, withAlpha(Colors::text, 0.7)},
                {QStringLiteral("ЗАМЕНИТЬ ДАННЫЕ"), true, app::ButtonStyle::Filled, Colors::red}});
    auto asking = app::showDialog(this, dialog, dialogOptions());
    const app::RouteResult answer = co_await std::move(asking);
    if (!guard || !answer || !answer->toBool())
        co_return;
    auto restoring = restoreBackup(file);
    co_await restoring;
}

// Runs restoreDatabase() under a progress dialog and reports the outcome. A successful swap
// normally destroys this screen midway, so what is needed afterwards is copied into locals or held
// by QPointer before the first co_await.
QCoro::Task<void> BackupsScreen::restoreBackup(QString file) {
    app::ScreenGuard guard(this);
    // The swap closes this page with every other page above the tab roots: the outcome is told
    // through the window.
    const QPointer<app::RootWindow> root = app::RootWindow::of(this);
    const BackupsServices screenServices = m_services;
    // The page the swap returns to: this page comes back over it, unless the window has been
    // locked meanwhile (another first page).
    const QPointer<app::Navigator> navigator = app::Navigator::of(this);
    // Remembered for comparison after the restore: only if the navigator still has this very page
    // first is the backups screen opened again.
    const QPointer<QWidget> base = navigator ? navigator->firstPage() : nullptr;
    const RestoreServices services = m_services.restore;
    const std::shared_ptr<db::DatabaseManager> databases = services.databases;
    // Shared by the dialog, which may cancel, and the restore, which marks the start of the swap;
    // whichever comes first decides the outcome.
    const auto cancel = std::make_shared<RestoreCancel>();
    // A tap outside does not close it; its own button and Escape do (see RestoreProgress).
    const QPointer<QWidget> progressDialog = new RestoreProgress(cancel);
    // Not awaited, because the restore has to run while the dialog is open.
    startDetached(lcSync, app::showDialog(this, progressDialog, dialogOptions(false)),
                  QStringLiteral("Restore progress: "));

    std::optional<QString> failure;
    try {
        auto restoring = restoreDatabase(file, services, cancel);
        co_await restoring;
    } catch (const RestoreCancelled &) {
        // Said when it was called off.
    } catch (const std::exception &e) {
        // Only the text is kept here: C++ allows no co_await in a handler, and the steps below,
        // which include one, are the same for success and failure.
        failure = errorText(e);
    }
    // Null when the dialog has already been destroyed, by its own cancel or together with the
    // pages that the swap closed.
    if (progressDialog)
        app::closeRoute(progressDialog);
    // Silent only for a restore called off before the swap, since RestoreProgress has told the
    // user that already. Once the swap has begun, success and failure are both reported.
    if (root && !(cancel->isCancelled() && !cancel->swapBegun())) {
        if (failure)
            app::showErrorBar(root, QStringLiteral("Ошибка при восстановлении"), *failure);
        else
            app::showReplacementBar(root, kRestoredText, databases->takeRefusedRequests());
    }
    if (!guard) {
        // The swap closed this page: it is shown again, its list read afresh with the copy made
        // of the replaced data.
        if (navigator && base && navigator->firstPage() == base) {
            startDetached(lcSync, app::pushPage(base, new BackupsScreen(screenServices)), QStringLiteral("Backups: "));
        }
        co_return;
    }
    // The page is still open, for instance after a failure before the swap. The insurance copy may
    // have been made by then and stays on disk in that case, so the list is read again.
    auto loading = loadBackups();
    co_await loading;
}

// Asks for an optional description, makes the copy with it as the label and reloads the list
// before reporting the result.
QCoro::Task<void> BackupsScreen::createRestorePoint() {
    app::ScreenGuard guard(this);
    const BackupCalls backups = m_services.backups;
    QVBoxLayout *body = nullptr;
    QWidget *dialog = dialogContent(QStringLiteral("Создать точку сохранения"), Colors::text, std::nullopt, body);
    body->addWidget(paragraph(QStringLiteral("Вы можете добавить краткое описание, чтобы потом легче найти эту копию.")));
    app::FormFieldOptions options;
    options.hint = QStringLiteral("Например: Перед отпуском");
    auto *field = app::buildFormTextField(std::nullopt, QString(), options);
    field->setObjectName(QStringLiteral("descriptionField"));
    body->addWidget(field);
    const QPointer<app::FormTextField> fieldGuard = field;
    addButtons(dialog, body,
               {{QStringLiteral("ОТМЕНА"), QVariant(), app::ButtonStyle::Text, withAlpha(Colors::text, 0.7)},
                {QStringLiteral("СОЗДАТЬ"), true, app::ButtonStyle::Filled, Colors::accent}});
    // The text is taken when the dialog closes, before its content goes.
    auto text = std::make_shared<QString>();
    connect(field->lineEdit(), &QLineEdit::textChanged, dialog, [text](const QString &t) { *text = t; });
    // Enter in the field creates the copy, as "СОЗДАТЬ" does.
    connect(field->lineEdit(), &QLineEdit::returnPressed, dialog,
            [dialog] { app::closeRoute(dialog, QVariant(true)); });
    auto asking = app::showDialog(this, dialog, dialogOptions());
    const app::RouteResult answer = co_await std::move(asking);
    // "ОТМЕНА" carries an empty QVariant, whose toBool() is false, so it ends here just like a
    // dismissed dialog.
    if (!guard || !answer || !answer->toBool())
        co_return;
    const QString description = text->trimmed();
    // Blanks alone count as no description: "   " becomes "Вручную", while " Перед отпуском " is
    // stored as "Перед отпуском".
    auto backingUp = backups.create(description.isEmpty() ? QStringLiteral("Вручную") : description);
    const BackupResult made = co_await backingUp;
    if (!guard)
        co_return;
    auto loading = loadBackups();
    co_await loading;
    if (!guard)
        co_return;
    // Success needs both the flag and the file itself on disk; either one missing gives the error
    // bar.
    if (made.made && QFileInfo::exists(made.path))
        app::showMessageBar(this, QStringLiteral("Точка сохранения создана"));
    else
        app::showMessageBar(this, QStringLiteral("Не удалось создать точку сохранения"), app::BarColors::error);
}

QCoro::Task<void> BackupsScreen::showRescueCentre() {
    app::ScreenGuard guard(this);
    QVBoxLayout *body = nullptr;
    QWidget *dialog = dialogContent(QStringLiteral("СПАСАТЕЛЬНЫЙ ЦЕНТР"), Colors::text, app::Icon::Warning, body);
    body->addWidget(paragraph(QStringLiteral("Используйте этот инструмент для переноса данных или спасения базы при "
                                             "переустановке приложения.")));
    body->addWidget(rescueCard(dialog, app::Icon::Archive, Colors::blue, QStringLiteral("СОХРАНИТЬ В ЗАГРУЗКИ"),
                               QStringLiteral("Экспорт текущей базы в общую папку устройства"), QStringLiteral("export")));
    body->addWidget(rescueCard(dialog, app::Icon::CloudSync, Colors::green, QStringLiteral("ИМПОРТИРОВАТЬ ИЗ ЗАГРУЗОК"),
                               QStringLiteral("Найти и загрузить ранее сохраненную базу"), QStringLiteral("import")));
    addButtons(dialog, body, {{QStringLiteral("ЗАКРЫТЬ"), QVariant(), app::ButtonStyle::Text, withAlpha(Colors::text, 0.7)}});
    auto asking = app::showDialog(this, dialog, dialogOptions());
    const app::RouteResult answer = co_await std::move(asking);
    if (!guard || !answer)
        co_return;
    // The cards answer with one of two words. The empty value of "ЗАКРЫТЬ" matches neither, so the
    // coroutine just ends.
    if (answer->toString() == QStringLiteral("export")) {
        auto exporting = exportRescueBackup();
        co_await exporting;
    } else if (answer->toString() == QStringLiteral("import")) {
        auto importing = importFromDownloads();
        co_await importing;
    }
}

QCoro::Task<void> BackupsScreen::exportRescueBackup() {
    app::ScreenGuard guard(this);
    // This shared pointer keeps the manager alive through the export, even if the screen is closed
    // before it ends.
    const std::shared_ptr<db::DatabaseManager> databases = m_services.databases;
    std::optional<QString> written;
    try {
        // Tested before the manager is asked for the database, so that a missing file gives a
        // plain notice and not an export error.
        if (!QFileInfo::exists(databaseFile())) {
            app::showMessageBar(this, QStringLiteral("База данных не найдена"));
            co_return;
        }
        auto exporting = exportRescueCopy(databases->database(), m_services.now);
        written = co_await exporting;
    } catch (const std::exception &e) {
        // The error may arrive after the screen was closed; there is then nothing to show the bar
        // on, and the coroutine ends quietly.
        if (guard)
            app::showErrorBar(this, QStringLiteral("Ошибка экспорта"), e);
        co_return;
    }
    if (!guard)
        co_return;
    // An export that ends without a path and without an exception is told to the user in the same
    // words as a missing database.
    if (!written) {
        app::showMessageBar(this, QStringLiteral("База данных не найдена"));
        co_return;
    }
    QVBoxLayout *body = nullptr;
    QWidget *dialog = dialogContent(QStringLiteral("ЭКСПОРТ ЗАВЕРШЕН"), Colors::green, std::nullopt, body);
    auto *mark = new QLabel;
    mark->setPixmap(app::iconPixmap(app::Icon::CheckCircle, Colors::green, 48, devicePixelRatioF()));
    body->addWidget(mark, 0, Qt::AlignHCenter);
    // Only the file name is shown, since the sentence already names the folder.
    auto *text = paragraph(QStringLiteral("База данных успешно сохранена в папку «Загрузки» под именем:\n\n") +
                           QFileInfo(*written).fileName());
    text->setAlignment(Qt::AlignHCenter);
    text->setObjectName(QStringLiteral("exportText"));
    body->addWidget(text);
    addButtons(dialog, body, {{QStringLiteral("ПОНЯТНО"), true, app::ButtonStyle::Filled, Colors::green}});
    // Nothing depends on how this notice is closed, so it is left to run by itself and the export
    // ends here.
    startDetached(lcSync, app::showDialog(this, dialog, dialogOptions()), QStringLiteral("Backups notice: "));
}

// Lists the database files found by findImportCandidates() as rows of a dialog and passes the
// chosen one on to confirmRestore(). An empty result gets a message in place of an empty dialog.
QCoro::Task<void> BackupsScreen::importFromDownloads() {
    app::ScreenGuard guard(this);
    QList<ImportCandidate> files;
    try {
        auto finding = findImportCandidates();
        files = co_await finding;
    } catch (const std::exception &e) {
        if (guard)
            app::showErrorBar(this, QStringLiteral("Ошибка при поиске файлов"), e);
        co_return;
    }
    if (!guard)
        co_return;
    if (files.isEmpty()) {
        app::showMessageBar(this, QStringLiteral("В Загрузках не найдено файлов базы Tiderest (.db)"));
        co_return;
    }
    QVBoxLayout *body = nullptr;
    QWidget *dialog = dialogContent(QStringLiteral("ВЫБЕРИТЕ ФАЙЛ ДЛЯ ИМПОРТА"), Colors::text, std::nullopt, body);
    for (const ImportCandidate &c : files) {
        auto *row = new app::LayoutButton;
        row->setObjectName(QStringLiteral("importRow"));
        // As with the rescue cards, the visible text belongs to child labels, so the button is
        // given its name here.
        row->setAccessibleName(QFileInfo(c.path).fileName());
        row->setCursor(Qt::PointingHandCursor);
        row->setStyleSheet(QStringLiteral("#importRow { background: transparent; border: none; text-align: left; outline: none; }"
                                          "#importRow:hover, #importRow:focus { background: %1; border-radius: 12px; }")
                               .arg(app::cssColor(withAlpha(Colors::text, 0.05))));
        auto *l = new QHBoxLayout(row);
        l->setContentsMargins(8, 8, 8, 8);
        auto *mark = new QLabel;
        mark->setPixmap(app::iconPixmap(app::Icon::Archive, Colors::green, 22, devicePixelRatioF()));
        l->addWidget(mark);
        auto *texts = new QVBoxLayout;
        texts->addWidget(app::makeLabel(QFileInfo(c.path).fileName(), app::TextStyle::bodyMedium));
        texts->addWidget(app::makeLabel(c.modified.toString(QStringLiteral("dd.MM.yyyy HH:mm")),
                                        app::TextStyle::footnote, withAlpha(Colors::text, 0.5)));
        l->addLayout(texts, 1);
        row->setMinimumHeight(56);
        const QString path = c.path;
        // A tap on a row is the choice itself: the dialog closes with the path as its answer.
        // Dismissing the dialog gives no answer, and nothing is imported.
        connect(row, &QPushButton::clicked, dialog, [dialog, path] { app::closeRoute(dialog, QVariant(path)); });
        body->addWidget(row);
    }
    auto asking = app::showDialog(this, dialog, dialogOptions());
    const app::RouteResult chosen = co_await std::move(asking);
    if (!guard || !chosen)
        co_return;
    // From here an outside file is treated like a listed copy: the same warning, the same progress
    // dialog and the same restoreDatabase(), which checks a copy of the file before the database
    // is replaced.
    auto confirming = confirmRestore(chosen->toString());
    co_await confirming;
}

} // namespace tz::backup
