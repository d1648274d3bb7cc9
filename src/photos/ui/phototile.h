#pragma once

#include "database/records.h"
#include "photos/ui/photoservices.h"

#include <QCoroTask>
#include <QImage>
#include <QWidget>

#include <functional>

namespace tz::app {
class Spinner;
}

namespace tz::photos {

// A widget that shows one photograph's file: it resolves the stored path and decodes the
// picture in the background, with a spinner until then and a placeholder when it cannot.
class PhotoThumbnailWidget : public QWidget {
    Q_OBJECT
public:
    enum class State { Loading, Shown, Broken };
    State thumbnailState() const { return m_state; }
    const QImage &thumbnail() const { return m_image; }

    // The decoding size shared by tiles and list rows.
    static constexpr int kThumbnailSide = 1024;

signals:
    void thumbnailStateChanged();

protected:
    PhotoThumbnailWidget(const db::ImageItem &photo, int spinnerDiameter, int spinnerStroke, QWidget *parent);
    // Where the spinner sits, in widget coordinates.
    virtual QRect spinnerArea() const = 0;
    void resizeEvent(QResizeEvent *) override;
    void placeSpinner();
    // Takes the photograph's new row; the picture is decoded again only for another file. True
    // when something the widget draws of the row changed.
    bool setPhoto(const db::ImageItem &photo);

    db::ImageItem m_photo;

private:
    QCoro::Task<> load();

    State m_state = State::Loading;
    QImage m_image;
    app::Spinner *m_spinner;
    int m_loads = 0; // a decoding that a newer one has overtaken is dropped
};

// The card of one photograph in the grid layouts: the picture turned by its quarter turns, the
// number and time badge, the comment, the selection mark.
class PhotoTile : public PhotoThumbnailWidget {
    Q_OBJECT
public:
    // services: for the detail page a tap opens.
    PhotoTile(PhotoViewServices services, db::ImageItem photo, int index, QString caption, bool isSelected,
              std::function<void()> onTap = {}, QWidget *parent = nullptr);

    const db::ImageItem &photo() const { return m_photo; }
    int index() const { return m_index; }
    QString caption() const { return m_caption; }
    bool isSelected() const { return m_selected; }
    QString badgeText() const;
    // The comment as shown: the photo's comment, or "Нет комментария".
    QString commentText() const;
    // The part of the tile the picture fills.
    QRect pictureArea() const;
    // What a tap does: onTap, or else the detail page.
    void tap();
    // Shows another state of the same card in place (a changed row, number, caption or mark).
    void setItem(const db::ImageItem &photo, int index, const QString &caption, bool isSelected);
    void setOnTap(std::function<void()> onTap) { m_onTap = std::move(onTap); }

protected:
    QRect spinnerArea() const override { return pictureArea(); }
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;

private:
    // The badge and the comment's lines, laid out once for a card width: painting and the
    // picture's area read them on every paint.
    struct TextLayout {
        int width = -1;
        QString badge;
        int badgeWidth = 0;
        QStringList lines;
        int commentHeight = 0;
    };
    const TextLayout &textLayout(int cardWidth) const;

    PhotoViewServices m_services;
    int m_index;
    QString m_caption;
    bool m_selected;
    std::function<void()> m_onTap;
    mutable TextLayout m_layout;
};

// One row of the list layout: a square thumbnail without the photo's rotation, the caption, the
// time it was taken and a chevron or a selection circle.
class PhotoListRow : public PhotoThumbnailWidget {
    Q_OBJECT
public:
    PhotoListRow(PhotoViewServices services, db::ImageItem photo, QString caption, bool isSelecting, bool isSelected,
                 std::function<void()> onTap, QWidget *parent = nullptr);

    const db::ImageItem &photo() const { return m_photo; }
    QString caption() const { return m_caption; }
    QString subtitle() const;
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override { return {320, 76}; }
    // What a tap does: onTap, or else the detail page.
    void tap();
    // Shows another state of the same row in place.
    void setItem(const db::ImageItem &photo, const QString &caption, bool isSelecting, bool isSelected);
    void setOnTap(std::function<void()> onTap) { m_onTap = std::move(onTap); }

protected:
    QRect spinnerArea() const override;
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;

private:
    QRect thumbRect() const;

    PhotoViewServices m_services;
    QString m_caption;
    bool m_selecting;
    bool m_selected;
    std::function<void()> m_onTap;
};

} // namespace tz::photos
