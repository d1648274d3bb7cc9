/*
 * Lends the right to replace the database file to one coroutine at a time. The guard and its
 * leases share one State, so a lease can still be released after the guard is gone. acquire()
 * takes a free state at once or queues a promise and waits for it. release() finishes the first
 * queued promise, or marks the state free when none waits.
 */
#include "backup/replacementguard.h"

#include <QCoroFuture>
#include <QPointer>
#include <QPromise>

#include <deque>

namespace tz::backup {

struct ReplacementGuard::Lease::State {
    bool held = false;
    std::deque<std::shared_ptr<QPromise<void>>> waiters;
    QPointer<ReplacementGuard> owner;
};

ReplacementGuard::Lease &ReplacementGuard::Lease::operator=(Lease &&other) noexcept {
    if (this != &other) {
        release();
        m_state = std::move(other.m_state);
    }
    return *this;
}

void ReplacementGuard::Lease::release() {
    // Emptying the member first makes a second release(), such as the destructor's, do nothing.
    const std::shared_ptr<State> state = std::move(m_state);
    m_state.reset();
    if (!state)
        return;
    if (!state->waiters.empty()) {
        // The guard passes straight to the next in line, so nobody can slip in between.
        const std::shared_ptr<QPromise<void>> next = state->waiters.front();
        state->waiters.pop_front();
        next->finish();
    } else {
        state->held = false;
    }
    if (state->owner)
        emit state->owner->changed();
}

ReplacementGuard::ReplacementGuard(QObject *parent) : QObject(parent), m_state(std::make_shared<Lease::State>()) {
    m_state->owner = this;
}

ReplacementGuard::~ReplacementGuard() = default;

QCoro::Task<ReplacementGuard::Lease> ReplacementGuard::acquire() {
    // The local copy keeps the state alive while this call waits, even if the guard is destroyed.
    const std::shared_ptr<Lease::State> state = m_state;
    if (!state->held) {
        state->held = true;
        emit changed();
        co_return Lease(state);
    }
    auto turn = std::make_shared<QPromise<void>>();
    turn->start();
    state->waiters.push_back(turn);
    QFuture<void> waiting = turn->future();
    co_await waiting;
    co_return Lease(state);
}

bool ReplacementGuard::isHeld() const { return m_state->held; }

int ReplacementGuard::waiting() const { return int(m_state->waiters.size()); }

} // namespace tz::backup
