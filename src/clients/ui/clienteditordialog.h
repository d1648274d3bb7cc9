#pragma once

#include "app/repositories.h"
#include "app/ui/drafts.h"
#include "app/ui/pickers.h"
#include "core/clock.h"
#include "database/records.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <optional>

class QLabel;
class QPushButton;

namespace tz::app {
class FormTextField;
class BusyButton;
} // namespace tz::app

namespace tz::clients {

// The form that creates a client (no row) or edits one; closes with the saved client's id. An
// edited client's form follows the stored row: an untouched field shows the stored value, and a
// client archived meanwhile is said in the form, which then saves nothing.
class ClientEditorDialog : public QWidget, public app::HoldsTypedText {
    Q_OBJECT
public:
    // now: the day the date fields' calendars start from.
    ClientEditorDialog(app::Repositories repos, NowSource now, std::optional<db::Client> client = std::nullopt,
                       app::Pickers pickers = {}, QWidget *parent = nullptr);

    // The fields typed and not saved.
    QList<app::TypedDraft> unsavedText() const override;

    // The seven fields in their order on the form.
    const QList<app::FormTextField *> &fields() const { return m_fields; }
    bool isSaving() const { return m_saving; }
    QPushButton *saveButton() const;
    QPushButton *cancelButton() const { return m_cancel; }

    QCoro::Task<void> saveClient();
    QCoro::Task<void> pickClientDate(app::FormTextField *field);

private:
    void setSaving(bool saving);
    void followRecord(const std::optional<db::Client> &row);
    QStringList typedTexts() const;
    QString draftKey() const;

    app::Repositories m_repos;
    NowSource m_now;
    app::Pickers m_pickers;
    std::optional<db::Client> m_client;
    // The texts the form opened with: what a save compares against.
    QStringList m_openedTexts;
    QList<app::FormTextField *> m_fields;
    app::BusyButton *m_save = nullptr;
    QLabel *m_goneText = nullptr;
    // The edited client is archived or no longer there.
    bool m_gone = false;
    QPushButton *m_cancel = nullptr;
    bool m_saving = false;
};

} // namespace tz::clients
