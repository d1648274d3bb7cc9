/*
 * Reads two photo rows by id and shows them as separately zoomable panels with a line between them
 * and a date badge on each. The constructor shows a spinner and starts one coroutine, which reads
 * both rows and then switches the stack to the panels or to a message. The panels appear before
 * their pictures, which are loaded afterwards. State and visible page are changed before loaded()
 * is sent, so a receiver finds them in agreement. After each wait the coroutine checks that the
 * page still exists before it touches a member.
 */
#include "photos/ui/photocomparisonscreen.h"

#include "database/mediapaths.h"
#include "photos/photoimage.h"
#include "photos/ui/photoservices.h"
#include "photos/ui/photowidgets.h"
#include "photos/ui/zoomview.h"

#include "app/ui/async.h"
#include "app/ui/widgets.h"

#include <QCoroFuture>
#include <QLabel>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace tz::photos {

using namespace tz::app;

namespace {

constexpr int kComparisonImageSide = 3000;

// One photograph with its date badge.
class ComparisonPanel : public QWidget {
public:
    ComparisonPanel(const db::ImageItem &photo, QWidget *parent) : QWidget(parent) { buildComparisonPanel(photo); }
    void buildComparisonPanel(const db::ImageItem &photo) {
        view = new ZoomableImageView(0.5, 5.0, this);
        view->setQuarterTurns(photo.quarterTurns);
        badge = makeLabel(comparisonDateBadge(photo.createdAt), TextStyle::footnoteStrong, Colors::text, this);
        badge->setObjectName(QStringLiteral("dateBadge"));
        badge->setAttribute(Qt::WA_StyledBackground);
        // Without this the badge would take the drags and clicks meant for the zoomable view
        // beneath it.
        badge->setAttribute(Qt::WA_TransparentForMouseEvents);
        badge->setStyleSheet(QStringLiteral("background: %1; border-radius: 8px; padding: 6px 12px;")
                                 .arg(cssColor(withAlpha(QColor(Qt::black), 0.54))));
        // The badge is in no layout, so it has to be sized to its text here; resizeEvent only
        // moves it.
        badge->adjustSize();
    }
    void resizeEvent(QResizeEvent *) override {
        view->setGeometry(rect());
        badge->move(16, 16);
        badge->raise();
    }
    ZoomableImageView *view;
    QLabel *badge;
};

// The two panels with the line between them, arranged by the body's shape at every layout.
class ComparisonBody : public QWidget {
public:
    ComparisonBody(const db::ImageItem &first, const db::ImageItem &second, QWidget *parent) : QWidget(parent) {
        firstPanel = new ComparisonPanel(first, this);
        secondPanel = new ComparisonPanel(second, this);
        line = colourBox(withAlpha(Colors::text, 0.24), this);
    }
    void resizeEvent(QResizeEvent *) override {
        const int w = width();
        const int h = height();
        if (comparisonArrangement(size()) == ComparisonArrangement::Stacked) {
            // The division rounds down and the second panel takes what is left, so no row stays
            // uncovered: a height of 601 gives 299 for the first panel, 2 for the line and 300 for
            // the second.
            const int half = (h - 2) / 2;
            firstPanel->setGeometry(0, 0, w, half);
            line->setGeometry(0, half, w, 2);
            secondPanel->setGeometry(0, half + 2, w, h - half - 2);
        } else {
            const int half = (w - 2) / 2;
            firstPanel->setGeometry(0, 0, half, h);
            line->setGeometry(half, 0, 2, h);
            secondPanel->setGeometry(half + 2, 0, w - half - 2, h);
        }
    }
    ComparisonPanel *firstPanel;
    ComparisonPanel *secondPanel;
    QWidget *line;
};

} // namespace

ComparisonArrangement comparisonArrangement(QSize body) {
    return body.width() < body.height() ? ComparisonArrangement::Stacked : ComparisonArrangement::SideBySide;
}

QString comparisonDateBadge(const QString &createdAt) {
    const qsizetype t = createdAt.indexOf(QLatin1Char('T'));
    // A text without a "T" is shown whole rather than as an empty badge.
    return t < 0 ? createdAt : createdAt.left(t);
}

PhotoComparisonScreen::PhotoComparisonScreen(PhotoViewServices services, qint64 firstPhotoId, qint64 secondPhotoId,
                                             QWidget *parent)
    : QWidget(parent), m_services(std::move(services)), m_firstId(firstPhotoId), m_secondId(secondPhotoId) {
    m_stack = new QStackedLayout(this);

    m_loadingPage = new QWidget(this);
    auto *loading = new QVBoxLayout(m_loadingPage);
    loading->addWidget(new Spinner(36, Colors::blue, 3, m_loadingPage), 0, Qt::AlignCenter);
    m_stack->addWidget(m_loadingPage);

    m_messagePage = new QWidget(this);
    auto *message = new QVBoxLayout(m_messagePage);
    message->setContentsMargins(0, 0, 0, 0);
    m_messageHeader = new PageHeader(QString(), true, m_messagePage);
    message->addWidget(m_messageHeader);
    m_message = makeLabel(QString(), TextStyle::large, Colors::text, m_messagePage);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setObjectName(QStringLiteral("comparisonMessage"));
    message->addWidget(m_message, 1);
    message->addSpacing(56);
    m_stack->addWidget(m_messagePage);

    m_stack->setCurrentWidget(m_loadingPage);
    // Comes last because a QCoro task runs at once up to its first wait: a read that fails
    // straight away already needs the message page built above.
    startDetached(lcPhotos, loadComparedPhotos(), QStringLiteral("Photo comparison load: "));
}

void PhotoComparisonScreen::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
}

QString PhotoComparisonScreen::messageText() const { return m_message->text(); }

ComparisonArrangement PhotoComparisonScreen::arrangement() const {
    // The body's own size counts once it exists, as the header takes part of the height: a page of
    // 900 by 940 is Stacked, but with a header 60 high its body of 900 by 880 is SideBySide.
    return comparisonArrangement(m_body ? m_body->size() : size());
}

QCoro::Task<> PhotoComparisonScreen::loadComparedPhotos() {
    ScreenGuard guard(this);
    // The page may be closed during any wait: what the reads need is taken first, and the
    // members are set only once the page is known to be there.
    const qint64 firstId = m_firstId;
    const qint64 secondId = m_secondId;
    std::optional<db::ImageItem> first;
    std::optional<db::ImageItem> second;
    try {
        auto repo = sessionRepository(m_services.photos);
        QFuture<std::optional<db::ImageItem>> firstRead = repo.getImage(firstId);
        first = co_await firstRead;
        if (!guard)
            co_return;
        QFuture<std::optional<db::ImageItem>> secondRead = repo.getImage(secondId);
        second = co_await secondRead;
    } catch (const std::exception &e) {
        if (!guard)
            co_return;
        // A failed read is not a missing photograph: say what happened, with a way back.
        m_state = State::Failed;
        showMessage(QStringLiteral("Ошибка загрузки снимков: ") + errorText(e), true);
        emit loaded();
        co_return;
    }
    if (!guard)
        co_return;
    // A missing row is an empty result, not an exception. One missing photograph is enough to show
    // the message instead of the panels.
    if (!first || !second) {
        m_state = State::NotFound;
        showMessage(QStringLiteral("Ошибка загрузки снимков"), true);
        emit loaded();
        co_return;
    }
    const QString firstPath = db::resolveImagePath(first->filePath);
    const QString secondPath = db::resolveImagePath(second->filePath);
    // The paths had to be taken above, because the local rows are moved from here.
    m_first = std::move(first);
    m_second = std::move(second);
    m_firstPath = firstPath;
    m_secondPath = secondPath;
    m_state = State::Shown;
    // Has to run before the pictures are loaded, as it creates the two views that setImage is
    // called on below. It reads m_first and m_second, so those are set first.
    showPanels();
    emit loaded();

    // The pictures are loaded one after the other, so the first can appear while the second is
    // still on its way.
    QCoro::Task<QImage> firstLoad = photoImage(firstPath, kComparisonImageSide);
    const QImage firstImage = co_await std::move(firstLoad);
    if (!guard)
        co_return;
    m_firstPanel->setImage(firstImage);
    QCoro::Task<QImage> secondLoad = photoImage(secondPath, kComparisonImageSide);
    const QImage secondImage = co_await std::move(secondLoad);
    if (guard)
        m_secondPanel->setImage(secondImage);
}

void PhotoComparisonScreen::showMessage(const QString &text, bool withHeader) {
    m_message->setText(text);
    m_messageHeader->setVisible(withHeader);
    m_stack->setCurrentWidget(m_messagePage);
}

// Needs m_first and m_second to be set, since it dereferences both without a check. The page is
// built here and not in the constructor because the badges and quarter turns come from the rows.
void PhotoComparisonScreen::showPanels() {
    m_comparePage = new QWidget(this);
    auto *column = new QVBoxLayout(m_comparePage);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *header = new PageHeader(QStringLiteral("Сравнение снимков"), true, m_comparePage);
    header->setAttribute(Qt::WA_StyledBackground);
    header->setStyleSheet(QStringLiteral("background: %1;").arg(cssColor(withAlpha(QColor(Qt::black), 0.87))));
    column->addWidget(header);
    auto *body = new ComparisonBody(*m_first, *m_second, m_comparePage);
    m_body = body;
    column->addWidget(body, 1);
    m_firstPanel = body->firstPanel->view;
    m_firstPanel->setObjectName(QStringLiteral("firstPanel"));
    m_secondPanel = body->secondPanel->view;
    m_secondPanel->setObjectName(QStringLiteral("secondPanel"));
    m_stack->addWidget(m_comparePage);
    m_stack->setCurrentWidget(m_comparePage);
}

} // namespace tz::photos
