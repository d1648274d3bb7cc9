#pragma once

#include <QCoroTask>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

namespace tz::app {

// The pages and actions that the main shell opens but that other parts of the program provide.
// Each part fills its own entries in the registry at install time
// (registry.entries<ShellHooks>(), see installApplicationParts in main); a screen receives the
// table as an app::Hooks<ShellHooks> from whoever builds it. Where an entry is left empty, its
// tab shows the tab's title over an empty page and its action says in a message bar that it is
// not available yet.
struct ShellHooks {
    // Pages of the four tabs, built afresh every time a tab is shown.
    std::function<QWidget *()> clientsPage;
    std::function<QWidget *()> schedulePage;
    std::function<QWidget *()> financePage;
    std::function<QWidget *()> settingsPage;
    // The panel above every tab page (none: no panel).
    std::function<QWidget *()> todayPanel;

    // Quick actions; `from` is a widget of the shell (for the navigator and message bars).
    // presetClientId: the client chosen in advance (client feed, day timeline); none lets the user pick.
    std::function<void(QWidget *from, QString date, QString time, QString eventType,
                       std::optional<qint64> presetClientId)>
        openBooking;
    std::function<void(QWidget *from)> openNewClient;
    // The same form for a screen that goes on with the new client: completes with its id, or
    // none when the form was cancelled.
    std::function<QCoro::Task<std::optional<qint64>>(QWidget *from)> createClient;
    std::function<void(QWidget *from)> startExpressSession;
    std::function<void(QWidget *from)> openFeedback;
    // Opens the session brief for a session id (reminder payloads).
    std::function<void(QWidget *from, qint64 sessionId)> openSessionBrief;
    // Opens the session page for a session id.
    std::function<void(QWidget *from, qint64 sessionId)> openSessionWorkspace;
    // Opens the card of one client.
    std::function<void(QWidget *from, qint64 clientId)> openClientCard;
    // Asks whom an unidentified (express) session belongs to.
    std::function<void(QWidget *from, qint64 sessionId)> openIdentifyClient;
};

// The screens behind settings tiles that other parts of the program provide, filled in the
// registry at install time (registry.entries<SettingsHooks>()) and received as an
// app::Hooks<SettingsHooks>. An entry left empty opens a page that plainly says the part is not
// there yet.
struct SettingsHooks {
    std::function<void(QWidget *from)> openArchive;      // "Архив и восстановление"
    std::function<void(QWidget *from)> openWorkingHours; // "Настройки графика"
    std::function<void(QWidget *from)> openCloudSync;    // "Синхронизация"
    std::function<void(QWidget *from)> openBackups;      // "Машина времени"
};

} // namespace tz::app
