/*
 * Builds the settings page: rounded tiles that paint themselves, grouped under captions in a
 * scrolling column. A click on a tile runs the action it was built with, which opens a profile
 * section, calls a hook, opens the help or locks the application. The actions read the page's own
 * copy of the services when clicked, not when the page is built. The sync tile is also kept in a
 * member, because its badge is recomputed once at construction and again whenever the sync
 * subscription reports a change.
 */
#include "shell/ui/settingspage.h"

#include "app/serviceregistry.h"
#include "shell/ui/helpscreen.h"
#include "app/ui/messagebar.h"
#include "app/ui/shellhooks.h"
#include "shell/ui/profiledialog.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"

#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tz::shell {

using namespace app;

// --- tiles ---

namespace {
constexpr int kTileHeight = 76;
// With a tile 76 high the box sits (76 - 44) / 2 = 16 from the top and bottom, the same as its
// fixed inset from the left edge in paintEvent.
constexpr int kIconBox = 44;
} // namespace

// The base button's text is set too, but paintEvent draws only m_title, so the two have to stay
// equal. The fixed vertical policy holds the tile at its hinted height while it stretches in
// width.
SettingsTile::SettingsTile(Icon icon, const QString &title, const QString &subtitle, std::optional<QString> badge,
                           bool destructive, QWidget *parent)
    : QAbstractButton(parent), m_icon(icon), m_title(title), m_subtitle(subtitle), m_badge(std::move(badge)),
      m_destructive(destructive) {
    setText(title);
    setAccessibleName(title);
    setAccessibleDescription(subtitle);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// An unchanged badge causes no repaint. A new one needs only update(), not a new layout, because
// the size hints don't depend on the badge.
void SettingsTile::setBadge(std::optional<QString> badge) {
    if (badge == m_badge)
        return;
    m_badge = std::move(badge);
    update();
}

QSize SettingsTile::sizeHint() const { return {360, kTileHeight}; }
QSize SettingsTile::minimumSizeHint() const { return {200, kTileHeight}; }

void SettingsTile::enterEvent(QEnterEvent *e) {
    m_hover = true;
    update();
    QAbstractButton::enterEvent(e);
}

void SettingsTile::leaveEvent(QEvent *e) {
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(e);
}

// Draws the whole tile without the style's help, so the hover, pressed and focus looks exist only
// as far as they are drawn here.
void SettingsTile::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor tone = m_destructive ? Colors::red : Colors::accent;

    // The card, lighter while hovered or pressed, with its thin light border.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The half-pixel inset of the card keeps the one-pixel outline, which is centred on the path,
    // inside the widget instead of being cut off at its edge.
    QPainterPath cardPath;
    cardPath.addRoundedRect(card, 20, 20);
    QColor fill = Colors::card;
    // Pressed is tested first because a pressed tile is normally hovered as well.
    if (isDown())
        fill = fill.lighter(135);
    else if (m_hover)
        fill = fill.lighter(115);
    p.fillPath(cardPath, fill);
    // The focus mark is this outline in the tile's tone; without it keyboard users could not see
    // which tile is selected.
    p.setPen(QPen(hasFocus() ? withAlpha(tone, 0.6) : withAlpha(Colors::text, 0.08), 1));
    p.drawPath(cardPath);

    // The icon box.
    const QRectF box(16, (height() - kIconBox) / 2.0, kIconBox, kIconBox);
    QPainterPath boxPath;
    boxPath.addRoundedRect(box, 12, 12);
    p.fillPath(boxPath, withAlpha(tone, 0.1));
    p.drawPixmap(QPointF(box.center().x() - 11, box.center().y() - 11),
                 iconPixmap(m_icon, tone, 22, devicePixelRatioF()));

    // Title (and badge) over the subtitle, then the chevron.
    const qreal textLeft = box.right() + 16;
    // At the hinted width of 360 the text starts at 16 + 44 + 16 = 76 and the chevron at 360 - 36
    // = 324, which leaves 324 - 8 - 76 = 240 for the text. The floor of 20 keeps the width
    // positive in a very narrow tile.
    const qreal chevronLeft = width() - 16 - 20;
    const qreal textWidth = qMax<qreal>(20, chevronLeft - 8 - textLeft);
    const QFont titleFont = appFont(15, QFont::Bold);
    const QFont subtitleFont = appFont(12);
    const QFontMetricsF tm(titleFont);
    const QFontMetricsF sm(subtitleFont);
    const qreal blockHeight = tm.height() + 4 + sm.height();
    const qreal top = (height() - blockHeight) / 2;

    QFont badgeFont = appFont(9, QFont::Bold);
    const QFontMetricsF bm(badgeFont);
    // The badge gets 6 pixels of padding on each side, and its width plus a gap of 8 is taken from
    // the title before the title is elided. A badge text 50 wide makes a badge of 62, so a text
    // width of 240 leaves the title 170.
    const qreal badgeWidth = m_badge ? bm.horizontalAdvance(*m_badge) + 12 : 0;
    const qreal titleRoom = qMax<qreal>(10, textWidth - (m_badge ? badgeWidth + 8 : 0));
    const QString title = tm.elidedText(m_title, Qt::ElideRight, titleRoom);
    p.setFont(titleFont);
    p.setPen(m_destructive ? Colors::red : Colors::text);
    p.drawText(QRectF(textLeft, top, titleRoom, tm.height()), Qt::AlignLeft | Qt::AlignVCenter, title);

    if (m_badge) {
        // Measured from the elided title, so the badge follows a short title directly and a long
        // one can't run under it.
        const qreal badgeLeft = textLeft + tm.horizontalAdvance(title) + 8;
        const QRectF badge(badgeLeft, top + (tm.height() - bm.height() - 4) / 2, badgeWidth, bm.height() + 4);
        QPainterPath capsule;
        capsule.addRoundedRect(badge, badge.height() / 2, badge.height() / 2);
        p.fillPath(capsule, withAlpha(Colors::green, 0.15));
        p.setFont(badgeFont);
        p.setPen(Colors::green);
        p.drawText(badge, Qt::AlignCenter, *m_badge);
    }

    p.setFont(subtitleFont);
    p.setPen(withAlpha(Colors::text, 0.5));
    p.drawText(QRectF(textLeft, top + tm.height() + 4, textWidth, sm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               sm.elidedText(m_subtitle, Qt::ElideRight, textWidth));

    p.drawPixmap(QPointF(chevronLeft, height() / 2.0 - 10),
                 iconPixmap(Icon::ChevronRight, withAlpha(Colors::text, 0.3), 20, devicePixelRatioF()));
}

// The subtitle comes before the title here, the reverse of the SettingsTile constructor; both are
// strings, so a swap would compile. The tile has no parent until buildSettingsSection adopts it.
SettingsTile *buildSettingsTile(Icon icon, std::function<void()> action, const QString &subtitle, const QString &title,
                                std::optional<QString> badge, bool destructive) {
    auto *tile = new SettingsTile(icon, title, subtitle, std::move(badge), destructive);
    // The action is moved into the connection and lives as long as the tile. An empty action makes
    // the click do nothing.
    QObject::connect(tile, &QAbstractButton::clicked, tile, [action = std::move(action)] {
        if (action)
            action();
    });
    return tile;
}

// Takes ownership of the tiles by making them children of the section. The section itself is
// returned without a parent, so the caller has to place it in a layout.
QWidget *buildSettingsSection(const QList<SettingsTile *> &tiles, const QString &caption) {
    auto *section = new QWidget;
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto *label = makeLabel(caption.toUpper(), TextStyle::footnoteStrong, withAlpha(Colors::text, 0.38), section);
    QFont f = label->font();
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    label->setFont(f);
    label->setContentsMargins(4, 0, 0, 0);
    layout->addWidget(label);
    for (SettingsTile *tile : tiles) {
        tile->setParent(section);
        layout->addWidget(tile);
    }
    return section;
}

// --- the page ---

namespace {

// Runs the hook, or says that the part is not there.
void openOrSayMissing(const std::function<void(QWidget *)> &hook, QWidget *from) {
    if (hook)
        hook(from);
    else
        showMessageBar(from, notAvailableText(), BarColors::info, 3000);
}

} // namespace

SettingsPage::SettingsPage(SettingsServices services, QWidget *parent)
    : QWidget(parent), m_services(std::move(services)) {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 0);
    outer->setSpacing(16);
    auto *caption = makeLabel(QStringLiteral("НАСТРОЙКИ"), 13, QFont::DemiBold, Colors::accent, this);
    QFont f = caption->font();
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    caption->setFont(f);
    outer->addWidget(caption);

    // Every tile goes through this helper so that it lands in m_tiles, which tiles() and the
    // lookup by title read.
    auto tile = [this](Icon icon, const QString &title, const QString &subtitle, std::function<void()> action,
                       bool destructive = false) {
        SettingsTile *t = buildSettingsTile(icon, std::move(action), subtitle, title, std::nullopt, destructive);
        m_tiles.append(t);
        return t;
    };

    auto *list = new QWidget;
    auto *listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 0, 0, kFloatingButtonClearance);
    listLayout->setSpacing(24);

    listLayout->addWidget(buildSettingsSection(
        {
            tile(Icon::Person, QStringLiteral("Личные данные"), QStringLiteral("Имя, специализация, контакты"),
                 [this] { openProfile(kSectionPersonal); }),
            tile(Icon::Bell, QStringLiteral("Уведомления"), QStringLiteral("Настройка времени напоминаний"),
                 [this] { openProfile(kSectionNotifications); }),
            tile(Icon::Sparkles, QStringLiteral("Искусственный интеллект"),
                 QStringLiteral("Настройка Gemini API и авто-тегирования"), [this] { openProfile(kSectionAi); }),
            tile(Icon::Archive, QStringLiteral("Корзина (Архив)"), QStringLiteral("Восстановление удаленных клиентов"),
                 [this] { openOrSayMissing(m_services.hooks->openArchive, this); }),
        },
        QStringLiteral("Профиль и данные")));

    // These two are built ahead of their section: the sync tile has to be stored in a member, and
    // building the working hours tile first keeps m_tiles in the order shown on screen.
    SettingsTile *workingHours =
        tile(Icon::Calendar, QStringLiteral("Режим работы"), QStringLiteral("Рабочие часы, перерывы, выходные"),
             [this] { openOrSayMissing(m_services.hooks->openWorkingHours, this); });
    m_syncTile =
        tile(Icon::CloudSync, QStringLiteral("Синхронизация"), QStringLiteral("Автоматический обмен данными с облаком"),
             [this] { openOrSayMissing(m_services.hooks->openCloudSync, this); });
    listLayout->addWidget(buildSettingsSection(
        {
            workingHours,
            m_syncTile,
            tile(Icon::History, QStringLiteral("Машина времени"), QStringLiteral("Откат к прошлым версиям базы данных"),
                 [this] { openOrSayMissing(m_services.hooks->openBackups, this); }),
        },
        QStringLiteral("Работа и график")));

    listLayout->addWidget(buildSettingsSection(
        {
            tile(Icon::Book, QStringLiteral("Вики терапевта"), QStringLiteral("Полное руководство по работе с программой"),
                 [this] { openHelpScreen(this, kHelpIndexAsset); }),
        },
        QStringLiteral("Помощь и поддержка")));

    listLayout->addWidget(buildSettingsSection(
        {
            tile(Icon::Shield, QStringLiteral("PIN-код"), QStringLiteral("Изменение кода доступа к приложению"),
                 [this] { openProfile(kSectionSecurity); }),
            tile(Icon::Logout, QStringLiteral("Выйти из системы"), QStringLiteral("Завершить текущий сеанс"),
                 [this] {
                     if (m_services.lock)
                         m_services.lock();
                 },
                 true),
        },
        QStringLiteral("Безопасность")));
    listLayout->addStretch(1);

    auto *scroll = new QScrollArea(this);
    // The scroll area takes ownership of the list. Being resizable, the list follows the
    // viewport's width, so the tiles stretch with the page.
    scroll->setWidget(list);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll, 1);

    // This comes after the tiles are built because updateSyncBadge dereferences m_syncTile. The
    // direct call below sets the first state, which a subscription to changes alone need not
    // deliver.
    if (m_services.subscribeSync)
        m_services.subscribeSync(this, [this] { updateSyncBadge(); });
    updateSyncBadge();
}

// The match is exact and case-sensitive. The first tile with the title wins, and an unknown title
// gives null, so callers must check.
SettingsTile *SettingsPage::tile(const QString &title) const {
    for (SettingsTile *t : m_tiles)
        if (t->title() == title)
            return t;
    return nullptr;
}

void SettingsPage::updateSyncBadge() {
    // A missing syncEnabled function counts as switched off, which removes the badge.
    const bool on = m_services.syncEnabled && m_services.syncEnabled();
    m_syncTile->setBadge(on ? std::optional<QString>(kSyncActiveBadge) : std::nullopt);
}

void SettingsPage::openProfile(const QString &section) {
    // Without a profile source the click is ignored silently, unlike a missing hook, which shows a
    // message. The repository is fetched anew on each click and not kept by the page.
    if (!m_services.profiles)
        return;
    openProfileSettings(this, section, *m_services.profiles.get(), m_services.profileDialog);
}

} // namespace tz::shell
