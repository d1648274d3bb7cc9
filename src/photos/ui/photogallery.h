#pragma once

#include "photos/ui/gallerymodel.h"
#include "photos/ui/photoservices.h"

#include <QCoroTask>
#include <functional>
#include <QWidget>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tz::db {
class WatchHookup;
}

namespace tz::photos {

// The photographs of one session, or of one client across its sessions grouped by session
// date, in one of four layouts, with a selection for comparing two of them or handing them to
// the supervision export. Embedded in a scrolling page: it lays itself out at its full height.
class PhotoGallery : public QWidget {
    Q_OBJECT
public:
    // A session gallery when sessionId is given, otherwise a client gallery.
    PhotoGallery(PhotoViewServices services, std::optional<qint64> sessionId, std::optional<qint64> clientId,
                 QWidget *parent = nullptr);
    static PhotoGallery *forSession(PhotoViewServices services, qint64 sessionId, QWidget *parent = nullptr);
    static PhotoGallery *forClient(PhotoViewServices services, qint64 clientId, QWidget *parent = nullptr);

    bool isClientGallery() const { return !m_sessionId && m_clientId; }
    GalleryViewMode viewMode() const { return m_viewMode; }
    bool isSelecting() const { return m_isSelecting; }
    const QList<db::ImageItem> &selectedPhotos() const { return m_selected; }
    // The items of the last delivery; none before the first.
    // The delivered photographs in the order shown; none before the first delivery.
    std::optional<QList<db::ClientPhotoItem>> items() const;

    void chooseViewMode(GalleryViewMode mode);
    void toggleSelecting();
    void toggleSelection(const db::ImageItem &photo);
    void compareSelected();
    QCoro::Task<> openSupervision();

    // Parts the tests reach.
    QWidget *content() const { return m_content; }

signals:
    // After every change of the content: a rebuild, or an update of the tiles that changed.
    void rebuilt();

private:
    // One group on the page: its header (none in a session gallery) and its tiles or rows, in
    // order, with the separator lines of the list between them.
    struct Section {
        QString key;
        QWidget *header = nullptr;
        QLabel *count = nullptr;
        QWidget *box = nullptr;
        QList<qint64> ids;
        QList<QWidget *> tiles;
        QList<db::ClientPhotoItem> items; // what the tiles show
        quint64 selection = 0;            // the selection state they show it with
    };

    void showGroups(QList<PhotoGroup> groups);
    void showFailure(const QString &text);
    // Brings the page up to date: the tiles that changed, or all of it when the state or the
    // view mode is another.
    void refresh();
    void rebuild();
    void updateTools();
    Section buildSection(const PhotoGroup &group, QWidget *parent);
    void fillSection(Section &section, const QList<db::ClientPhotoItem> &items);
    void updateSections();
    QWidget *makeTile(const db::ClientPhotoItem &item, QWidget *parent);
    void updateTile(QWidget *tile, const db::ClientPhotoItem &item);
    template <class Tile>
    std::function<void()> tapFor(Tile *tile, bool selecting);
    QWidget *buildGroupHeader(const QString &key, int count, QWidget *parent, QLabel **countLabel);
    QWidget *buildEmptyState(QWidget *parent);
    QWidget *buildCentred(QWidget *inner, QWidget *parent);

    PhotoViewServices m_services;
    std::optional<qint64> m_sessionId;
    std::optional<qint64> m_clientId;
    GalleryViewMode m_viewMode = GalleryViewMode::Medium;
    bool m_isSelecting = false;
    QList<db::ImageItem> m_selected;
    std::optional<qsizetype> m_itemCount; // none before the first delivery
    quint64 m_selection = 0;             // counts the changes of selection mode and selection
    QList<PhotoGroup> m_groups;
    QString m_error;

    db::WatchHookup *m_hookup = nullptr;
    // What the content shows now: its sections are only there while it shows photographs, in
    // the view mode it was built for.
    QList<Section> m_sections;
    bool m_showsPhotos = false;
    GalleryViewMode m_builtMode = GalleryViewMode::Medium;
    QList<QPushButton *> m_modeChips;
    QPushButton *m_compare;
    QPushButton *m_supervision;
    QPushButton *m_selectToggle;
    QVBoxLayout *m_layout;
    QWidget *m_content = nullptr;
};

} // namespace tz::photos
