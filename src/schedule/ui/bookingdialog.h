#pragma once

#include "schedule/bookingsave.h"

#include "app/repositories.h"
#include "app/ui/pickers.h"
#include "app/ui/shellhooks.h"
#include "database/codevalues.h"
#include "database/records.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace tz::app {
class MoneyField;
class Spinner;
} // namespace tz::app

namespace tz::schedule {

// The five kinds of entry, in the order of the type list: value and label.
struct BookingEventType {
    QString value;
    QString label;
};
const QList<BookingEventType> &bookingEventTypes();

// The durations offered: the fixed choices together with the current one, ascending.
QList<int> bookingDurationChoices(int current);

// What the booking form works with: the repositories, the date and time pickers, and the shell's
// entries (the new client form).
struct BookingServices {
    app::Repositories repos;
    app::Pickers pickers;
    app::Hooks<app::ShellHooks> shell;
    // What a booking in the past and the free slots count from.
    NowSource now = systemNow;
};

// The form through which a client session or a professional event enters the schedule. Closes
// with true after a save, with no value otherwise.
class BookingDialog : public QWidget {
    Q_OBJECT
public:
    BookingDialog(BookingServices services, QString initialDate, QString initialTime,
                  std::optional<qint64> presetClientId, QString initialEventType, QWidget *parent = nullptr);

    QString eventType() const { return m_eventType; }
    int durationMinutes() const { return m_duration; }
    QString date() const { return m_date; }
    QString time() const { return m_time; }
    std::optional<db::Client> selectedClient() const { return m_selectedClient; }
    std::optional<db::Client> linkedClient() const { return m_linkedClient; }
    bool isSaving() const { return m_saving; }
    std::optional<QString> errorText() const { return m_error; }
    BookingForm form() const;

    // The names in the candidate list, in their order.
    QStringList candidateNames() const;

    void setEventType(const QString &type);
    void setDuration(int minutes);
    void chooseCandidate(int row);
    void clearPickedClient();

    QCoro::Task<void> pickBookingDate();
    QCoro::Task<void> pickBookingTime();
    QCoro::Task<void> createClientFromBooking();
    // What the main button runs; does nothing while a save runs.
    void startSave();

    // Used by the save through its host.
    void setSaving(bool saving);
    void setError(const std::optional<QString> &text);
    void setTime(const QString &time);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Down and Up in the search field move the highlight through the candidates.
    void moveCandidate(int step);
    void initBookingDialog(std::optional<qint64> presetClientId, const QString &initialEventType);
    QCoro::Task<void> loadPresetClient(qint64 id);
    QCoro::Task<void> loadDefaultSlotDuration();
    void setClients(const QList<db::Client> &clients);
    std::optional<db::Client> &pickedClient();
    void refresh();
    void refreshCandidates();
    void refreshDurations();
    void fitContent();

    app::Repositories m_repos;
    app::Pickers m_pickers;
    app::Hooks<app::ShellHooks> m_shell;
    NowSource m_now;
    QString m_initialDate;
    QString m_eventType = db::EventType::client;
    int m_duration = 50;
    QString m_searchText;
    bool m_saving = false;
    std::optional<QString> m_error;
    std::optional<db::Client> m_selectedClient;
    std::optional<db::Client> m_linkedClient;
    std::optional<db::Client> m_noClient; // the picker's client for the types without one
    // The cost the automatic "0" of a training replaced, while that "0" stands untouched.
    std::optional<QString> m_costBeforeTraining;
    QString m_date;
    QString m_time;
    QList<db::Client> m_clients;
    QList<db::Client> m_shownCandidates;

    QScrollArea *m_scroll = nullptr;
    QLabel *m_icon = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_errorBox = nullptr;
    QComboBox *m_typeBox = nullptr;
    QWidget *m_titleSection = nullptr;
    QLineEdit *m_titleEdit = nullptr;
    QWidget *m_clientSection = nullptr;
    QLabel *m_clientCaption = nullptr;
    QWidget *m_clientTile = nullptr;
    QLabel *m_clientName = nullptr;
    QToolButton *m_clearClient = nullptr;
    QWidget *m_searchRow = nullptr;
    QLineEdit *m_searchEdit = nullptr;
    QToolButton *m_createClient = nullptr;
    QListWidget *m_candidates = nullptr;
    QPushButton *m_dateButton = nullptr;
    QPushButton *m_timeButton = nullptr;
    QComboBox *m_durationBox = nullptr;
    QLabel *m_costCaption = nullptr;
    app::MoneyField *m_costEdit = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_main = nullptr;
    app::Spinner *m_mainSpinner = nullptr;
};

// The dialog's side of the save: its in-window questions and the closing with the warning bar.
class DialogBookingHost : public BookingHost {
public:
    explicit DialogBookingHost(BookingDialog *dialog);
    bool isShown() const override;
    BookingForm form() const override;
    void setSaving(bool saving) override;
    void setError(const std::optional<QString> &text) override;
    void setTime(const QString &time) override;
    QCoro::Task<std::optional<bool>> confirmPastBooking() override;
    QCoro::Task<std::optional<ConflictAnswer>> showSlotConflictDialog(QString start, QString end,
                                                                      QStringList freeSlots,
                                                                      QStringList kept) override;
    void closeSaved(int cancelled) override;
    void restartSave() override;

private:
    QPointer<BookingDialog> m_dialog;
    BookingForm m_lastForm;
};

// The content of the "Время уже занято" question; closes with a ConflictAnswer map
// ("action", and "slot" with MOVE). kept: the held sessions a replace leaves in place.
QWidget *buildSlotConflictDialog(const QString &start, const QString &end, const QStringList &freeSlots,
                                 const QStringList &kept = {});

// Shows the dialog over from's window.
void openBookingDialog(QWidget *from, const BookingServices &services, const QString &date, const QString &time,
                       const QString &eventType, std::optional<qint64> presetClientId);

} // namespace tz::schedule
