#pragma once

#include "reports/supervisionselection.h"
#include "reports/ui/supervisionservices.h"

#include <QAbstractButton>
#include <QCoroTask>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tz::app {
class Spinner;
class ToggleSwitch;
}

namespace tz::reports {

// A photograph of the session cards: 60 by 80, cropped to fill, an accent frame and a check
// mark when picked.
class PhotoThumb : public QAbstractButton {
    Q_OBJECT
public:
    PhotoThumb(qint64 photoId, QWidget *parent = nullptr);
    qint64 photoId() const { return m_id; }
    void setImage(const QImage &image);
    bool hasImage() const { return !m_image.isNull(); }
    void setPicked(bool picked);
    bool isPicked() const { return m_picked; }
    QSize sizeHint() const override { return {60, 80}; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    qint64 m_id;
    QImage m_image;
    bool m_picked = false;
};

// "Режим супервизии": the client's photographs are picked for a PDF album or a slide show, with
// what to hide or show.
class SupervisionExportDialog : public QWidget {
    Q_OBJECT
public:
    enum class LoadState { Loading, Failed, Loaded };

    SupervisionExportDialog(db::Client client, std::optional<QList<qint64>> preselectedPhotoIds,
                            SupervisionServices services, QWidget *parent = nullptr);

    const PhotoSelection &selection() const { return m_selection; }
    const SupervisionOptions &options() const { return m_options; }
    bool isGenerating() const { return m_generating; }
    LoadState loadState() const { return m_loadState; }
    const QList<SessionWithPhotos> &sessions() const { return m_sessions; }
    bool isCompact() const { return m_compact; }

    QList<PhotoThumb *> thumbs() const;
    QList<QAbstractButton *> sessionBoxes() const { return m_sessionBoxes; }
    // The text the photograph list shows instead of cards, or empty.
    QString listMessage() const;

    // Runs the export with the sessions as loaded (none while loading) and shows its outcome.
    QCoro::Task<void> exportPdfAlbum(QList<SessionWithPhotos> sessions);
    // Closes the dialog and starts the slide show of the picked photographs.
    void startPresentation();

    // As tall as allowed: the window caps it.
    QSize sizeHint() const override { return {700, 800}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int) const override { return 800; }

protected:
    void resizeEvent(QResizeEvent *e) override;

private:
    QCoro::Task<void> loadSessionsWithPhotos();
    QWidget *buildHeader();
    QWidget *buildOptions();
    QWidget *buildActions();
    void buildBody(bool compact);
    void buildPhotoList();
    void refresh();
    void setGenerating(bool on);

    db::Client m_client;
    SupervisionServices m_services;
    SupervisionOptions m_options;
    PhotoSelection m_selection;
    LoadState m_loadState = LoadState::Loading;
    QList<SessionWithPhotos> m_sessions;
    bool m_generating = false;
    bool m_compact = false;

    QVBoxLayout *m_layout = nullptr;
    QWidget *m_body = nullptr;
    QWidget *m_optionsPanel = nullptr;
    QWidget *m_photoPanel = nullptr;
    QVBoxLayout *m_photoLayout = nullptr;
    QPushButton *m_selectAll = nullptr;
    QLabel *m_listMessage = nullptr;
    QList<QAbstractButton *> m_sessionBoxes;
    QList<QList<PhotoThumb *>> m_sessionThumbs;
    QPushButton *m_pdfButton = nullptr;
    QPushButton *m_presentButton = nullptr;
    app::Spinner *m_pdfSpinner = nullptr;
};

// Shows the dialog over the page of `from`.
void openSupervisionExport(QWidget *from, db::Client client, std::optional<QList<qint64>> preselectedPhotoIds,
                           SupervisionServices services);

} // namespace tz::reports
