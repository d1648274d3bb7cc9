/*
 * Keeps one watch running for its owner and passes results and errors to callbacks. Each restart
 * drops the old watch and starts a new one, at construction and whenever the replacement source
 * reports a change.
 */
#include "database/watchhookup.h"

#include "core/errors.h"
#include "database/databasemanager.h"

namespace tz::db {

ReplacementSource replacementsOf(DatabaseManager *manager) {
    QPointer<DatabaseManager> source(manager);
    return [source](QObject *context, std::function<void()> onReplaced) {
        if (source)
            QObject::connect(source.data(), &DatabaseManager::changed, context, std::move(onReplaced));
    };
}

WatchHookup::WatchHookup(QObject *owner, Start start, std::function<void(WatchBase &)> onDelivered,
                         std::function<void(const QString &)> onFailed, const ReplacementSource &replacements)
    : QObject(owner), m_start(std::move(start)), m_onDelivered(std::move(onDelivered)),
      m_onFailed(std::move(onFailed)) {
    // Hooked up before the first start, so a start that fails can still be tried again at the next
    // replacement.
    if (replacements)
        replacements(this, [this] { restart(); });
    restart();
}

void WatchHookup::restart() {
    if (WatchBase *old = m_watch.data()) {
        // Disconnected before cancel(), so nothing the old watch emits from here on reaches the
        // callbacks.
        disconnect(old, nullptr, this, nullptr);
        old->cancel();
        old->deleteLater(); // restart may be called from the old stream's own signal
    }
    m_watch = nullptr;
    WatchBase *watch = nullptr;
    try {
        watch = m_start(this);
    } catch (const std::exception &e) {
        // m_watch stays null here. In the first run this callback is called from inside the
        // constructor.
        if (m_onFailed)
            m_onFailed(errorText(e));
        return;
    }
    m_watch = watch;
    connect(watch, &WatchBase::delivered, this, [this, watch] {
        if (m_onDelivered)
            m_onDelivered(*watch);
    });
    connect(watch, &WatchBase::failed, this, [this](const QString &text) {
        if (m_onFailed)
            m_onFailed(text);
    });
}

} // namespace tz::db
