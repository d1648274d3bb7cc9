/*
 * Turns gallery data into what the widgets show: the table of view modes, Russian date texts,
 * captions, badges, date groups and the selection with its actions. Mode lookups by enum or by
 * name go through one static table, and the stored preference is read back through the same name
 * lookup. Date texts share one parser and fall back to their input when it fails, so unreadable
 * dates still display and still form groups. Selection and grouping work on lists the caller owns;
 * nothing here keeps gallery state between calls.
 */
#include "photos/ui/gallerymodel.h"

#include "core/preferences.h"
#include "database/practicedatabase.h"

#include <QLocale>

namespace tz::photos {

const QList<GalleryModeInfo> &galleryModes() {
    // The rows must stay in the order of the enum's values, because galleryModeInfo uses int(mode)
    // as the position: Small is 2 and finds the third row.
    static const QList<GalleryModeInfo> modes = {
        {GalleryViewMode::Large, QStringLiteral("large"), QStringLiteral("Крупно"), app::Icon::ViewLarge, 1, 1.4},
        {GalleryViewMode::Medium, QStringLiteral("medium"), QStringLiteral("Средне"), app::Icon::ViewMedium, 2, 0.85},
        {GalleryViewMode::Small, QStringLiteral("small"), QStringLiteral("Мелко"), app::Icon::ViewSmall, 3, 0.8},
        {GalleryViewMode::List, QStringLiteral("list"), QStringLiteral("Список"), app::Icon::ViewList, 0, 0},
    };
    return modes;
}

const GalleryModeInfo &galleryModeInfo(GalleryViewMode mode) { return galleryModes().at(int(mode)); }

QString galleryViewModeName(GalleryViewMode mode) { return galleryModeInfo(mode).name; }

QString galleryViewModeText(GalleryViewMode mode) {
    return QStringLiteral("GalleryViewMode.") + galleryViewModeName(mode);
}

GalleryViewMode galleryViewModeFromName(const QString &name) {
    for (const GalleryModeInfo &info : galleryModes()) {
        if (info.name == name)
            return info.mode;
    }
    return GalleryViewMode::Medium;
}

// None comes back only when the key is absent; a stored but unknown name yields Medium, so a
// caller can tell "never chosen" from "unrecognised".
std::optional<GalleryViewMode> loadGalleryViewMode() {
    const auto prefs = userPreferences();
    const QVariant stored = prefs->value(kGalleryViewModeKey);
    if (!stored.isValid())
        return std::nullopt;
    return galleryViewModeFromName(stored.toString());
}

// The name is written unchecked; an unknown one surfaces as Medium on the next load.
void saveGalleryViewMode(const QString &name) {
    const auto prefs = userPreferences();
    prefs->setValue(kGalleryViewModeKey, name);
}

namespace {
// A fixed locale keeps month names Russian whatever the system language is.
const QLocale &russian() {
    static const QLocale locale(QLocale::Russian, QLocale::Russia);
    return locale;
}
} // namespace

QString formatGroupDate(const QString &sessionDate) {
    const auto parsed = db::tryParseDateTime(sessionDate);
    if (!parsed)
        return sessionDate;
    return russian().toString(parsed->date(), QStringLiteral("d MMMM yyyy"));
}

QString formatPhotoTimestamp(const QString &createdAt) {
    const auto parsed = db::tryParseDateTime(createdAt);
    if (!parsed)
        return createdAt;
    return russian().toString(*parsed, QStringLiteral("HH:mm, d MMM yyyy"));
}

QString photoCaption(const db::ClientPhotoItem &item, bool clientGallery) {
    const QString photo = QStringLiteral("Снимок ") + QString::number(item.photoNumber);
    if (!clientGallery)
        return photo;
    return QStringLiteral("Сессия #") + QString::number(item.sessionNumber) + QStringLiteral(" > ") + photo;
}

QString tileBadgeText(int index, const QString &createdAt) {
    QString badge = QLatin1Char('#') + QString::number(index + 1);
    // The program always writes ISO local times; anything else shows the number alone.
    if (const auto parsed = db::tryParseDateTime(createdAt))
        badge += QStringLiteral(" • ") + parsed->time().toString(QStringLiteral("HH:mm"));
    return badge;
}

QList<PhotoGroup> groupPhotosByDate(const QList<db::ClientPhotoItem> &items, QHash<QString, QString> *keys) {
    QList<PhotoGroup> groups;
    QHash<QString, qsizetype> index;
    QString lastDate, lastKey; // the photographs of one session come one after another
    for (const db::ClientPhotoItem &item : items) {
        const QString &date = item.session.sessionDate;
        // Formatting is skipped while the date text repeats. The isEmpty test sends the first item
        // through even when its date is empty and so equals the initial lastDate.
        if (groups.isEmpty() || date != lastDate) {
            lastDate = date;
            if (!keys)
                lastKey = formatGroupDate(date);
            else if (const auto known = keys->constFind(date); known != keys->cend())
                lastKey = *known;
            else
                lastKey = *keys->insert(date, formatGroupDate(date));
        }
        const QString &key = lastKey;
        // Different texts can share a key: two times on 15 May 2024 both format to "15 мая 2024"
        // and join one group, even when other dates lie between them.
        auto at = index.constFind(key);
        if (at == index.cend()) {
            // The index stores positions, not pointers, since a later append may move the groups
            // in memory.
            at = index.insert(key, groups.size());
            groups.append(PhotoGroup{key, {}});
        }
        groups[*at].items.append(item);
    }
    return groups;
}

bool isSelected(const QList<db::ImageItem> &selection, qint64 photoId) {
    return std::any_of(selection.cbegin(), selection.cend(), [photoId](const db::ImageItem &p) { return p.id == photoId; });
}

// Selecting a removed photograph again puts it at the end of the order.
void toggleSelection(QList<db::ImageItem> &selection, const db::ImageItem &photo) {
    if (isSelected(selection, photo.id))
        selection.removeIf([&photo](const db::ImageItem &p) { return p.id == photo.id; });
    else
        selection.append(photo);
}

GalleryActions galleryActions(bool isSelecting, int selectedCount, bool clientGallery) {
    // In a client gallery, two selected photographs allow both actions, three only supervision.
    return GalleryActions{isSelecting && selectedCount == 2, isSelecting && selectedCount > 0 && clientGallery};
}

} // namespace tz::photos
