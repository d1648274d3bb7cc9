/*
 * Runs a page that starts a camera, shows its frames under a grid and turns a shutter press into a
 * picture file, whose stored path is the result of the route. The constructor builds the widgets
 * and starts initCamera, which settles the phase and completes m_initFinished. capturePhoto waits
 * for that before it chooses between a real and a simulated picture, and hands the file work to
 * storeStaged. The page can be closed during a wait, so members are used again only behind a
 * ScreenGuard check, and what the file work needs is copied into it.
 */
#include "photos/ui/cameracapturescreen.h"

#include "app/ui/async.h"
#include "app/ui/icons.h"
#include "app/ui/messagebar.h"
#include "app/ui/navigator.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "core/delay.h"
#include "core/errors.h"
#include "core/filesystem.h"
#include "core/logging.h"
#include "database/mediapaths.h"
#include "photos/photofiles.h"
#include "photos/ui/traygrid.h"
#include "photos/ui/virtualpreview.h"

#include <QAbstractButton>
#include <QCoroFuture>
#include <QEasingCurve>
#include <QFile>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace tz::photos {

using app::withAlpha;

namespace {

constexpr QColor kAccent = TrayGridPainter::kAccent;
constexpr QColor kStatusRed{239, 71, 111};

// The last preview picture, filling the page (cropped, never stretched).
class LivePreview : public QWidget {
public:
    explicit LivePreview(QWidget *parent) : QWidget(parent) {
        // Qt skips erasing the background for this widget, so paintEvent has to cover the whole
        // rectangle itself, which its black fill does even before the first frame.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setObjectName(QStringLiteral("livePreview"));
    }
    void setFrame(const QImage &frame) {
        m_frame = frame;
        // update() merges requests, so when frames come faster than the widget is painted only the
        // newest one is drawn.
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        if (m_frame.isNull())
            return;
        // The larger of the two scale factors wins and the excess is cut evenly. A 640 x 480 frame
        // on a 1000 x 600 page grows to 1000 x 750 and starts at y = -75, losing 75 pixels above
        // and below.
        const QSize scaled = m_frame.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
        const QRect target(QPoint((width() - scaled.width()) / 2, (height() - scaled.height()) / 2), scaled);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, m_frame);
    }

private:
    QImage m_frame;
};

class GridOverlay : public QWidget {
public:
    explicit GridOverlay(QWidget *parent) : QWidget(parent) {
        // The overlay covers the whole page, so clicks have to pass through it, and without a
        // background of its own the preview stays visible between the lines.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setObjectName(QStringLiteral("trayGrid"));
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        TrayGridPainter::paint(p, size());
    }
};

// The grid toggle's icon: a 3 x 3 grid, crossed out while the grid is hidden.
QIcon gridIcon(bool crossed, const QColor &color) {
    QPixmap pixmap(48, 48);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The drawing below uses 24 units for the 48 pixels.
    p.scale(2, 2);
    p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(4, 4, 16, 16), 2, 2);
    // The inner lines cut the square from 4 to 20 into thirds: 4 + 16/3 is 9.33 and 4 + 32/3 is
    // 14.67.
    for (double at : {9.33, 14.67}) {
        p.drawLine(QPointF(at, 4), QPointF(at, 20));
        p.drawLine(QPointF(4, at), QPointF(20, at));
    }
    if (crossed)
        p.drawLine(QPointF(2, 2), QPointF(22, 22));
    // The painter has to let go of the pixmap before the icon takes it.
    p.end();
    return QIcon(pixmap);
}

// Removes the capture's temporary pictures; one that cannot be removed is only logged.
void removeLeftovers(FileSystem &files, const QStringList &leftovers) {
    // Each file has its own try, so one failure does not keep the others from being removed.
    // Callers run this while handling another exception, which a failed removal must not replace.
    for (const QString &path : leftovers) {
        try {
            files.remove(path);
        } catch (const std::exception &e) {
            logLine(lcPhotos, QStringLiteral("Camera: a captured picture stays behind: ") + errorText(e));
        }
    }
}

// Places a picture on a pool thread; when writing or moving fails, the pictures taken into the
// capture folder do not stay behind.
QFuture<void> storeStaged(std::shared_ptr<FileSystem> files, QStringList leftovers, std::function<void()> work) {
    // Everything is captured by value because the work can outlast the page; work itself must not
    // refer to the screen either.
    return runFileWork([files = std::move(files), leftovers = std::move(leftovers), work = std::move(work)] {
        try {
            work();
        } catch (...) {
            removeLeftovers(*files, leftovers);
            // Thrown on so that the future carries the failure to whoever awaits it.
            throw;
        }
    });
}

} // namespace

// The round shutter: an accent ring around a white disc with a camera, or an accent disc with a
// small ring while a capture is under way.
class ShutterButton : public QAbstractButton {
public:
    explicit ShutterButton(QWidget *parent) : QAbstractButton(parent) {
        setFixedSize(80, 80);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setToolTip(QStringLiteral("Сделать снимок"));
        setAccessibleName(QStringLiteral("Сделать снимок"));
        setObjectName(QStringLiteral("shutter"));
        m_spinner = new app::Spinner(24, Qt::black, 3, this);
        // Centred by hand, as the button has no layout: (80 - 24) / 2 puts it at 28, 28.
        m_spinner->move((width() - 24) / 2, (height() - 24) / 2);
        m_spinner->hide();
    }
    double scale() const { return m_scale; }
    void setScale(double s) {
        m_scale = s;
        update();
    }
    // Busy changes only the look. The button stays enabled, and it is capturePhoto that ignores
    // further clicks.
    void setBusy(bool busy) {
        m_busy = busy;
        m_spinner->setVisible(busy);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // With the origin in the middle, the scale shrinks the button towards its centre. The
        // ring's radius of 38 plus half its 4 pixel pen reaches 40, exactly the edge of the 80
        // pixel button at scale 1. The spinner is a child widget and keeps its size.
        p.translate(width() / 2.0, height() / 2.0);
        p.scale(m_scale, m_scale);
        p.setPen(QPen(kAccent, 4));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(0, 0), 38, 38);
        p.setPen(Qt::NoPen);
        p.setBrush(m_busy ? kAccent : QColor(Qt::white));
        p.drawEllipse(QPointF(0, 0), 31, 31);
        if (!m_busy)
            p.drawPixmap(QRectF(-16, -16, 32, 32),
                         app::iconPixmap(app::Icon::Camera, Qt::black, 32, devicePixelRatioF()), QRectF());
    }

private:
    double m_scale = 1.0;
    bool m_busy = false;
    app::Spinner *m_spinner;
};

QString CameraCaptureScreen::hintText() { return QStringLiteral("Совместите границы песочницы с внешней рамкой сетки"); }
QString CameraCaptureScreen::noCameraText() { return QStringLiteral("Камеры не обнаружены на данном устройстве."); }
QString CameraCaptureScreen::simulationText() {
    return QStringLiteral("Не удалось получить доступ к камере.\nИспользуется режим симуляции фиксации.");
}

CameraCaptureScreen::CameraCaptureScreen(QString prefix, QString title, CameraEnvironment environment, QWidget *parent)
    : QWidget(parent), m_prefix(std::move(prefix)), m_title(std::move(title)), m_env(std::move(environment)) {
    setObjectName(QStringLiteral("cameraCaptureScreen"));
    setAttribute(Qt::WA_OpaquePaintEvent);

    // The centre: a progress ring while starting, then the live or the virtual preview.
    m_starting = new QWidget(this);
    auto *startingLayout = new QVBoxLayout(m_starting);
    startingLayout->addWidget(new app::Spinner(40, kAccent, 4, m_starting), 0, Qt::AlignCenter);
    auto *live = new LivePreview(this);
    m_live = live;
    m_virtual = new VirtualPreview(this);
    m_grid = new GridOverlay(this);

    // Top bar: close, title, grid toggle.
    m_topBar = new QWidget(this);
    auto *top = new QHBoxLayout(m_topBar);
    top->setContentsMargins(0, 0, 0, 0);
    m_close = app::iconButton(app::Icon::Close, Qt::white, 22, QStringLiteral("Закрыть"), m_topBar);
    m_close->setObjectName(QStringLiteral("cameraClose"));
    m_close->setFixedSize(44, 44);
    m_close->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; border-radius: 22px; }")
                               .arg(app::cssColor(withAlpha(Qt::black, 0.5))));
    // Closed without a value, so the caller gets no picture.
    connect(m_close, &QToolButton::clicked, this, [this] { app::closeRoute(this); });
    auto *titleLabel = app::makeLabel(m_title, app::TextStyle::noteStrong, kAccent, m_topBar);
    titleLabel->setObjectName(QStringLiteral("cameraTitle"));
    titleLabel->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: %2; border-radius: 14px; padding: 6px 16px; }")
            .arg(app::cssColor(kAccent), app::cssColor(withAlpha(Qt::black, 0.55))));
    m_gridToggle = new QToolButton(m_topBar);
    m_gridToggle->setObjectName(QStringLiteral("gridToggle"));
    m_gridToggle->setFixedSize(44, 44);
    m_gridToggle->setIconSize(QSize(24, 24));
    m_gridToggle->setCursor(Qt::PointingHandCursor);
    connect(m_gridToggle, &QToolButton::clicked, this, [this] { setShowGrid(!m_showGrid); });
    top->addWidget(m_close);
    top->addStretch(1);
    top->addWidget(titleLabel);
    top->addStretch(1);
    top->addWidget(m_gridToggle);

    // Bottom column: status, hint, shutter.
    m_bottom = new QWidget(this);
    auto *bottom = new QVBoxLayout(m_bottom);
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->setSpacing(12);
    m_status = app::makeLabel(QString(), app::TextStyle::footnote, Qt::white, m_bottom);
    m_status->setObjectName(QStringLiteral("cameraStatus"));
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setWordWrap(true);
    m_status->setStyleSheet(
        QStringLiteral("QLabel { color: white; background: %1; border-radius: 10px; padding: 8px 12px; }")
            .arg(app::cssColor(withAlpha(kStatusRed, 0.8))));
    m_status->hide();
    auto *hint = app::makeLabel(hintText(), app::TextStyle::footnote, withAlpha(Qt::white, 0.7), m_bottom);
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    auto *shadow = new QGraphicsDropShadowEffect(hint);
    shadow->setColor(Qt::black);
    shadow->setBlurRadius(4);
    shadow->setOffset(0, 0);
    hint->setGraphicsEffect(shadow);
    m_shutter = new ShutterButton(m_bottom);
    connect(m_shutter, &QAbstractButton::clicked, this,
            [this] { app::startDetached(lcPhotos, capturePhoto(), QStringLiteral("Ошибка захвата кадра: ")); });
    bottom->addWidget(m_status);
    bottom->addWidget(hint);
    bottom->addWidget(m_shutter, 0, Qt::AlignHCenter);

    // The shutter press: 150 ms to 0.85 and back, ease-in-out.
    m_shutterAnimation = new QVariantAnimation(this);
    // One animation serves both halves of the press: playShutter runs it forward to press and
    // backward to release. The curve is symmetric, so both directions ease alike.
    m_shutterAnimation->setStartValue(1.0);
    m_shutterAnimation->setEndValue(0.85);
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    m_shutterAnimation->setEasingCurve(curve);
    connect(m_shutterAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { m_shutter->setScale(v.toDouble()); });

    // The system's back.
    auto *back = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // A window shortcut fires wherever the focus is in the window, also while another page lies
    // over this one, hence the check for the top page below.
    back->setContext(Qt::WindowShortcut);
    connect(back, &QShortcut::activated, this, [this] {
        if (isVisible() && app::Navigator::of(this) && app::Navigator::of(this)->topContent() == this)
            app::closeRoute(this);
    });

    // These two touch nearly all the children, so they come after the last widget is made.
    // initCamera comes last of all because a QCoro task runs at once up to its first real wait and
    // may set a phase before the constructor returns.
    setShowGrid(true);
    setPhase(Phase::Starting);
    // Preferred device orientations have no meaning for a desktop window: nothing to request.
    app::startDetached(lcPhotos, initCamera(), QStringLiteral("Ошибка инициализации камеры: "));
}

// After a finished start-up this completes m_initFinished a second time, so OneShot has to accept
// a repeated call.
CameraCaptureScreen::~CameraCaptureScreen() {
    // A capture waiting for the start-up must not wait for ever.
    m_initFinished.complete(false);
    // The controller goes while the preview it feeds still exists; child widgets are deleted
    // later, in the base destructor.
    m_controller.reset();
}

double CameraCaptureScreen::shutterScale() const { return m_shutter->scale(); }
QAbstractButton *CameraCaptureScreen::shutterButton() const { return m_shutter; }
QAbstractButton *CameraCaptureScreen::gridToggle() const { return m_gridToggle; }
QAbstractButton *CameraCaptureScreen::closeButton() const { return m_close; }

// The only place that changes m_phase, so the phase, the visible centre widget and the status
// label stay in step. One of the three centre widgets is shown for any phase, and an empty status
// hides the label.
void CameraCaptureScreen::setPhase(Phase phase, const QString &status) {
    m_phase = phase;
    m_statusMessage = status;
    m_starting->setVisible(phase == Phase::Starting);
    m_live->setVisible(phase == Phase::Live);
    m_virtual->setVisible(phase == Phase::NoCamera || phase == Phase::Failed);
    m_status->setText(status);
    m_status->setVisible(!status.isEmpty());
    // The status text changes the height of the bottom column, so it is placed anew.
    layoutChildren();
}

// A successful capture never clears this, which keeps the shutter inert while the page closes;
// only a failed one does, so that the user can try again.
void CameraCaptureScreen::setCapturing(bool capturing) {
    m_isCapturing = capturing;
    m_shutter->setBusy(capturing);
}

// The choice affects more than the screen: a simulated picture is drawn with or without the grid
// according to m_showGrid.
void CameraCaptureScreen::setShowGrid(bool show) {
    m_showGrid = show;
    m_grid->setVisible(show);
    m_gridToggle->setIcon(gridIcon(!show, show ? kAccent : QColor(Qt::white)));
    m_gridToggle->setToolTip(show ? QStringLiteral("Скрыть сетку") : QStringLiteral("Показать сетку"));
    m_gridToggle->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; border-radius: 22px; }")
                                    .arg(app::cssColor(show ? withAlpha(kAccent, 0.2) : withAlpha(Qt::black, 0.6))));
}

void CameraCaptureScreen::resizeEvent(QResizeEvent *) { layoutChildren(); }

void CameraCaptureScreen::layoutChildren() {
    const QRect all = rect();
    for (QWidget *w : {m_starting, m_live, static_cast<QWidget *>(m_virtual), m_grid})
        w->setGeometry(all);
    m_topBar->setGeometry(16, 12, std::max(0, width() - 32), m_topBar->sizeHint().height());
    // At most 520 wide, with 16 pixels free on each side. A 1000 pixel page gives 520 starting at
    // 240, a 400 pixel page gives 368 starting at 16, and a page under 32 gives 0 rather than a
    // negative width.
    const int bottomWidth = std::max(0, std::min(width() - 32, 520));
    // The wrapped labels make the height depend on the width. A layout with no such item answers
    // -1, and then the size hint is used.
    const int bottomHeight = m_bottom->layout()->heightForWidth(bottomWidth) > 0
                                 ? m_bottom->layout()->heightForWidth(bottomWidth)
                                 : m_bottom->sizeHint().height();
    // The column is anchored 40 pixels above the lower edge and grows upwards, so a status message
    // does not move the shutter, its last item.
    m_bottom->setGeometry((width() - bottomWidth) / 2, height() - 40 - bottomHeight, bottomWidth, bottomHeight);
    // The order sets the stacking: the grid over the previews, then both bars over the grid.
    m_grid->raise();
    m_topBar->raise();
    m_bottom->raise();
}

void CameraCaptureScreen::paintEvent(QPaintEvent *) {
    QPainter p(this);
    // The page is marked opaque, so it must fill itself; this black is what surrounds the progress
    // ring during start-up.
    p.fillRect(rect(), Qt::black);
}

// While the page lives, each way out sets a phase and completes m_initFinished, otherwise a
// capture waiting for the start-up would hang.
QCoro::Task<void> CameraCaptureScreen::initCamera() {
    app::ScreenGuard guard(this);
    QString failure;
    try {
        auto listing = m_env.platform->availableCameras();
        const QList<CameraDescription> cameras = co_await std::move(listing);
        if (!guard)
            co_return;
        m_cameras = cameras;
        if (cameras.isEmpty()) {
            // Cleared before the completion, so a capture that resumes finds the final state. The
            // other two endings keep the same order.
            m_isInitializing = false;
            setPhase(Phase::NoCamera, noCameraText());
            m_initFinished.complete(true);
            co_return;
        }
        m_controller = m_env.platform->createController(chooseCamera(cameras));
        // The cast holds because the constructor puts nothing but a LivePreview into m_live.
        auto *live = static_cast<LivePreview *>(m_live);
        // Connected before the start so that no early frame is missed; frames that come before the
        // Live phase are kept by the hidden preview. With live as the context, the connection ends
        // with it.
        connect(m_controller.get(), &CameraController::previewFrame, live,
                [live](const QImage &frame) { live->setFrame(frame); });
        auto starting = m_controller->initialize();
        co_await std::move(starting);
        if (!guard)
            co_return;
        // Set only after initialize has succeeded. A start that throws may leave a controller
        // behind, but without this flag captures are simulated.
        m_isReady = true;
        m_isInitializing = false;
        setPhase(Phase::Live);
        m_initFinished.complete(true);
        co_return;
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    // The exception can arrive after the page has closed, and then there is nothing left to
    // update.
    if (!guard)
        co_return;
    logLine(lcPhotos, QStringLiteral("Ошибка инициализации камеры: ") + failure);
    m_isInitializing = false;
    setPhase(Phase::Failed, simulationText());
    m_initFinished.complete(true);
}

QCoro::Task<void> CameraCaptureScreen::playShutter(bool pressIn) {
    const double target = pressIn ? 0.85 : 1.0;
    const int ms = app::Motion::scaled(kShutterMs);
    // With motion scaled down to nothing, the button jumps to the end state and the capture goes
    // on without a wait.
    if (ms <= 0) {
        m_shutter->setScale(target);
        co_return;
    }
    QVariantAnimation *animation = m_shutterAnimation;
    // start() does nothing on a running animation. From a stopped one it begins at the end that
    // suits the direction, so a release runs from 0.85 to 1.0.
    animation->stop();
    animation->setDuration(ms);
    animation->setDirection(pressIn ? QAbstractAnimation::Forward : QAbstractAnimation::Backward);
    // The lambdas hold copies of done that share its state, so completing one resumes the wait
    // below.
    OneShot<bool> done;
    const auto finished = connect(animation, &QAbstractAnimation::finished, animation, [done] { done.complete(true); });
    // Closing the page during a press destroys the animation without finished being emitted; this
    // lets the coroutine end all the same.
    const auto gone = connect(animation, &QObject::destroyed, [done] { done.complete(false); });
    animation->start();
    co_await done;
    // The page (and the animation with it) may be gone: only the connections are touched.
    QObject::disconnect(finished);
    QObject::disconnect(gone);
}

QCoro::Task<void> CameraCaptureScreen::capturePhoto() {
    if (m_isCapturing)
        co_return;
    // No wait lies between the test and this line, so two quick clicks cannot both get through.
    setCapturing(true);
    app::ScreenGuard guard(this);

    auto pressing = playShutter(true);
    co_await std::move(pressing);
    if (!guard)
        co_return;
    auto releasing = playShutter(false);
    co_await std::move(releasing);
    if (!guard)
        co_return;
    // A camera still starting is waited for: its picture is the one wanted, not a simulation.
    if (m_isInitializing) {
        co_await m_initFinished;
        if (!guard)
            co_return;
    }

    QString failure;
    try {
        const QString target = newPhotoPath(db::getMediaDirectory(), m_prefix, m_env.now());
        // The files, the delay and the post-processor are copied out of m_env before the waits,
        // because m_env goes with the page.
        const std::shared_ptr<FileSystem> files = m_env.files;
        // Every picture is written into the private capture folder first and placed from there.
        const QString staged = newCaptureFile();
        QFuture<void> storing;
        // True in the NoCamera and Failed phases, and also when the controller itself no longer
        // reports being initialized.
        if (!m_isReady || !m_controller || !m_controller->isInitialized()) {
            const std::shared_ptr<Delay> delay = m_env.delay;
            auto pause = delay->wait(std::chrono::milliseconds(kSimulatedCaptureMs));
            co_await std::move(pause);
            if (!guard)
                co_return;
            // Drawn here, behind the guard, since it reads a member; the pool work gets the
            // finished image and only encodes and stores it.
            const QImage picture = renderSimulatedPhoto(m_showGrid);
            storing = storeStaged(files, {staged}, [files, picture, staged, target] {
                writePrivateFile(staged, encodeJpeg(picture));
                placePrivately(*files, staged, target);
            });
        } else {
            // From the taking of the picture to the next guard check only locals are read, so the
            // steps between need no check.
            const std::shared_ptr<PicturePostProcessor> post = m_env.postProcessing;
            auto taking = m_controller->takePicture(staged);
            const QString taken = co_await std::move(taking);
            // The platform may have chosen a name of its own: both go when the capture fails.
            const QStringList leftovers = taken == staged ? QStringList{staged} : QStringList{staged, taken};
            std::optional<QByteArray> processed;
            try {
                auto processing = post->process(taken);
                processed = co_await std::move(processing);
            } catch (...) {
                // storeStaged has not been called yet, so its clean-up does not cover a failure
                // here.
                removeLeftovers(*files, leftovers);
                throw;
            }
            // A value holds new picture bytes that replace the taken ones; no value means that the
            // taken file is placed as it is.
            if (processed) {
                storing = storeStaged(files, leftovers, [files, bytes = *processed, taken, staged, target] {
                    // Over the taken picture, unless the platform chose a name of its own.
                    writePrivateFile(staged, bytes);
                    placePrivately(*files, staged, target);
                    if (taken == staged)
                        return;
                    // The picture is already in its place. An exception leaving here would make
                    // storeStaged report a stored picture as failed.
                    try {
                        files->remove(taken);
                    } catch (const std::exception &) {
                        // Only a temporary file stays behind.
                    }
                });
            } else {
                storing = storeStaged(files, leftovers, [files, taken, target] { placePrivately(*files, taken, target); });
            }
        }
        // A failure of the pool work is thrown again here and reaches the handler below.
        co_await storing;
        if (!guard)
            co_return;
        const QString stored = db::toStoredImagePath(target);
        app::closeRoute(this, QVariant(stored));
        co_return;
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    if (!guard)
        co_return;
    logLine(lcPhotos, QStringLiteral("Ошибка захвата кадра: ") + failure);
    app::showMessageBar(this, QStringLiteral("Ошибка сохранения снимка: ") + failure);
    setCapturing(false);
}

} // namespace tz::photos
