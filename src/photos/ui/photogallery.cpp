/*
 * Turns what a database watch delivers into a page of photo tiles or rows and keeps those widgets
 * in step with later deliveries. The constructor builds the tool row and opens one watch; data
 * then enters through showGroups and errors through showFailure, and both store their state before
 * calling refresh. refresh either lets updateSections reuse the tiles on the page or has rebuild
 * replace the content. A selection change raises m_selection, which fillSection compares with the
 * number kept in each section to find tiles drawn with an older selection.
 */
#include "photos/ui/photogallery.h"

#include "photos/ui/photocomparisonscreen.h"
#include "photos/ui/photolayouts.h"
#include "photos/ui/photoservices.h"
#include "photos/ui/phototile.h"
#include "photos/ui/photowidgets.h"

#include "app/ui/async.h"
#include "app/ui/card.h"
#include "app/ui/messagebar.h"
#include "app/ui/navigator.h"
#include "app/ui/widgets.h"

#include <QCoroFuture>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tz::photos {

using namespace tz::app;

namespace {

// The icon is kept as a property because its pixmap depends on the text colour, which is known
// only to stylePill. A button from here shows no icon until stylePill has run on it.
QPushButton *pillButton(const QString &text, Icon icon, QWidget *parent) {
    auto *b = new QPushButton(text, parent);
    b->setCursor(Qt::PointingHandCursor);
    b->setIconSize(QSize(18, 18));
    b->setProperty("pillIcon", int(icon));
    return b;
}

// Draws the icon again in the text colour from the pillIcon property, so a caller that wants
// another icon sets the property before calling this. A border colour with alpha 0, such as
// Qt::transparent, gives no border at all instead of an invisible one of 1px.
void stylePill(QPushButton *b, const QColor &fill, const QColor &textColor, const QColor &border, bool bold) {
    b->setIcon(makeIcon(Icon(b->property("pillIcon").toInt()), textColor));
    b->setFont(appFont(13, bold ? QFont::Bold : QFont::Normal));
    b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: %3; border-radius: 16px;"
                                    " padding: 7px 14px; }")
                         .arg(cssColor(fill), cssColor(textColor),
                              border.alpha() ? QStringLiteral("1px solid ") + cssColor(border) : QStringLiteral("none")));
}

QString groupCountText(int count) { return QStringLiteral("(") + QString::number(count) + QLatin1Char(')'); }

// Takes a widget off the page at once; it is deleted after the current event.
void discard(QWidget *w) {
    w->hide();
    // Once detached, the widget is no longer among its old parent's children, so a lookup there
    // does not meet it while it waits for deletion.
    w->setParent(nullptr);
    w->deleteLater();
}

} // namespace

// When both ids are given the session wins and the client id is dropped, so isClientGallery and
// openSupervision see no client in a session gallery.
PhotoGallery::PhotoGallery(PhotoViewServices services, std::optional<qint64> sessionId, std::optional<qint64> clientId,
                           QWidget *parent)
    : QWidget(parent), m_services(std::move(services)), m_sessionId(sessionId),
      m_clientId(sessionId ? std::nullopt : clientId) {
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
    // updateTools finds a chip by the number of its mode, so galleryModes has to list the modes in
    // the order of their enum values, starting at 0.
    for (const GalleryModeInfo &info : galleryModes()) {
        auto *chip = pillButton(info.label, info.icon, strip);
        const GalleryViewMode mode = info.mode;
        connect(chip, &QPushButton::clicked, this, [this, mode] { chooseViewMode(mode); });
        stripLayout->addWidget(chip);
        chip->setObjectName(QStringLiteral("modeChip_") + info.name);
        m_modeChips.append(chip);
    }
    stripLayout->addStretch(1);
    auto *stripScroll = new QScrollArea(this);
    stripScroll->setWidget(strip);
    stripScroll->setWidgetResizable(true);
    stripScroll->setFrameShape(QFrame::NoFrame);
    stripScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    stripScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The height comes from the strip's size hint, so it is taken after the loop has put the chips
    // in.
    stripScroll->setFixedHeight(strip->sizeHint().height() + 10);
    tools->addWidget(stripScroll, 1);

    m_compare = pillButton(QStringLiteral("Сравнить"), Icon::Compare, this);
    m_compare->setObjectName(QStringLiteral("compareButton"));
    stylePill(m_compare, Colors::blue, Colors::text, Qt::transparent, true);
    connect(m_compare, &QPushButton::clicked, this, &PhotoGallery::compareSelected);
    tools->addWidget(m_compare);
    m_supervision = pillButton(QStringLiteral("Супервизия"), Icon::Masks, this);
    m_supervision->setObjectName(QStringLiteral("supervisionButton"));
    stylePill(m_supervision, Colors::accent, QColor(18, 18, 18), Qt::transparent, true);
    connect(m_supervision, &QPushButton::clicked, this,
            [this] { startDetached(lcPhotos, openSupervision(), QStringLiteral("Gallery supervision: ")); });
    tools->addWidget(m_supervision);
    m_selectToggle = pillButton(QStringLiteral("Выбрать"), Icon::Checklist, this);
    m_selectToggle->setObjectName(QStringLiteral("selectButton"));
    connect(m_selectToggle, &QPushButton::clicked, this, &PhotoGallery::toggleSelecting);
    tools->addWidget(m_selectToggle);
    m_layout->addLayout(tools);

    // The stored mode is read before the first updateTools and rebuild, so the page starts in it;
    // with nothing stored the default of the member stays.
    if (const auto stored = loadGalleryViewMode())
        m_viewMode = *stored;
    updateTools();
    // Nothing has been delivered yet, so this shows the spinner. It also creates m_content before
    // the watch is opened.
    rebuild();
    const auto onFailed = [this](const QString &text) { showFailure(text); };
    if (m_sessionId) {
        // A session's photographs form a single group with an empty key. The key is the same at
        // each delivery, so updateSections finds the same section again and keeps its tiles.
        m_hookup = keepWatching<QList<db::ClientPhotoItem>>(
            m_services, this,
            [photos = m_services.photos, id = *m_sessionId](QObject *parent) {
                auto repo = sessionRepository(photos);
                return repo.watchSessionPhotos(id, parent);
            },
            [this](QList<db::ClientPhotoItem> items) { showGroups({PhotoGroup{QString(), std::move(items)}}); },
            onFailed);
    } else {
        // Grouped on the database's thread.
        m_hookup = keepWatching<QList<PhotoGroup>>(
            m_services, this,
            [photos = m_services.photos, id = m_clientId.value_or(0)](QObject *parent) {
                auto repo = sessionRepository(photos);
                // The grouping lambda shares ownership of this hash, so whatever groupPhotosByDate
                // leaves in it is still there when the next delivery is grouped.
                auto keys = std::make_shared<QHash<QString, QString>>();
                return repo.watchClientPhotosAs<QList<PhotoGroup>>(
                    id, [keys](const QList<db::ClientPhotoItem> &items) { return groupPhotosByDate(items, keys.get()); },
                    parent);
            },
            [this](QList<PhotoGroup> groups) { showGroups(std::move(groups)); }, onFailed);
    }
}

PhotoGallery *PhotoGallery::forSession(PhotoViewServices services, qint64 sessionId, QWidget *parent) {
    return new PhotoGallery(std::move(services), sessionId, std::nullopt, parent);
}

PhotoGallery *PhotoGallery::forClient(PhotoViewServices services, qint64 clientId, QWidget *parent) {
    return new PhotoGallery(std::move(services), std::nullopt, clientId, parent);
}

// The count is taken before the groups are moved from. A delivery without photographs, such as a
// session's one empty group, is stored as no groups and a count of 0, which rebuild tells apart
// from no count at all: the empty state and not the spinner. A delivery also ends an earlier
// error.
void PhotoGallery::showGroups(QList<PhotoGroup> groups) {
    qsizetype count = 0;
    for (const PhotoGroup &group : std::as_const(groups))
        count += group.items.size();
    m_groups = count == 0 ? QList<PhotoGroup>() : std::move(groups);
    m_itemCount = count;
    m_error.clear();
    refresh();
}

// Joins the groups in page order. After a delivery without photographs the result is an empty
// list, not nullopt.
std::optional<QList<db::ClientPhotoItem>> PhotoGallery::items() const {
    if (!m_itemCount)
        return std::nullopt;
    QList<db::ClientPhotoItem> items;
    items.reserve(*m_itemCount);
    for (const PhotoGroup &group : m_groups)
        items.append(group.items);
    return items;
}

// m_itemCount is left as it is, so photographs already delivered stay on the page; rebuild shows
// the error text only while there has been no delivery.
void PhotoGallery::showFailure(const QString &text) {
    m_error = text;
    refresh();
}

// The mode decides both the class of the tiles and the layout of the boxes, so the content is
// built anew. m_viewMode is set first because updateTools and rebuild read it.
void PhotoGallery::chooseViewMode(GalleryViewMode mode) {
    if (mode == m_viewMode)
        return;
    m_viewMode = mode;
    updateTools();
    rebuild();
    saveGalleryViewMode(galleryViewModeName(mode));
}

void PhotoGallery::toggleSelecting() {
    m_isSelecting = !m_isSelecting;
    // The number is raised on entering the mode too, although the selection is still empty: the
    // tiles need other tap handlers, and fillSection would otherwise skip them as unchanged.
    ++m_selection;
    if (!m_isSelecting)
        m_selected.clear();
    updateTools();
    refresh();
}

void PhotoGallery::toggleSelection(const db::ImageItem &photo) {
    // The namespace is spelled out because the member function of the same name hides the free
    // one.
    photos::toggleSelection(m_selected, photo);
    ++m_selection;
    updateTools();
    refresh();
}

// Opens the first two photographs in the order m_selected holds them; with three selected, the one
// at index 2 plays no part.
void PhotoGallery::compareSelected() {
    if (m_selected.size() < 2)
        return;
    startDetached(lcPhotos,
                  pushPage(this, new PhotoComparisonScreen(m_services, m_selected.at(0).id, m_selected.at(1).id)),
                  QStringLiteral("Photo comparison: "));
}

QCoro::Task<> PhotoGallery::openSupervision() {
    ScreenGuard guard(this);
    if (!m_clientId)
        co_return;
    // The ids are copied before the wait, so the export gets the selection as it was at the click
    // even if it changes while the client is read.
    QSet<qint64> ids;
    for (const db::ImageItem &photo : m_selected)
        ids.insert(photo.id);
    QFuture<std::optional<db::Client>> read = m_services.clients->getClient(*m_clientId);
    const std::optional<db::Client> client = co_await read;
    // The gallery may be gone after the wait, so the guard is checked before any member is used
    // again. A client that was not found ends the action silently.
    if (!client || !guard)
        co_return;
    if (const auto &open = m_services.hooks->openSupervision)
        open(this, *client, ids);
    else
        showMessageBar(this, QStringLiteral("Экспорт для супервизии пока недоступен"));
}

void PhotoGallery::updateTools() {
    for (const GalleryModeInfo &info : galleryModes()) {
        QPushButton *chip = m_modeChips.at(int(info.mode));
        const bool selected = info.mode == m_viewMode;
        if (selected)
            stylePill(chip, Colors::accent, QColor(18, 18, 18), Qt::transparent, true);
        else
            stylePill(chip, Qt::transparent, withAlpha(Colors::text, 0.7), withAlpha(Colors::text, 0.24), false);
    }
    const GalleryActions actions = galleryActions(m_isSelecting, int(m_selected.size()), isClientGallery());
    m_compare->setVisible(actions.compare);
    m_supervision->setVisible(actions.supervision);
    if (m_isSelecting) {
        m_selectToggle->setText(QStringLiteral("Отмена"));
        // The property is changed before stylePill, which takes the icon from it; the other way
        // round the button would keep the icon of the previous state.
        m_selectToggle->setProperty("pillIcon", int(Icon::Close));
        stylePill(m_selectToggle, Colors::red, Colors::text, Qt::transparent, false);
    } else {
        m_selectToggle->setText(QStringLiteral("Выбрать"));
        m_selectToggle->setProperty("pillIcon", int(Icon::Checklist));
        stylePill(m_selectToggle, withAlpha(Colors::blue, 0.12), Colors::blue, Qt::transparent, false);
    }
}

// The layout makes the inner widget a child of the box, so it may come without a parent, as the
// spinner from rebuild does.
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
    auto *title =
        makeLabel(QStringLiteral("Снимки еще не добавлены"), TextStyle::bodyMedium, withAlpha(Colors::text, 0.7), box);
    title->setAlignment(Qt::AlignCenter);
    l->addWidget(title);
    auto *sub = makeLabel(QStringLiteral("Все фотографии из сессий этого клиента будут отображаться здесь"),
                          TextStyle::footnote, withAlpha(Colors::text, 0.38), box);
    sub->setAlignment(Qt::AlignCenter);
    sub->setWordWrap(true);
    l->addWidget(sub);
    return box;
}

// countLabel must not be null, as it is written unconditionally. The label belongs to the returned
// row; the pointer lets updateSections change the number without building the header again.
QWidget *PhotoGallery::buildGroupHeader(const QString &key, int count, QWidget *parent, QLabel **countLabel) {
    auto *row = new QWidget(parent);
    auto *l = new QHBoxLayout(row);
    l->setContentsMargins(0, 16, 0, 16);
    l->setSpacing(0);
    auto *bar = new Card(row, Colors::accent, 2);
    bar->setFixedSize(24, 4);
    l->addWidget(bar, 0, Qt::AlignVCenter);
    l->addSpacing(12);
    auto *title = makeLabel(key, TextStyle::title, Colors::text, row);
    QFont f = title->font();
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    title->setFont(f);
    title->setObjectName(QStringLiteral("groupTitle"));
    l->addWidget(title);
    l->addSpacing(8);
    auto *n = makeLabel(groupCountText(count), TextStyle::note, withAlpha(Colors::text, 0.38), row);
    n->setObjectName(QStringLiteral("groupCount"));
    *countLabel = n;
    l->addWidget(n);
    l->addStretch(1);
    return row;
}

// A mode with columns gets grid tiles, one with 0 columns gets list rows. The tap handler needs
// the pointer of the finished tile, so an empty one is passed at construction and the real one set
// afterwards. The grid tile takes an index from 0: photo number 5 is passed as 4.
QWidget *PhotoGallery::makeTile(const db::ClientPhotoItem &item, QWidget *parent) {
    const QString caption = photoCaption(item, isClientGallery());
    const bool selected = isSelected(m_selected, item.photo.id);
    if (galleryModeInfo(m_viewMode).columns > 0) {
        auto *tile = new PhotoTile(m_services, item.photo, int(item.photoNumber - 1), caption, selected, {}, parent);
        tile->setOnTap(tapFor(tile, m_isSelecting));
        return tile;
    }
    auto *row = new PhotoListRow(m_services, item.photo, caption, m_isSelecting, selected, {}, parent);
    row->setOnTap(tapFor(row, m_isSelecting));
    return row;
}

void PhotoGallery::updateTile(QWidget *tile, const db::ClientPhotoItem &item) {
    const QString caption = photoCaption(item, isClientGallery());
    const bool selected = isSelected(m_selected, item.photo.id);
    if (auto *t = qobject_cast<PhotoTile *>(tile)) {
        t->setItem(item.photo, int(item.photoNumber - 1), caption, selected);
        // The handler is set again because the selection mode may have changed since the tile was
        // last updated.
        t->setOnTap(tapFor(t, m_isSelecting));
    } else if (auto *r = qobject_cast<PhotoListRow *>(tile)) {
        r->setItem(item.photo, caption, m_isSelecting, selected);
        r->setOnTap(tapFor(r, m_isSelecting));
    }
}

// The handler asks the tile for its photograph at the moment of the tap, so it selects what the
// tile holds then and not what it held when the handler was made.
template <class Tile>
std::function<void()> PhotoGallery::tapFor(Tile *tile, bool selecting) {
    if (!selecting)
        return {}; // the tile opens the detail page
    return [this, tile] { toggleSelection(tile->photo()); };
}

// The layout has to be on the box before fillSection, which fetches it from there. The new section
// has no ids, so fillSection makes a tile for each photograph. In a session gallery header and
// count stay null, and users of the section check for that.
PhotoGallery::Section PhotoGallery::buildSection(const PhotoGroup &group, QWidget *parent) {
    Section section;
    section.key = group.key;
    if (isClientGallery())
        section.header = buildGroupHeader(group.key, int(group.items.size()), parent, &section.count);
    section.box = new QWidget(parent);
    const GalleryModeInfo &mode = galleryModeInfo(m_viewMode);
    if (mode.columns > 0) {
        new AspectGridLayout(mode.columns, mode.ratio, 12, section.box);
    } else {
        auto *list = new QVBoxLayout(section.box);
        list->setContentsMargins(0, 0, 0, 0);
        list->setSpacing(0);
    }
    fillSection(section, group.items);
    return section;
}

// Brings a section's tiles to the given items. With the same ids in the same order the tiles stay
// in place and at most their contents change; otherwise the layout is emptied and filled again,
// reusing tiles by photograph id.
void PhotoGallery::fillSection(Section &section, const QList<db::ClientPhotoItem> &items) {
    QList<qint64> ids;
    ids.reserve(items.size());
    for (const db::ClientPhotoItem &item : items)
        ids << item.photo.id;
    if (ids == section.ids) {
        // Tiles of the same selection state whose photograph is as it was are left alone: a tag
        // edit changes one tile of a long gallery.
        const bool sameSelection = section.selection == m_selection;
        // With 200 photographs and one edited, one tile is updated; after a change of the
        // selection all 200 are, since the section's number no longer equals m_selection.
        for (qsizetype i = 0; i < items.size(); ++i)
            if (!sameSelection || !(items.at(i) == section.items.at(i)))
                updateTile(section.tiles.at(i), items.at(i));
        section.items = items;
        section.selection = m_selection;
        return;
    }
    // Photographs came or went: the same tiles in the new order, new ones for new photographs.
    QHash<qint64, QWidget *> old;
    for (qsizetype i = 0; i < section.ids.size(); ++i)
        old.insert(section.ids.at(i), section.tiles.at(i));
    const bool reused = !old.isEmpty();
    QLayout *layout = section.box->layout();
    // Deleting a layout item does not delete its widget: the tiles remain children of the box and
    // are reached through the map.
    while (QLayoutItem *li = layout->takeAt(0))
        delete li;
    const bool list = galleryModeInfo(m_viewMode).columns == 0;
    QList<QWidget *> order;
    section.tiles.clear();
    for (qsizetype i = 0; i < items.size(); ++i) {
        const db::ClientPhotoItem &item = items.at(i);
        // Separators stand between rows, so three photographs give row, line, row, line, row. They
        // go into the order but not into tiles, whose indexes must match those of ids and items.
        if (list && i > 0) {
            QWidget *line = colourBox(withAlpha(Colors::text, 0.1), section.box);
            line->setFixedHeight(1);
            layout->addWidget(line);
            order << line;
        }
        // Taking the tile out of the map means it is used once; an id that came up a second time
        // would get a tile of its own.
        QWidget *tile = old.take(item.photo.id);
        if (tile)
            updateTile(tile, item);
        else
            tile = makeTile(item, section.box);
        layout->addWidget(tile);
        section.tiles << tile;
        order << tile;
    }
    section.ids = ids;
    section.items = items;
    section.selection = m_selection;
    // In a section that had no tiles before, nothing is left over and the children were created in
    // the order shown.
    if (!reused)
        return;
    const QSet<QWidget *> kept(order.cbegin(), order.cend());
    // What is not in the new order goes: when a list of A, B, C becomes A, C, that is the row of B
    // and both old lines, as a new line was made. Only direct children are looked at, because the
    // widgets inside a tile are not in the order and would be thrown out.
    for (QWidget *w : section.box->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (!kept.contains(w))
            discard(w);
    // The children in the order shown, as a fresh build has them (tab order, lookups).
    for (QWidget *w : std::as_const(order))
        w->raise();
}

// Matches the new groups to the sections on the page by key, so a group that stays keeps its
// widgets even when its position changes. The column is laid out again only if a section was
// added, removed or moved.
void PhotoGallery::updateSections() {
    QHash<QString, qsizetype> oldAt;
    for (qsizetype i = 0; i < m_sections.size(); ++i)
        oldAt.insert(m_sections.at(i).key, i);
    QList<bool> used(m_sections.size(), false);
    QList<Section> next;
    next.reserve(m_groups.size());
    bool moved = m_groups.size() != m_sections.size();
    for (qsizetype i = 0; i < m_groups.size(); ++i) {
        const PhotoGroup &group = m_groups.at(i);
        const auto at = oldAt.constFind(group.key);
        // A section can be claimed once; a further group with the same key gets a section of its
        // own.
        if (at == oldAt.cend() || used.at(*at)) {
            next << buildSection(group, m_content);
            moved = true;
            continue;
        }
        used[*at] = true;
        // Going from groups A, B to B, C leaves the number of groups the same, but B is found at 1
        // and wanted at 0, so the column has to be laid out again.
        moved = moved || *at != i;
        // The copy carries pointers to the same widgets, so the section goes over to the new list
        // without building anything.
        Section section = m_sections.at(*at);
        if (section.count && section.items.size() != group.items.size())
            section.count->setText(groupCountText(int(group.items.size())));
        fillSection(section, group.items);
        next << section;
    }
    // The flags refer to positions in the old list, so the unclaimed sections are discarded before
    // m_sections is replaced.
    for (qsizetype i = 0; i < m_sections.size(); ++i) {
        if (used.at(i))
            continue;
        if (m_sections.at(i).header)
            discard(m_sections.at(i).header);
        discard(m_sections.at(i).box);
    }
    m_sections = std::move(next);
    if (!moved)
        return;
    QLayout *column = m_content->layout();
    while (QLayoutItem *li = column->takeAt(0))
        delete li;
    for (const Section &section : std::as_const(m_sections)) {
        for (QWidget *w : {section.header, section.box}) {
            if (!w)
                continue;
            column->addWidget(w);
            w->raise();
        }
    }
}

// The first delivery, a change from five photographs to none and the return from none all fail
// this test and go through rebuild, since there are no tiles to keep or none wanted.
void PhotoGallery::refresh() {
    // Only a page of photographs in the same view mode is updated in place.
    if (m_showsPhotos && m_itemCount.value_or(0) > 0 && m_builtMode == m_viewMode) {
        updateSections();
        emit rebuilt();
        return;
    }
    rebuild();
}

void PhotoGallery::rebuild() {
    QVBoxLayout *column = replaceContent(m_content, this, m_layout, true);
    // The sections point to widgets of the content just replaced, so they are forgotten before
    // anything new is built.
    m_sections.clear();
    m_showsPhotos = false;
    // The order of the tests matters: an error counts only without a delivery, then a missing
    // count means still loading, and only after that may the count be read.
    if (!m_error.isEmpty() && !m_itemCount) {
        column->addWidget(buildCentred(
            placeholderText(QStringLiteral("Не удалось загрузить снимки: ") + m_error, 13, QStringLiteral("galleryError"),
                            m_content),
            m_content));
    } else if (!m_itemCount) {
        column->addWidget(buildCentred(new Spinner(32, Colors::accent, 3), m_content));
    } else if (*m_itemCount == 0) {
        column->addWidget(buildEmptyState(m_content));
    } else {
        for (const PhotoGroup &group : std::as_const(m_groups)) {
            const Section section = buildSection(group, m_content);
            if (section.header)
                column->addWidget(section.header);
            column->addWidget(section.box);
            m_sections << section;
        }
        m_showsPhotos = true;
        // The mode is recorded with the tiles so that refresh can tell whether they still fit the
        // chosen view mode.
        m_builtMode = m_viewMode;
    }
    emit rebuilt();
}

} // namespace tz::photos
