#pragma once

#include "ai/taglist.h"
#include "app/ui/drafts.h"
#include "database/records.h"
#include "database/sessionrepository.h"
#include "photos/ui/photoservices.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QWidget>

#include <optional>

class QLabel;
class QPlainTextEdit;
class QToolButton;
class QPushButton;

namespace tz::app {
class BusyButton;
class Card;
class FlowLayout;
class PageHeader;
class Spinner;
} // namespace tz::app

namespace tz::photos {

class TagChip;
class ZoomableImageView;

// The full-window page of one photograph: zoom, quarter-turn rotation, the analyst's comment,
// the tag list with its editor and the AI analysis, deletion. Every change is written at once
// (the comment on "СОХРАНИТЬ"); the galleries follow through their watched queries. The page
// follows the stored row: an untouched comment shows the stored one, and a photograph deleted
// meanwhile is said on the page and written no more.
class PhotoDetailScreen : public QWidget, public app::HoldsTypedText {
    Q_OBJECT
public:
    PhotoDetailScreen(PhotoViewServices services, db::ImageItem image, std::optional<QString> title = std::nullopt,
                      QWidget *parent = nullptr);

    // The comment typed and not saved.
    QList<app::TypedDraft> unsavedText() const override;

    const db::ImageItem &image() const { return m_image; }
    QString titleText() const;
    QString tagsJson() const { return m_tagsJson; }
    int turns() const { return m_turns; }
    bool showPanels() const { return m_showPanels; }
    bool isSaving() const { return m_isSaving; }
    bool isAnalyzing() const { return m_isAnalyzing; }

    // The actions of the page.
    void togglePanels();
    QCoro::Task<> rotatePhoto();
    QCoro::Task<> deletePhoto();
    QCoro::Task<> saveComment();
    QCoro::Task<> recognizeWithAi();
    // A chip's position and tag object, or neither for a new tag.
    QCoro::Task<> editTag(std::optional<int> position = std::nullopt, std::optional<QJsonObject> tag = std::nullopt);

    // Parts the tests reach.
    app::BusyButton *saveButton() const { return m_save; }
    QList<TagChip *> tagChips() const;

protected:
    void resizeEvent(QResizeEvent *) override;
    void paintEvent(QPaintEvent *) override;

private:
    QCoro::Task<> loadPhoto();
    // Applies the edit to the stored list on the database worker.
    QCoro::Task<> writeTagEdit(db::ImageTagsEdit edit);
    // A write of the tag list has ended (with the row's list, or none when it failed): with no
    // other write under way the page shows the stored list.
    void tagWriteEnded(const std::optional<db::ImageTagsWrite> &written);
    // Watches the photo's row so that tags written elsewhere (automatic tagging) are shown.
    void followRow();
    void storedRowArrived(const std::optional<db::ImageItem> &row);
    // True (with a bar saying why) when the photograph is no longer there to write to.
    bool refuseWrite();
    void storedTagsArrived(const QString &tags);
    void setAnalyzing(bool analyzing);
    void setTags(const QString &tags);
    void rebuildChips();
    void updatePanels();
    void layoutPanels();

    PhotoViewServices m_services;
    db::ImageItem m_image;
    std::optional<QString> m_title;
    QString m_tagsJson;
    // The list as last known stored; shown once no write of the page's is under way.
    QString m_storedTags;
    int m_pendingTagWrites = 0;
    int m_turns = 0;
    bool m_showPanels = true;
    bool m_isSaving = false;
    bool m_isAnalyzing = false;
    bool m_gone = false;

    ZoomableImageView *m_view;
    QWidget *m_topBar;
    app::PageHeader *m_header;
    QToolButton *m_rotate;
    QToolButton *m_delete;
    app::Card *m_bottom;
    QWidget *m_bottomScroll;
    QPlainTextEdit *m_comment;
    QLabel *m_goneText;
    app::BusyButton *m_save;
    QPushButton *m_analyze;
    app::Spinner *m_analyzeSpinner;
    QToolButton *m_addTag;
    QWidget *m_chipArea;
    app::FlowLayout *m_chipFlow;
};

} // namespace tz::photos
