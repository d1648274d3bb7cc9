/*
 * Shows the photographs of one session or one client as a grid or a list, and lets the user select
 * some for comparison or supervision. A database watch started by startWatch() delivers the items,
 * and each delivery stores them and calls rebuild(), which replaces the whole content from the
 * current state. User actions follow the same path: they change the mode or the selection, then
 * call updateTools() for the buttons and rebuild() for the pictures. Tiles capture the selecting
 * state when they are built, so a change to it shows only after a rebuild.
 */
#include "photogallery.h"

#include "photocomparisonscreen.h"
#include "photolayouts.h"
#include "photoservices.h"
#include "photowidgets.h"
#include "phototile.h"

#include "app/async.h"
#include "app/card.h"
#include "app/messagebar.h"
#include "app/navigator.h"
#include "app/widgets.h"

#include <QCoroFuture>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tz::photos {

using namespace tz::ui;

namespace {

// The icon is remembered as a property, not drawn here, because its colour depends on the button's
// state; stylePill() draws it.
QPushButton *pillButton(const QString &text, Icon icon, QWidget *parent) {
    auto *b = new QPushButton(text, parent);
    b->setCursor(Qt::PointingHandCursor);
    b->setIconSize(QSize(18, 18));
    b->setProperty("pillIcon", int(icon));
    return b;
}

// Reads the icon from the "pillIcon" property, so a caller that changes the icon must set the
// property before this call. A border colour with zero alpha means no border at all.
void stylePill(QPushButton *b, const QColor &fill, const QColor &textColor, const QColor &border, bool bold) {
    b->setIcon(makeIcon(Icon(b->property("pillIcon").toInt()), textColor));
    b->setFont(appFont(13, bold ? QFont::Bold : QFont::Normal));
    b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: %3; border-radius: 16px;"
                                    " padding: 7px 14px; }")
                         .arg(cssColor(fill), cssColor(textColor),
                              border.alpha() ? QStringLiteral("1px solid ") + cssColor(border) : QStringLiteral("none")));
}

} // namespace

// A session id takes precedence: the client id is dropped when both are given, so at most one of
// the two members is set.
PhotoGallery::PhotoGallery(std::optional<qint64> sessionId, std::optional<qint64> clientId, QWidget *parent)
    : QWidget(parent), m_sessionId(sessionId), m_clientId(sessionId ? std::nullopt : clientId) {
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(8);

    auto *tools = new QHBoxLayout;
    tools->setContentsMargins(4, 0, 4, 0);
    tools->setSpacing(8);
    auto *strip = new QWidget;
    auto *stripLayout = new QHBoxLayout(strip);
    stripLayout->setContentsMargins(0, 0, 0, 0);
    stripLayout->setSpacing(8);
    for (const GalleryModeInfo &info : galleryModes()) {
        auto *chip = pillButton(info.label, info.icon, strip);
        const GalleryViewMode mode = info.mode;
        connect(chip, &QPushButton::clicked, this, [this, mode] { chooseViewMode(mode); });
        stripLayout->addWidget(chip);
        // updateTools() finds a chip by the numeric value of its mode, so galleryModes() must list
        // the modes in the order of their enum values, starting at 0.
        m_modeChips.append(chip);
    }
    stripLayout->addStretch(1);
    auto *stripScroll = new QScrollArea(this);
    stripScroll->setWidget(strip);
    stripScroll->setWidgetResizable(true);
    stripScroll->setFrameShape(QFrame::NoFrame);
    stripScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    stripScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    stripScroll->setFixedHeight(strip->sizeHint().height() + 10);
    tools->addWidget(stripScroll, 1);

    m_compare = pillButton(QStringLiteral("Сравнить"), Icon::Compare, this);
    stylePill(m_compare, Colors::blue, Colors::text, Qt::transparent, true);
    connect(m_compare, &QPushButton::clicked, this, &PhotoGallery::compareSelected);
    tools->addWidget(m_compare);
    m_supervision = pillButton(QStringLiteral("Супервизия"), Icon::Masks, this);
    stylePill(m_supervision, Colors::accent, QColor(18, 18, 18), Qt::transparent, true);
    connect(m_supervision, &QPushButton::clicked, this,
            [this] { startDetached(lcPhotos, openSupervision(), QStringLiteral("Gallery supervision: ")); });
    tools->addWidget(m_supervision);
    m_selectToggle = pillButton(QStringLiteral("Выбрать"), Icon::Checklist, this);
    connect(m_selectToggle, &QPushButton::clicked, this, &PhotoGallery::toggleSelecting);
    tools->addWidget(m_selectToggle);
    m_layout->addLayout(tools);

    // Loaded before the first updateTools() and rebuild(), so the gallery opens in the remembered
    // mode without a redraw.
    if (const auto stored = loadGalleryViewMode())
        m_viewMode = *stored;
    updateTools();
    // Nothing has been delivered yet, so this first build shows the spinner.
    rebuild();
    startWatch();
    // A watch made on the former database would not follow the new one. The old pictures stay on
    // screen until the new watch delivers, because startWatch() does not clear m_items.
    onDatabaseReplaced(this, [this] { startWatch(); });
}

PhotoGallery *PhotoGallery::forSession(qint64 sessionId, QWidget *parent) {
    return new PhotoGallery(sessionId, std::nullopt, parent);
}

PhotoGallery *PhotoGallery::forClient(qint64 clientId, QWidget *parent) {
    return new PhotoGallery(std::nullopt, clientId, parent);
}

// Replaces the current watch. It can be called again at any time after construction; the handlers
// tell the new watch from the old one.
void PhotoGallery::startWatch() {
    // Deleted later, not at once, so the old watch may still emit for a while; the comparison in
    // the handlers below drops what it sends.
    if (m_watch)
        m_watch->deleteLater();
    m_error.clear();
    try {
        auto repo = sessionRepository(this);
        // With neither id given, the gallery watches client 0.
        m_watch = m_sessionId ? repo.watchSessionPhotos(*m_sessionId, this)
                              : repo.watchClientPhotos(m_clientId.value_or(0), this);
    } catch (const std::exception &e) {
        m_error = errorText(e);
        // The watch could not be created, so no signal will come to redraw the page; the error has
        // to be shown from here.
        rebuild();
        return;
    }
    auto *watch = m_watch.data();
    connect(watch, &db::WatchBase::delivered, this, [this, watch] {
        if (watch != m_watch)
            return;
        // Stored before rebuild(), which reads m_items, and the error of an earlier failure is
        // cleared with it.
        m_items = watch->value();
        m_error.clear();
        rebuild();
    });
    connect(watch, &db::WatchBase::failed, this, [this, watch](const QString &text) {
        if (watch != m_watch)
            return;
        // m_items is left as it was. rebuild() shows the error only when nothing has been loaded,
        // so a later failure does not take the pictures off the screen.
        m_error = text;
        rebuild();
    });
}

void PhotoGallery::chooseViewMode(GalleryViewMode mode) {
    // Choosing the current mode again neither rebuilds the page nor saves the setting.
    if (mode == m_viewMode)
        return;
    m_viewMode = mode;
    updateTools();
    rebuild();
    saveGalleryViewMode(galleryViewModeName(mode));
}

void PhotoGallery::toggleSelecting() {
    m_isSelecting = !m_isSelecting;
    // Leaving the selecting mode forgets the selection, so the next one starts empty.
    if (!m_isSelecting)
        m_selected.clear();
    updateTools();
    rebuild();
}

void PhotoGallery::toggleSelection(const db::ImageItem &photo) {
    // The namespace is needed: inside the class the bare name finds this method, not the free
    // function that changes the list.
    photos::toggleSelection(m_selected, photo);
    updateTools();
    rebuild();
}

// Compares the first two entries of m_selected; further ones are ignored, and with fewer than two
// nothing happens.
void PhotoGallery::compareSelected() {
    if (m_selected.size() < 2)
        return;
    startDetached(lcPhotos, pushPage(this, new PhotoComparisonScreen(m_selected.at(0).id, m_selected.at(1).id)),
                  QStringLiteral("Photo comparison: "));
}

// Works for a client's gallery only. It reads the client from the database before it opens
// anything, since the hook needs the whole record.
QCoro::Task<> PhotoGallery::openSupervision() {
    ScreenGuard guard(this);
    if (!m_clientId)
        co_return;
    QSet<qint64> ids;
    // The ids are collected before the wait, so a selection changed while the client is being read
    // does not affect what is opened.
    for (const db::ImageItem &photo : m_selected)
        ids.insert(photo.id);
    auto repo = clientRepository(this);
    QFuture<std::optional<db::Client>> read = repo.getClient(*m_clientId);
    const std::optional<db::Client> client = co_await read;
    // The client may have been deleted, or this gallery closed, during the read; in both cases
    // nothing is opened.
    if (!client || !guard)
        co_return;
    // The supervision page is reached through a hook. When none is set, the user gets a message
    // instead.
    if (const auto &open = photoViewHooks().openSupervision)
        open(this, *client, ids);
    else
        showMessageBar(this, QStringLiteral("Экспорт для супервизии пока недоступен"));
}

// Brings the buttons in line with the mode and the selection. It needs the chips and all three
// buttons, so the constructor calls it after creating them.
void PhotoGallery::updateTools() {
    for (const GalleryModeInfo &info : galleryModes()) {
        QPushButton *chip = m_modeChips.at(int(info.mode));
        const bool selected = info.mode == m_viewMode;
        if (selected)
            stylePill(chip, Colors::accent, QColor(18, 18, 18), Qt::transparent, true);
        else
            stylePill(chip, Qt::transparent, withAlpha(Colors::text, 0.7), withAlpha(Colors::text, 0.24), false);
    }
    // The rule for which actions are offered lives in galleryActions(); this method only applies
    // its answer.
    const GalleryActions actions = galleryActions(m_isSelecting, int(m_selected.size()), isClientGallery());
    m_compare->setVisible(actions.compare);
    m_supervision->setVisible(actions.supervision);
    if (m_isSelecting) {
        m_selectToggle->setText(QStringLiteral("Отмена"));
        // Set before stylePill(), which takes the icon from this property; the other way round the
        // button would keep its former icon.
        m_selectToggle->setProperty("pillIcon", int(Icon::Close));
        stylePill(m_selectToggle, Colors::red, Colors::text, Qt::transparent, false);
    } else {
        m_selectToggle->setText(QStringLiteral("Выбрать"));
        m_selectToggle->setProperty("pillIcon", int(Icon::Checklist));
        stylePill(m_selectToggle, withAlpha(Colors::blue, 0.12), Colors::blue, Qt::transparent, false);
    }
}

// Adding inner to the layout makes it a child of the box, so it is deleted with the rest of the
// content at the next rebuild.
QWidget *PhotoGallery::buildCentred(QWidget *inner, QWidget *parent) {
    auto *box = new QWidget(parent);
    auto *l = new QVBoxLayout(box);
    l->setContentsMargins(40, 40, 40, 40);
    l->addWidget(inner, 0, Qt::AlignCenter);
    return box;
}

QWidget *PhotoGallery::buildEmptyState(QWidget *parent) {
    auto *box = new Card(parent, withAlpha(Colors::text, 0.03), 24);
    box->setBorder(withAlpha(Colors::text, 0.08));
    box->setObjectName(QStringLiteral("galleryEmpty"));
    auto *l = new QVBoxLayout(box);
    l->setContentsMargins(40, 40, 40, 40);
    l->setSpacing(12);
    auto *icon = new QLabel(box);
    icon->setPixmap(iconPixmap(Icon::PhotoLibrary, withAlpha(Colors::text, 0.24), 48, box->devicePixelRatioF()));
    l->addWidget(icon, 0, Qt::AlignHCenter);
    auto *title = makeLabel(QStringLiteral("Снимки еще не добавлены"), 14, QFont::Medium, withAlpha(Colors::text, 0.7), box);
    title->setAlignment(Qt::AlignCenter);
    l->addWidget(title);
    auto *sub = makeLabel(QStringLiteral("Все фотографии из сессий этого клиента будут отображаться здесь"), 12,
                          QFont::Normal, withAlpha(Colors::text, 0.38), box);
    sub->setAlignment(Qt::AlignCenter);
    sub->setWordWrap(true);
    l->addWidget(sub);
    return box;
}

QWidget *PhotoGallery::buildGroupHeader(const QString &key, int count, QWidget *parent) {
    auto *row = new QWidget(parent);
    auto *l = new QHBoxLayout(row);
    l->setContentsMargins(0, 16, 0, 16);
    l->setSpacing(0);
    auto *bar = new Card(row, Colors::accent, 2);
    bar->setFixedSize(24, 4);
    l->addWidget(bar, 0, Qt::AlignVCenter);
    l->addSpacing(12);
    auto *title = makeLabel(key, 18, QFont::Bold, Colors::text, row);
    // font() gives a copy, so the changed spacing has no effect until it is set back on the label.
    QFont f = title->font();
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    title->setFont(f);
    title->setObjectName(QStringLiteral("groupTitle"));
    l->addWidget(title);
    l->addSpacing(8);
    auto *n = makeLabel(QStringLiteral("(") + QString::number(count) + QLatin1Char(')'), 13, QFont::Normal,
                        withAlpha(Colors::text, 0.38), row);
    n->setObjectName(QStringLiteral("groupCount"));
    l->addWidget(n);
    l->addStretch(1);
    return row;
}

// Builds the pictures of one block, either a whole session or one date group, in the current view
// mode.
QWidget *PhotoGallery::buildItems(const QList<db::ClientPhotoItem> &items, QWidget *parent) {
    auto *box = new QWidget(parent);
    const GalleryModeInfo &mode = galleryModeInfo(m_viewMode);
    const bool client = isClientGallery();
    // Outside the selecting mode the function is empty, which leaves a tap to the tile itself.
    // Otherwise the handler holds its own copy of the photo, because m_items may be replaced while
    // the tile still exists.
    const auto tapFor = [this](const db::ImageItem &photo) -> std::function<void()> {
        if (!m_isSelecting)
            return {};
        return [this, photo] { toggleSelection(photo); };
    };
    // A mode with no columns is the list; any positive number gives a grid that wide.
    if (mode.columns > 0) {
        auto *grid = new AspectGridLayout(mode.columns, mode.ratio, 12, box);
        for (const db::ClientPhotoItem &item : items) {
            // Photo numbers start at 1 and the tile takes an index from 0, so photo 1 is passed as
            // 0.
            grid->addWidget(new PhotoTile(item.photo, int(item.photoNumber - 1), photoCaption(item, client),
                                          isSelected(m_selected, item.photo.id), tapFor(item.photo), box));
        }
        return box;
    }
    auto *list = new QVBoxLayout(box);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    for (qsizetype i = 0; i < items.size(); ++i) {
        const db::ClientPhotoItem &item = items.at(i);
        // The line goes above every row but the first, so three rows get two lines and none at the
        // edges.
        if (i > 0) {
            QWidget *line = colourBox(withAlpha(Colors::text, 0.1), box);
            line->setFixedHeight(1);
            list->addWidget(line);
        }
        list->addWidget(new PhotoListRow(item.photo, photoCaption(item, client), m_isSelecting,
                                         isSelected(m_selected, item.photo.id), tapFor(item.photo), box));
    }
    return box;
}

// Builds one of five views from the state: error, loading, empty, a session's plain block or a
// client's dated groups.
void PhotoGallery::rebuild() {
    // Must come first: it renews m_content, which is the parent of everything built below.
    QVBoxLayout *column = replaceContent(m_content, this, m_layout, true);
    // The order of the tests matters. An error counts only while no items have ever arrived, no
    // items without an error means still loading, and the list may be dereferenced only after
    // both.
    if (!m_error.isEmpty() && !m_items) {
        column->addWidget(buildCentred(
            placeholderText(QStringLiteral("Не удалось загрузить снимки: ") + m_error, 13, QStringLiteral("galleryError"),
                            m_content),
            m_content));
    } else if (!m_items) {
        column->addWidget(buildCentred(new Spinner(32, Colors::accent, 3), m_content));
    } else if (m_items->isEmpty()) {
        column->addWidget(buildEmptyState(m_content));
    } else if (!isClientGallery()) {
        column->addWidget(buildItems(*m_items, m_content));
    } else {
        // Each date group gets its own header and its own grid or list, so a group begins on a new
        // row even when the one before it is not full.
        for (const PhotoGroup &group : groupPhotosByDate(*m_items)) {
            column->addWidget(buildGroupHeader(group.key, int(group.items.size()), m_content));
            column->addWidget(buildItems(group.items, m_content));
        }
    }
    // Emitted last, when the new content is complete, so a listener can already find the new
    // widgets.
    emit rebuilt();
}

} // namespace tz::photos
