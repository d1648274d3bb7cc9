#pragma once

#include <QImage>
#include <QPointF>
#include <QWidget>

namespace tz::app {
class Spinner;
}

namespace tz::photos {

// A photograph fitted whole into the widget, turned by quarter turns, that the wheel (or a
// pinch) zooms within limits and a drag pans. Content outside the widget is cut off. A click
// that does not drag is a tap.
class ZoomableImageView : public QWidget {
    Q_OBJECT
public:
    enum class State { Loading, Shown, Broken };

    ZoomableImageView(double minScale, double maxScale, QWidget *parent = nullptr);

    void setLoading();
    // A null image shows the broken-image placeholder (with the text, when given).
    void setImage(const QImage &image);
    void setBrokenText(const QString &text) { m_brokenText = text; }
    void setQuarterTurns(qint64 turns);
    void setSpinnerColor(const QColor &color);

    State state() const { return m_state; }
    int quarterTurns() const { return m_turns; }
    double scale() const { return m_scale; }
    QPointF pan() const { return m_pan; }
    double minScale() const { return m_minScale; }
    double maxScale() const { return m_maxScale; }
    // Zooms by the factor around a point of the widget, within the limits.
    void zoomBy(double factor, QPointF around);
    void resetZoom();
    // Where the photograph is drawn (after the fit, before the zoom), in widget coordinates.
    QRectF fittedRect() const;

signals:
    void tapped();

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void wheelEvent(QWheelEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseMoveEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void mouseDoubleClickEvent(QMouseEvent *) override;
    bool event(QEvent *) override;

private:
    void clampPan();

    double m_minScale;
    double m_maxScale;
    double m_scale = 1.0;
    QPointF m_pan;
    State m_state = State::Loading;
    QImage m_image;
    int m_turns = 0;
    QString m_brokenText;
    app::Spinner *m_spinner;
    QPointF m_pressPos;
    QPointF m_lastPos;
    bool m_pressed = false;
    bool m_dragged = false;
};

} // namespace tz::photos
