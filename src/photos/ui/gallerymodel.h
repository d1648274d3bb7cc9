#pragma once

// What the photo gallery shows, apart from the widgets: view modes, groups, captions, badges,
// the selection and the actions it offers.

#include "app/ui/icons.h"
#include "database/resultrecords.h"

#include <QHash>
#include <QList>
#include <QString>
#include <optional>

namespace tz::photos {

enum class GalleryViewMode { Large, Medium, Small, List };

struct GalleryModeInfo {
    GalleryViewMode mode;
    QString name;  // the stored form
    QString label; // the chip's label
    app::Icon icon;
    int columns;  // 0: the list
    double ratio; // tile width : height
};

// The four modes in their order.
const QList<GalleryModeInfo> &galleryModes();
const GalleryModeInfo &galleryModeInfo(GalleryViewMode mode);
QString galleryViewModeName(GalleryViewMode mode);
// "GalleryViewMode." and the name, for display and log lines; never stored.
QString galleryViewModeText(GalleryViewMode mode);
// The mode of that name; any other text gives medium.
GalleryViewMode galleryViewModeFromName(const QString &name);

// The preference "gallery_view_mode": none when nothing is stored.
inline const QString kGalleryViewModeKey = QStringLiteral("gallery_view_mode");
std::optional<GalleryViewMode> loadGalleryViewMode();
void saveGalleryViewMode(const QString &name);

// "15 мая 2024" for a readable date, otherwise the text itself.
QString formatGroupDate(const QString &sessionDate);
// "14:30, 5 июн. 2024" for a readable timestamp, otherwise the text itself.
QString formatPhotoTimestamp(const QString &createdAt);
// "Снимок 2" in a session gallery, "Сессия #3 > Снимок 2" in a client gallery.
QString photoCaption(const db::ClientPhotoItem &item, bool clientGallery);
// "#3 • 09:05": the photograph's number (index + 1) and the time it was taken.
QString tileBadgeText(int index, const QString &createdAt);

struct PhotoGroup {
    QString key;
    QList<db::ClientPhotoItem> items;
};
// Groups by the formatted session date, in the order of each group's first item. A caller that
// groups the same photographs again after every change keeps the formatted dates in keys.
QList<PhotoGroup> groupPhotosByDate(const QList<db::ClientPhotoItem> &items, QHash<QString, QString> *keys = nullptr);

// The selection: rows compared by id, in the order they were selected.
bool isSelected(const QList<db::ImageItem> &selection, qint64 photoId);
void toggleSelection(QList<db::ImageItem> &selection, const db::ImageItem &photo);

struct GalleryActions {
    bool compare = false;     // exactly two selected
    bool supervision = false; // a client gallery with a selection
    bool operator==(const GalleryActions &) const = default;
};
GalleryActions galleryActions(bool isSelecting, int selectedCount, bool clientGallery);

} // namespace tz::photos
