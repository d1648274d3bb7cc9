/*
 * Shows one photograph over the whole page, with a bar for rotating and deleting and a panel for
 * the comment and the object tags; a tap on the picture hides or shows both. Edits run as detached
 * coroutines that look up the repository, write, and touch the page afterwards only if it still
 * exists. A watch on the photo's row feeds changes back into the page. Tags are kept as two lists,
 * the one shown and the one last known to be stored; a counter of writes under way decides when
 * the shown list is brought in line.
 */
#include "photos/ui/photodetailscreen.h"

#include "app/ui/flowlayout.h"
#include "database/mediapaths.h"
#include "photos/photoimage.h"
#include "photos/ui/photolayouts.h"
#include "photos/ui/photoservices.h"
#include "photos/ui/photowidgets.h"
#include "photos/ui/tageditor.h"
#include "photos/ui/zoomview.h"

#include "ai/aiservice.h"
#include "app/ui/async.h"
#include "app/ui/card.h"
#include "app/ui/dialogs.h"
#include "app/ui/helphint.h"
#include "app/ui/messagebar.h"
#include "app/ui/navigator.h"
#include "app/ui/widgets.h"

#include <QCoroFuture>
#include <QHBoxLayout>
#include <QPainter>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace tz::photos {

using namespace tz::app;

namespace {

// Decoded at most this large: room for the zoom on a large screen.
constexpr int kDetailImageSide = 3000;
const QColor kAnalysisError{255, 82, 82};
const QColor kAnalysisDone{6, 214, 160};

// A photograph's drafts are found again by what a replacement of the database keeps.
QString draftKey(const db::ImageItem &image) {
    return QStringLiteral("images/") + image.createdAt + QLatin1Char('/') + image.originalFilename;
}

} // namespace

PhotoDetailScreen::PhotoDetailScreen(PhotoViewServices services, db::ImageItem image, std::optional<QString> title,
                                     QWidget *parent)
    : QWidget(parent), m_services(std::move(services)), m_image(std::move(image)), m_title(std::move(title)) {
    // A photo without tags starts as an empty JSON list, so the rest of the page handles one form.
    // The shown and the stored list start out equal, with no write pending.
    m_tagsJson = m_image.aiTags.value_or(QStringLiteral("[]"));
    m_storedTags = m_tagsJson;
    m_turns = normalizedTurns(m_image.quarterTurns);

    m_view = new ZoomableImageView(0.5, 4.0, this);
    m_view->setObjectName(QStringLiteral("image_") + QString::number(m_image.id));
    m_view->setBrokenText(QStringLiteral("Изображение не найдено"));
    m_view->setQuarterTurns(m_turns);
    connect(m_view, &ZoomableImageView::tapped, this, &PhotoDetailScreen::togglePanels);

    // Top bar.
    m_topBar = new QWidget(this);
    m_topBar->setAttribute(Qt::WA_StyledBackground);
    m_topBar->setStyleSheet(QStringLiteral("background: %1;").arg(cssColor(withAlpha(QColor(Qt::black), 0.54))));
    auto *topLayout = new QVBoxLayout(m_topBar);
    topLayout->setContentsMargins(0, 0, 0, 0);
    m_header = new PageHeader(titleText(), true, m_topBar);
    m_header->titleLabel()->setFont(appFont(18, QFont::Bold));
    m_rotate = iconButton(Icon::RotateRight, Colors::text, 22, QStringLiteral("Повернуть"), m_header);
    m_rotate->setObjectName(QStringLiteral("rotateButton"));
    m_delete = iconButton(Icon::Delete, Colors::red, 22, QStringLiteral("Удалить"), m_header);
    m_delete->setObjectName(QStringLiteral("deleteButton"));
    m_header->addAction(m_rotate);
    m_header->addAction(m_delete);
    topLayout->addWidget(m_header);
    connect(m_rotate, &QToolButton::clicked, this,
            [this] { startDetached(lcPhotos, rotatePhoto(), QStringLiteral("PhotoDetail rotate: ")); });
    connect(m_delete, &QToolButton::clicked, this,
            [this] { startDetached(lcPhotos, deletePhoto(), QStringLiteral("PhotoDetail delete: ")); });

    // Bottom panel.
    m_bottom = new Card(this, Colors::card, 24);
    m_bottom->setObjectName(QStringLiteral("bottomPanel"));
    m_bottom->setTopCornersOnly(true);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 16);
    column->setSpacing(12);
    column->addWidget(sectionHeader(Icon::Comment, QStringLiteral("КОММЕНТАРИЙ АНАЛИТИКА"),
                                    {withAlpha(Colors::text, 0.54), 16, 11, 0}, content));
    m_comment = new QPlainTextEdit(content);
    m_comment->setObjectName(QStringLiteral("commentField"));
    m_comment->setPlaceholderText(QStringLiteral("Добавьте ваши наблюдения здесь..."));
    m_comment->setPlainText(m_image.analystComment.value_or(QString()));
    const std::optional<TypedDraft> draft = DraftStore::instance().take(draftKey(m_image));
    if (draft && !draft->texts.isEmpty() && draft->texts.first() != m_comment->toPlainText()) {
        m_comment->setPlainText(draft->texts.first());
        sayDraftRestored(this, QStringLiteral("комментария"), QStringLiteral("СОХРАНИТЬ"));
    }
    m_comment->setFont(appFont(14));
    m_comment->setTabChangesFocus(true);
    // Measured after the font is set, since it depends on it. The field gets two lines plus 28
    // pixels: with a line spacing of 17 it is 62 high.
    const int lineHeight = m_comment->fontMetrics().lineSpacing();
    m_comment->setFixedHeight(2 * lineHeight + 28);
    column->addWidget(m_comment);
    m_save = new BusyButton(QStringLiteral("СОХРАНИТЬ"), Colors::accent, content);
    m_save->setFixedHeight(44);
    connect(m_save, &QPushButton::clicked, this,
            [this] { startDetached(lcPhotos, saveComment(), QStringLiteral("PhotoDetail save: ")); });
    column->addWidget(m_save);
    m_goneText = makeLabel(QStringLiteral("Снимок удален. Изменения на странице больше не сохраняются."),
                           TextStyle::noteStrong, Colors::red, content);
    m_goneText->setObjectName(QStringLiteral("photoGone"));
    m_goneText->setWordWrap(true);
    m_goneText->hide();
    column->addWidget(m_goneText);

    auto *objectsRow = new QHBoxLayout;
    objectsRow->setSpacing(4);
    objectsRow->addWidget(caption(QStringLiteral("ОБЪЕКТЫ НА СНИМКЕ"), content));
    objectsRow->addWidget(new HelpHintButton(
        QStringLiteral("assets/help/assistant.md"), QStringLiteral("Ассистент-наблюдатель"),
        QStringLiteral("Искусственный интеллект поможет вам быстро составить список фигурок на поле, экономя ваше время."),
        Icon::HelpOutline, content));
    objectsRow->addStretch(1);
    m_analyze = textButton(QStringLiteral("Распознать через ИИ"), Colors::accent, content);
    m_analyze->setObjectName(QStringLiteral("analyzeButton"));
    m_analyze->setIcon(makeIcon(Icon::Robot, Colors::accent));
    m_analyze->setIconSize(QSize(18, 18));
    connect(m_analyze, &QPushButton::clicked, this,
            [this] { startDetached(lcAi, recognizeWithAi(), QStringLiteral("PhotoDetail analysis: ")); });
    objectsRow->addWidget(m_analyze);
    m_analyzeSpinner = new Spinner(18, Colors::accent, 2, content);
    m_analyzeSpinner->hide();
    objectsRow->addWidget(m_analyzeSpinner);
    m_addTag = iconButton(Icon::PlusCircle, Colors::text, 22, QStringLiteral("Добавить объект"), content);
    m_addTag->setObjectName(QStringLiteral("addTagButton"));
    connect(m_addTag, &QToolButton::clicked, this,
            [this] { startDetached(lcPhotos, editTag(), QStringLiteral("PhotoDetail tag edit: ")); });
    objectsRow->addWidget(m_addTag);
    column->addLayout(objectsRow);

    m_chipArea = new QWidget(content);
    m_chipFlow = new FlowLayout(m_chipArea, 8, 8);
    column->addWidget(m_chipArea);

    auto *scroll = new FittingScrollArea(content, m_bottom);
    m_bottomScroll = scroll;
    auto *bottomLayout = new QVBoxLayout(m_bottom);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    bottomLayout->addWidget(scroll);

    rebuildChips();
    // The watch and the picture load start once all widgets exist, because a row that arrives
    // changes the comment field, the chips and the buttons.
    followRow();
    startDetached(lcPhotos, loadPhoto(), QStringLiteral("PhotoDetail load: "));
}

QString PhotoDetailScreen::titleText() const { return m_title.value_or(QStringLiteral("Детали снимка")); }

QList<TagChip *> PhotoDetailScreen::tagChips() const {
    return m_chipArea->findChildren<TagChip *>(QString(), Qt::FindDirectChildrenOnly);
}

void PhotoDetailScreen::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
}

void PhotoDetailScreen::resizeEvent(QResizeEvent *) { layoutPanels(); }

// The panels lie over the picture, which fills the page, so they do not shrink it. No layout
// manages them: whatever changes the panel's content has to call this again.
void PhotoDetailScreen::layoutPanels() {
    m_view->setGeometry(rect());
    m_topBar->setGeometry(0, 0, width(), m_topBar->sizeHint().height());
    const int wanted = m_bottomScroll->heightForWidth(width());
    // The panel takes the height its content wants, up to 60 percent of the page. On a page 800
    // high a wish of 300 puts its top at 500; a wish of 700 is cut to 480 and the top is at 320.
    // When no height is given for the width, the size hint decides.
    const int h = std::min(wanted > 0 ? wanted : m_bottom->sizeHint().height(), int(height() * 0.6));
    m_bottom->setGeometry(0, height() - h, width(), h);
}

void PhotoDetailScreen::updatePanels() {
    m_topBar->setVisible(m_showPanels);
    m_bottom->setVisible(m_showPanels);
    layoutPanels();
}

void PhotoDetailScreen::togglePanels() {
    m_showPanels = !m_showPanels;
    updatePanels();
}

QCoro::Task<> PhotoDetailScreen::loadPhoto() {
    ScreenGuard guard(this);
    m_view->setLoading();
    const QString path = db::resolveImagePath(m_image.filePath);
    QCoro::Task<QImage> load = photoImage(path, kDetailImageSide);
    const QImage image = co_await std::move(load);
    if (guard)
        m_view->setImage(image);
}

QCoro::Task<> PhotoDetailScreen::rotatePhoto() {
    ScreenGuard guard(this);
    if (refuseWrite())
        co_return;
    const qint64 id = m_image.id;
    // Shown before the write ends. The remainder keeps the count within 0 to 3, so a turn from 3
    // leads back to 0.
    m_turns = (m_turns + 1) % 4;
    m_view->setQuarterTurns(m_turns);
    try {
        auto repo = sessionRepository(m_services.photos);
        QFuture<int> write = repo.setImageQuarterTurns(id, m_turns);
        co_await write;
    } catch (const std::exception &e) {
        if (guard)
            showErrorBar(this, QStringLiteral("Ошибка сохранения поворота"), e);
    }
}

QCoro::Task<> PhotoDetailScreen::deletePhoto() {
    ScreenGuard guard(this);
    if (refuseWrite())
        co_return;
    const qint64 id = m_image.id;
    auto question = confirm(this, QStringLiteral("Удалить снимок?"), QStringLiteral("Это действие нельзя будет отменить."),
                            QStringLiteral("УДАЛИТЬ"), Colors::red, QStringLiteral("ОТМЕНА"));
    const bool yes = co_await std::move(question);
    if (!yes || !guard)
        co_return;
    try {
        auto repo = sessionRepository(m_services.photos);
        QFuture<int> write = repo.deleteImage(id);
        co_await write;
    } catch (const std::exception &e) {
        if (guard)
            showErrorBar(this, QStringLiteral("Ошибка удаления"), e);
        co_return;
    }
    if (guard)
        closeRoute(this);
}

QCoro::Task<> PhotoDetailScreen::saveComment() {
    ScreenGuard guard(this);
    // The flag stops a second click from starting another write while the first is under way. It
    // is set before the first wait and cleared after success and failure alike.
    if (m_isSaving || refuseWrite())
        co_return;
    m_isSaving = true;
    m_save->setBusy(true);
    const qint64 id = m_image.id;
    const QString comment = m_comment->toPlainText();
    bool saved = false;
    try {
        // The comment alone: the markers are not the page's to write back.
        auto repo = sessionRepository(m_services.photos);
        QFuture<int> write = repo.updateImageComment(id, comment);
        co_await write;
        saved = true;
    } catch (const std::exception &e) {
        if (guard)
            showErrorBar(this, QStringLiteral("Ошибка сохранения"), e);
    }
    if (!guard)
        co_return;
    m_isSaving = false;
    m_save->setBusy(false);
    if (saved) {
        showMessageBar(this, QStringLiteral("Комментарий сохранен"));
        closeRoute(this);
    }
}

QCoro::Task<> PhotoDetailScreen::recognizeWithAi() {
    ScreenGuard guard(this);
    if (m_isAnalyzing || refuseWrite())
        co_return;
    // The result goes to the photo's row even when the page is closed meanwhile, so everything
    // the analysis needs is taken now.
    const qint64 id = m_image.id;
    const QString filePath = m_image.filePath;
    // Taken before the analysis, so that the edit can tell the tags the analysis replaces from
    // those added while it ran.
    const std::optional<QString> before = m_tagsJson;
    const app::Provided<PhotoServices> photos = m_services.photos;
    setAnalyzing(true);
    // Set only together with the counter below, so that tagWriteEnded lowers it exactly when it
    // was raised: a missing key or a failed analysis ends before that point and must leave the
    // counter alone.
    bool writing = false;
    std::optional<db::ImageTagsWrite> written;
    QString failure;
    try {
        auto profiles = profileRepository(photos);
        QFuture<std::optional<db::TherapistProfileData>> read = profiles.getProfile();
        const std::optional<db::TherapistProfileData> profile = co_await read;
        std::optional<QString> key;
        if (profile) {
            QCoro::Task<std::optional<QString>> keyRead = storedApiKey(photos);
            key = co_await std::move(keyRead);
        }
        // Thrown to reach the handler below, so a missing profile, a missing key and an empty key
        // end in the same error bar as a failed analysis.
        if (!profile || !key || key->isEmpty())
            throw AppException(QStringLiteral("API ключ ИИ не настроен. Перейдите в настройки профиля."));
        const QString path = db::resolveImagePath(filePath);
        QCoro::Task<QList<QJsonObject>> analysis = ai::AiService().analyzeTrayPhoto(*key, path, profile->aiModel);
        const QList<QJsonObject> tags = co_await std::move(analysis);
        // Looked up now: the database may have been replaced during the analysis.
        auto sessions = sessionRepository(photos);
        if (guard) {
            writing = true;
            ++m_pendingTagWrites;
        }
        // Against the stored list: tags added by hand during the analysis stay.
        QFuture<db::ImageTagsWrite> write = sessions.editImageTags(id, analysisTagEdit(tags, before));
        written = co_await write;
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    if (!guard)
        co_return;
    if (writing)
        tagWriteEnded(written);
    if (written)
        showMessageBar(this, QStringLiteral("Анализ ИИ завершен"), kAnalysisDone, kErrorBarMs);
    else
        showMessageBar(this, QStringLiteral("Ошибка анализа: ") + failure, kAnalysisError, kErrorBarMs);
    setAnalyzing(false);
}

void PhotoDetailScreen::setAnalyzing(bool analyzing) {
    m_isAnalyzing = analyzing;
    m_analyzeSpinner->setVisible(analyzing);
    m_analyze->setVisible(!analyzing);
}

// Serves the add button, which passes neither position nor tag, and a click on a chip, which
// passes both. The edit is applied twice: to the shown list at once, then through writeTagEdit to
// the stored one.
QCoro::Task<> PhotoDetailScreen::editTag(std::optional<int> position, std::optional<QJsonObject> tag) {
    ScreenGuard guard(this);
    if (refuseWrite())
        co_return;
    // What the chip showed when the editor opened: the stored element, to find it again.
    QJsonValue original;
    if (position) {
        // A position outside the list leaves original a null value. The element is read before the
        // dialog opens because the list can change while it is open.
        const ai::TagListContent content = ai::readTagList(m_tagsJson);
        if (*position >= 0 && *position < content.elements.size())
            original = content.elements.at(*position).value;
    }
    auto editor = showDialog(this, new TagEditorDialog(tag, ai::tagDisplayOrder(), ai::tagCategoryColors()));
    const RouteResult result = co_await std::move(editor);
    if (!result || !guard)
        co_return;
    const TagEdit edit{position, original, result->value<QJsonObject>()};
    // Applied to the list as it is now, not as it was when the dialog opened, since the row watch
    // can replace it meanwhile.
    const TagEditOutcome outcome = applyTagEdit(m_tagsJson, edit);
    if (!outcome.error.isEmpty()) {
        // A list that cannot be read is left as it is stored.
        showErrorBar(this, QStringLiteral("Ошибка сохранения"), unreadableTagListText(outcome.error));
        co_return;
    }
    if (!outcome.changed)
        co_return;
    // Shown at once; the database applies the same edit to the list it holds.
    setTags(ai::encodeTagList(outcome.list));
    auto writing = writeTagEdit(storedTagEdit(edit));
    co_await std::move(writing);
}

QCoro::Task<> PhotoDetailScreen::writeTagEdit(db::ImageTagsEdit edit) {
    ScreenGuard guard(this);
    const qint64 id = m_image.id;
    // Raised before the write, so that a row arriving through the watch meanwhile does not
    // overwrite the edit already on show. While the page exists, tagWriteEnded lowers it again
    // after success and failure alike.
    ++m_pendingTagWrites;
    std::optional<db::ImageTagsWrite> written;
    std::exception_ptr failure;
    try {
        auto repo = sessionRepository(m_services.photos);
        QFuture<db::ImageTagsWrite> write = repo.editImageTags(id, std::move(edit));
        written = co_await write;
    } catch (...) {
        // Kept for later: the counter has to come down before the error is shown, and the page may
        // be gone by now.
        failure = std::current_exception();
    }
    if (!guard)
        co_return;
    tagWriteEnded(written);
    if (failure)
        showErrorBar(this, QStringLiteral("Ошибка сохранения"), failure);
}

// A successful write returns the list now stored; a failed one passes nothing and m_storedTags
// keeps the last known list. When the last write ends, that list replaces the shown one, which
// takes a failed edit off the page again. With two writes pending, the end of the first lowers the
// counter to 1 and only records the list; the end of the second brings it to 0 and shows it.
void PhotoDetailScreen::tagWriteEnded(const std::optional<db::ImageTagsWrite> &written) {
    --m_pendingTagWrites;
    if (written)
        m_storedTags = written->tags.value_or(QStringLiteral("[]"));
    if (m_pendingTagWrites == 0 && m_storedTags != m_tagsJson)
        setTags(m_storedTags);
}

void PhotoDetailScreen::followRow() {
    // The first function looks the repository up when it is called and works on its own copies of
    // the provider and the id, not on the page's members.
    keepWatching<std::optional<db::ImageItem>>(
        m_services, this,
        [photos = m_services.photos, id = m_image.id](QObject *parent) {
            auto repo = sessionRepository(photos);
            return repo.watchImage(id, parent);
        },
        [this](const std::optional<db::ImageItem> &row) { storedRowArrived(row); },
        [](const QString &text) {
            logLine(lcPhotos, QStringLiteral("PhotoDetail: the photo's row is not followed: ") + text);
        });
}

void PhotoDetailScreen::storedRowArrived(const std::optional<db::ImageItem> &row) {
    if (row) {
        // An untouched comment shows the stored one; a typed one stays until it is saved.
        const QString before = m_image.analystComment.value_or(QString());
        const QString stored = row->analystComment.value_or(QString());
        // m_image still holds the earlier row here, which is what tells typed text from untouched
        // text, so it is replaced only afterwards. With "a" stored before and "b" now, a field
        // showing "a" becomes "b", while one showing "ab" stays.
        if (m_comment->toPlainText() == before && stored != before)
            m_comment->setPlainText(stored);
        m_image = *row;
        storedTagsArrived(row->aiTags.value_or(QStringLiteral("[]")));
    }
    // No row and a row marked deleted count the same. The state can be reversed: a later row that
    // is not deleted enables the buttons again.
    m_gone = !row || row->isDeleted;
    m_goneText->setVisible(m_gone);
    for (QWidget *w : std::initializer_list<QWidget *>{m_save, m_rotate, m_delete, m_analyze, m_addTag})
        w->setEnabled(!m_gone);
    layoutPanels();
}

// The buttons are disabled once the photo is gone, but the writing actions ask here as well, since
// a chip can still be clicked.
bool PhotoDetailScreen::refuseWrite() {
    if (!m_gone)
        return false;
    showMessageBar(this, m_goneText->text(), BarColors::error, kErrorBarMs);
    return true;
}

QList<TypedDraft> PhotoDetailScreen::unsavedText() const {
    const QString typed = m_comment->toPlainText();
    // Compared with the latest known row, so an untouched field gives no draft. The key is the one
    // the constructor takes the draft back with.
    if (typed == m_image.analystComment.value_or(QString()))
        return {};
    return {TypedDraft{draftKey(m_image), QStringLiteral("комментарий к снимку"), {typed}}};
}

void PhotoDetailScreen::storedTagsArrived(const QString &tags) {
    // Recorded even while writes are pending, so tagWriteEnded has the newest list to fall back on
    // if the page's own write fails.
    m_storedTags = tags;
    // A write of the page's own is under way: its end shows the list.
    if (m_pendingTagWrites == 0 && tags != m_tagsJson)
        setTags(tags);
}

// Changes only what is shown; m_storedTags is left to the callers, which is how an edit can be on
// show before it is stored.
void PhotoDetailScreen::setTags(const QString &tags) {
    m_tagsJson = tags;
    rebuildChips();
}

void PhotoDetailScreen::rebuildChips() {
    // Deleted at once, not with deleteLater: chips waiting for deletion would still be children
    // and be found by tagChips().
    for (TagChip *chip : tagChips())
        delete chip;
    const ai::TagListContent content = ai::readTagList(m_tagsJson);
    for (int i = 0; i < content.elements.size(); ++i) {
        const ai::TagElement &element = content.elements.at(i);
        auto *chip = new TagChip(chipName(element), ai::tagCategoryColor(element.categoryOrOther()), m_chipArea);
        // Each chip's handler keeps its index and tag by value; both stay right because a change
        // of the list through setTags builds all chips anew.
        const QJsonObject tag = editableTag(element);
        connect(chip, &TagChip::clicked, this,
                [this, i, tag] { startDetached(lcPhotos, editTag(i, tag), QStringLiteral("PhotoDetail tag edit: ")); });
        m_chipFlow->addWidget(chip);
        // A layout shows a new child only on its next pass and measures hidden ones as none: the
        // panel would be sized without the new chips until the window is resized.
        chip->show();
    }
    m_chipArea->updateGeometry();
    // The chips' rows add to the panel's height, so the panel is placed again after the area has
    // announced its new size.
    layoutPanels();
}

} // namespace tz::photos
