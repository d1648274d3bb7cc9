#pragma once

#include "app/ui/shellhooks.h"
#include "photos/ui/photoadding.h"
#include "photos/ui/photoservices.h"

#include <QString>
#include <QWidget>

#include <QCoroTask>

namespace tz::app {
class ServiceRegistry;
}

namespace tz::photos {

// The quick action "Экспресс-старт": closes the quick-action sheet holding `from`, creates a
// completed express session for today, takes its first photograph with the camera page
// ("express", "Экспресс-снимок") and opens the session page. Without a photograph the session
// stays as it is and nothing more happens. Started without being awaited. shell: where the
// session page opens.
void startExpressSession(QWidget *from, app::Provided<PhotoServices> services, app::Hooks<app::ShellHooks> shell);
QCoro::Task<void> runExpressSession(QPointer<QWidget> from, app::Provided<PhotoServices> services,
                                    app::Hooks<app::ShellHooks> shell);

inline const QString kExpressTitle = QStringLiteral("Экспресс-снимок");
inline const QString kSessionPageMissingText =
    QStringLiteral("Снимок сохранён в экспресс-сеанс. Страница сеанса пока недоступна");

// Installs what the photos part provides to the rest of the program: the services the photo
// operations use (PhotoServices, built on the database that is open: its repositories, the AI
// key from the encrypted store, real waits and files, the file dialog), the photo views of other
// parts' screens and the express start of the main shell. Call once at start-up; the registry
// lives for the whole run.
void installPhotoParts(app::ServiceRegistry &registry);
// Only the photo views of other parts' screens (PhotoEmbeds), for tests that bring their own
// PhotoServices.
void installPhotoViews(app::ServiceRegistry &registry);

// The services of the photo views from registry (the views made by the photos part's entries
// get them from here).
PhotoViewServices photoViewServices(app::ServiceRegistry &registry);

} // namespace tz::photos
