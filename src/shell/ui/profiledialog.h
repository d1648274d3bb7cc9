#pragma once

#include "app/ui/drafts.h"
#include "app/ui/formfields.h"

#include "ai/aiservice.h"
#include "database/profilerepository.h"
#include "schedule/ringtone.h"
#include "security/securestore.h"

#include <QAbstractButton>
#include <QCoroTask>
#include <QHash>
#include <QStringList>
#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;

namespace tz::app {
class BusyButton;
class Card;
class Spinner;
class ToggleSwitch;
} // namespace tz::app

namespace tz::shell {

// The four blocks of the dialog, by the section key a settings tile passes.
inline const QString kSectionPersonal = QStringLiteral("personal");
inline const QString kSectionAi = QStringLiteral("ai");
inline const QString kSectionNotifications = QStringLiteral("notifications");
inline const QString kSectionSecurity = QStringLiteral("security");

// The validators of the dialog: the message to show, or an empty text.
QString validateTherapistName(const QString &text);
// Empty (blanks only) keeps the current PIN; anything else must be four ASCII digits.
QString validateNewPin(const QString &text);
// Empty (blanks only) keeps the current master password; else at least 8 characters, trimmed.
QString validateNewMasterPassword(const QString &text);

// The reminder lead times offered, in minutes, with their labels.
struct LeadTimeChoice {
    QString label;
    int minutes;
};
const QList<LeadTimeChoice> &leadTimeChoices();

// What the profile dialog works with besides the profile: the AI client it lists the models
// with, the channel of the end-of-session sound picker and the store the AI key is kept in.
struct ProfileDialogServices {
    ai::AiService ai;
    std::shared_ptr<schedule::MethodChannel> ringtone;
    std::shared_ptr<security::SecureStore> secrets;
};

// "Настройки профиля": edits the single therapist profile row, the AI key (kept in the secure
// store), the reminder lead time, the end-of-session sound, the PIN and the master password.
// Nothing is written until "Сохранить". The PIN and the master password are stored hashed, so
// their fields start empty and an empty field keeps the stored value.
class ProfileSettingsDialog : public QWidget, public app::HoldsTypedText {
    Q_OBJECT
public:
    ProfileSettingsDialog(const QString &section, db::ProfileRepository repository, ProfileDialogServices services,
                          QWidget *parent = nullptr);

    // The therapist's data typed and not saved (never the PIN, the password or the key).
    QList<app::TypedDraft> unsavedText() const override;

    QString section() const { return m_section; }
    bool isLoading() const { return m_isLoading; }
    bool isSaving() const { return m_isSaving; }
    bool loadFailed() const { return m_loadFailed; }
    bool isLoadingModels() const { return m_isLoadingModels; }
    QStringList modelNames() const { return m_modelNames; }
    QString selectedModel() const { return m_selectedModel; }
    int reminderMinutes() const { return m_reminderMinutes; }
    std::optional<QString> soundUri() const { return m_soundUri; }
    std::optional<QString> soundName() const { return m_soundName; }
    bool hasMasterPassword() const { return m_hasMasterPassword; }
    bool isAutoAnalysisEnabled() const;
    std::optional<QString> highlightedSection() const { return m_highlightedSection; }

    app::FormTextField *nameField() const { return m_name; }
    app::SecretField *masterPasswordField() const { return m_masterPassword; }
    app::BusyButton *saveButton() const { return m_save; }
    QPushButton *cancelButton() const { return m_cancel; }
    // The caption box of a block (section key), or nullptr.

    QCoro::Task<> loadModelList(QString apiKey);
    QCoro::Task<> selectSessionEndSound();
    QCoro::Task<> saveProfileSettings();

    static constexpr int kScrollMs = 600;
    static constexpr int kHighlightMs = 2000;

signals:
    void loaded();
    void modelsLoaded();
    void soundPicked();
    void saveFinished(bool ok);

private:
    QCoro::Task<> loadProfileSettings();
    db::TherapistProfileCompanion formValues() const;
    void followProfile(const db::TherapistProfileData &row);
    QList<app::FormTextField *> draftFields() const;
    void scrollToSection();
    void setHighlightedSection(std::optional<QString> section);
    void setSaving(bool saving);
    void setLoadingModels(bool loading);
    void refreshModelSelector();
    void refreshLeadTimeSelector();
    void refreshSoundRow();
    QWidget *buildProfileSettingsForm();
    app::SecretField *buildMasterPasswordField(const QString &label, QWidget *parent);
    app::SecretField *replaceMasterPasswordField(const QString &label);
    QWidget *buildCaption(const QString &section, const QString &text, QWidget *parent);

    QString m_section;
    db::ProfileRepository m_repository;
    ProfileDialogServices m_services;

    bool m_isLoading = true;
    bool m_isSaving = false;
    bool m_loadFailed = false;
    bool m_keyAvailable = true; // the secure store answered: the key field can be saved
    bool m_isLoadingModels = false;
    QStringList m_modelNames{QStringLiteral("gemini-1.5-flash"), QStringLiteral("gemini-1.5-pro")};
    bool m_hasMasterPassword = false;
    bool m_rowLoaded = false;
    // The form's values as the stored row filled them: a save writes what differs.
    std::optional<db::TherapistProfileCompanion> m_loadedValues;
    QStringList m_loadedTexts;
    int m_reminderMinutes = 60;
    std::optional<QString> m_soundUri;
    std::optional<QString> m_soundName;
    QString m_selectedModel = QStringLiteral("gemini-1.5-flash");
    std::optional<QString> m_highlightedSection;

    QStackedWidget *m_stack = nullptr;
    app::Spinner *m_spinner = nullptr;
    QScrollArea *m_scroll = nullptr;
    QLabel *m_loadError = nullptr;
    QHash<QString, QWidget *> m_captions;
    app::FormTextField *m_name = nullptr;
    app::FormTextField *m_specialization = nullptr;
    app::FormTextField *m_phone = nullptr;
    app::FormTextField *m_email = nullptr;
    app::FormTextField *m_officeAddress = nullptr;
    app::FormTextField *m_directions = nullptr;
    app::SecretField *m_apiKey = nullptr;
    app::SecretField *m_pin = nullptr;
    app::SecretField *m_masterPassword = nullptr;
    QComboBox *m_modelBox = nullptr;
    QComboBox *m_leadTimeBox = nullptr;
    QToolButton *m_refreshModels = nullptr;
    app::Spinner *m_modelsSpinner = nullptr;
    app::ToggleSwitch *m_autoAnalysis = nullptr;
    QAbstractButton *m_soundRow = nullptr;
    QLabel *m_soundNameLabel = nullptr;
    app::BusyButton *m_save = nullptr;
    QPushButton *m_cancel = nullptr;
};

// Opens the dialog over the window of from, for the block of section.
void openProfileSettings(QWidget *from, const QString &section, db::ProfileRepository repository,
                         ProfileDialogServices services);

} // namespace tz::shell
