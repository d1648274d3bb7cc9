#pragma once

#include "gallerymodel.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <optional>

class QPushButton;
class QVBoxLayout;

namespace tz::db {
template <class T>
class Watch;
}

namespace tz::photos {

// The photographs of one session, or of one client across its sessions grouped by session
// date, in one of four layouts, with a selection for comparing two of them or handing them to
// the supervision export. Embedded in a scrolling page: it lays itself out at its full height.
class PhotoGallery : public QWidget {
    Q_OBJECT
public:
    // A session gallery when sessionId is given, otherwise a client gallery.
    PhotoGallery(std::optional<qint64> sessionId, std::optional<qint64> clientId, QWidget *parent = nullptr);
    static PhotoGallery *forSession(qint64 sessionId, QWidget *parent = nullptr);
    static PhotoGallery *forClient(qint64 clientId, QWidget *parent = nullptr);

    bool isClientGallery() const { return !m_sessionId && m_clientId; }
    GalleryViewMode viewMode() const { return m_viewMode; }
    bool isSelecting() const { return m_isSelecting; }
    const QList<db::ImageItem> &selectedPhotos() const { return m_selected; }
    // The items of the last delivery; none before the first.
    const std::optional<QList<db::ClientPhotoItem>> &items() const { return m_items; }

    void chooseViewMode(GalleryViewMode mode);
    void toggleSelecting();
    void toggleSelection(const db::ImageItem &photo);
    void compareSelected();
    QCoro::Task<> openSupervision();

    // Parts the tests reach.
    QPushButton *modeChip(GalleryViewMode mode) const { return m_modeChips.value(int(mode)); }
    QPushButton *compareButton() const { return m_compare; }
    QPushButton *supervisionButton() const { return m_supervision; }
    QPushButton *selectButton() const { return m_selectToggle; }
    QWidget *content() const { return m_content; }

signals:
    // After every rebuild of the content.
    void rebuilt();

private:
    void startWatch();
    void rebuild();
    void updateTools();
    QWidget *buildItems(const QList<db::ClientPhotoItem> &items, QWidget *parent);
    QWidget *buildGroupHeader(const QString &key, int count, QWidget *parent);
    QWidget *buildEmptyState(QWidget *parent);
    QWidget *buildCentred(QWidget *inner, QWidget *parent);

    std::optional<qint64> m_sessionId;
    std::optional<qint64> m_clientId;
    GalleryViewMode m_viewMode = GalleryViewMode::Medium;
    bool m_isSelecting = false;
    QList<db::ImageItem> m_selected;
    std::optional<QList<db::ClientPhotoItem>> m_items;
    QString m_error;

    QPointer<db::Watch<QList<db::ClientPhotoItem>>> m_watch;
    QList<QPushButton *> m_modeChips;
    QPushButton *m_compare;
    QPushButton *m_supervision;
    QPushButton *m_selectToggle;
    QVBoxLayout *m_layout;
    QWidget *m_content = nullptr;
};

} // namespace tz::photos
