#pragma once

#include "app/navigator.h"
#include "app/rootwindow.h"
#include "app/theme.h"

#include "testsupport.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QTest>

#include <memory>

namespace tz::test {

// What an awaited route handed back, filled in by collect().
struct Outcome {
    bool done = false;
    tz::ui::RouteResult value;
};

inline QCoro::Task<> collectInto(QCoro::Task<tz::ui::RouteResult> task, std::shared_ptr<Outcome> out) {
    out->value = co_await std::move(task);
    out->done = true;
}

// Awaits the task in the background; the outcome fills in when it completes.
inline std::shared_ptr<Outcome> collect(QCoro::Task<tz::ui::RouteResult> task) {
    auto out = std::make_shared<Outcome>();
    collectInto(std::move(task), out);
    return out;
}

// Lets queued calls and deferred deletions run.
inline void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The visible button with this text inside w, or nullptr.
inline QAbstractButton *findButton(QWidget *w, const QString &text) {
    for (auto *b : w->findChildren<QAbstractButton *>()) {
        if (b->text() == text && b->isVisible())
            return b;
    }
    return nullptr;
}

// A shown root window with instant transitions.
struct ShownRoot {
    ShownRoot() {
        tz::ui::Motion::setScale(0);
        root.resize(800, 600);
        root.setFirstPage(new QWidget);
        root.show();
        if (!QTest::qWaitForWindowExposed(&root))
            qWarning("root window not exposed");
    }
    tz::ui::Navigator *nav() const { return root.navigator(); }
    tz::ui::RootWindow root;
};

} // namespace tz::test
