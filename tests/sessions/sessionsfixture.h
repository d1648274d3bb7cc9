#pragma once

// A shown window over a practice database with the session part's screens installed.

#include "sessionpageparts.h"
#include "ui/viewfixture.h"

#include "app/lockservice.h"
#include "app/ui/shellhooks.h"
#include "database/schedulerepository.h"
#include "database/sessionrepository.h"
#include "schedule/notificationservice.h"
#include "sessions/ui/sessionsparts.h"
#include "sessions/ui/sessionworkspacescreen.h"

#include <QDir>
#include <QLabel>

namespace tz::test {

// A biometric prompt that answers as told.
class AnsweringPrompt : public app::PlatformAuthenticator {
public:
    explicit AnsweringPrompt(bool answer) : m_answer(answer) {}
    QCoro::Task<bool> isAvailable() override { co_return true; }
    QCoro::Task<bool> authenticate(QString) override { co_return m_answer; }

private:
    bool m_answer;
};

struct SessionsFixture : ViewFixture {
    SessionsFixture() {
        provideRepositories();
        registry.provide<schedule::NotificationService>([this](app::ServiceRegistry &) { return notifications; });
        sessions::installSessionParts(registry, repo.clock());
        usePrompt(true);
    }
    // The lock starts locked; its prompt grants access or not.
    void usePrompt(bool grants) {
        registry.provide<app::LockService>([grants](app::ServiceRegistry &) {
            return std::make_shared<app::LockService>(std::make_shared<AnsweringPrompt>(grants));
        });
    }
    ~SessionsFixture() {
        nav()->closeAllAboveFirst();
        settle();
    }
    // What the session part's openers give a screen, from the fixture's registry as it is now.
    sessions::SessionServices services() { return sessions::sessionServices(registry, repo.clock()); }

    // The content of the top route when it is a T.
    template <class T>
    T *top() const {
        return qobject_cast<T *>(nav()->topContent());
    }
    template <class T>
    T *waitForTop() const {
        waitUntil([this] { return top<T>() != nullptr; });
        return top<T>();
    }
    // The text of the visible label with this object name inside w.
    static QString labelText(QWidget *w, const QString &name) {
        for (auto *l : w->findChildren<QLabel *>(name)) {
            if (l->isVisibleTo(w))
                return l->toolTip().isEmpty() ? l->text() : l->toolTip();
        }
        return {};
    }
    void setSessionCost(qint64 id, qint64 cost) {
        repo.sql(QStringLiteral("UPDATE sessions SET session_cost = %1 WHERE id = %2").arg(cost).arg(id));
    }
    // A picture of the window to look at, when TZ_SCREENSHOT_DIR names a folder.
    void shoot(const QString &name) {
        const QString dir = qEnvironmentVariable("TZ_SCREENSHOT_DIR");
        if (dir.isEmpty() || !QDir().mkpath(dir))
            return;
        settle();
        shown.root.grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
    QString lastText() const { return lastBar() ? lastBar()->text : QString(); }

    std::shared_ptr<schedule::NotificationService> notifications = std::make_shared<schedule::NotificationService>();
};

} // namespace tz::test
