#pragma once

#include "database/records.h"
#include "photos/ui/photoservices.h"

#include <QCoroTask>
#include <QWidget>
#include <optional>

class QLabel;
class QStackedLayout;

namespace tz::app {
class PageHeader;
}

namespace tz::photos {

class ZoomableImageView;

// Side by side (the page wider than high, or square) or one above the other.
enum class ComparisonArrangement { SideBySide, Stacked };
ComparisonArrangement comparisonArrangement(QSize body);
// The stored day of a photograph: its createdAt up to the first "T".
QString comparisonDateBadge(const QString &createdAt);

// Two photographs next to each other, each zoomable on its own. Read once when opened.
class PhotoComparisonScreen : public QWidget {
    Q_OBJECT
public:
    enum class State { Loading, Shown, NotFound, Failed };

    PhotoComparisonScreen(PhotoViewServices services, qint64 firstPhotoId, qint64 secondPhotoId,
                          QWidget *parent = nullptr);

    State state() const { return m_state; }
    bool isLoading() const { return m_state == State::Loading; }
    const std::optional<db::ImageItem> &firstPhoto() const { return m_first; }
    const std::optional<db::ImageItem> &secondPhoto() const { return m_second; }
    ComparisonArrangement arrangement() const;
    QString messageText() const;

signals:
    void loaded();

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QCoro::Task<> loadComparedPhotos();
    void showMessage(const QString &text, bool withHeader);
    void showPanels();

    PhotoViewServices m_services;
    qint64 m_firstId;
    qint64 m_secondId;
    State m_state = State::Loading;
    std::optional<db::ImageItem> m_first;
    std::optional<db::ImageItem> m_second;
    QString m_firstPath;
    QString m_secondPath;

    QStackedLayout *m_stack;
    QWidget *m_loadingPage;
    QWidget *m_messagePage;
    app::PageHeader *m_messageHeader;
    QLabel *m_message;
    QWidget *m_comparePage = nullptr;
    QWidget *m_body = nullptr;
    ZoomableImageView *m_firstPanel = nullptr;
    ZoomableImageView *m_secondPanel = nullptr;
};

} // namespace tz::photos
