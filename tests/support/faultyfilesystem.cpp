/*
 * Wraps another file system, logs the calls and makes chosen ones throw. Each operation passes
 * through enter() first, which records it and checks the rules added by failNext(); if it throws,
 * the inner file system is not touched. The log and the rules share one mutex, which is released
 * before the inner call runs.
 */
#include "faultyfilesystem.h"

#include "core/errors.h"

namespace tz::test {

namespace {

const char *opName(FaultyFileSystem::Op op) {
    switch (op) {
    case FaultyFileSystem::Op::Exists:
        return "exists";
    case FaultyFileSystem::Op::Copy:
        return "copy";
    case FaultyFileSystem::Op::Rename:
        return "rename";
    case FaultyFileSystem::Op::Remove:
        return "remove";
    }
    return "?";
}

} // namespace

FaultyFileSystem::FaultyFileSystem(std::shared_ptr<FileSystem> inner) : m_inner(std::move(inner)) {}

// Rules add up rather than replace each other; an empty suffix matches any path.
void FaultyFileSystem::failNext(Op op, int times, const QString &pathSuffix) {
    QMutexLocker lock(&m_mutex);
    m_rules.append(Rule{op, pathSuffix, times});
}

QStringList FaultyFileSystem::calls() const {
    QMutexLocker lock(&m_mutex);
    return m_calls;
}

// Counts logged calls, including those that were made to fail. An empty suffix counts all calls of
// the operation.
int FaultyFileSystem::callCount(Op op, const QString &pathSuffix) const {
    QMutexLocker lock(&m_mutex);
    const QString prefix = QLatin1String(opName(op)) + QLatin1Char(' ');
    int n = 0;
    for (const QString &c : m_calls) {
        if (!c.startsWith(prefix))
            continue;
        const QStringList paths = c.mid(prefix.size()).split(QStringLiteral(" -> "));
        for (const QString &p : paths) {
            if (p.endsWith(pathSuffix)) {
                ++n;
                // A copy or rename whose two paths both match counts once.
                break;
            }
        }
    }
    return n;
}

void FaultyFileSystem::enter(Op op, const QString &a, const QString &b) {
    QMutexLocker lock(&m_mutex);
    m_calls.append(QLatin1String(opName(op)) + QLatin1Char(' ') + a + (b.isEmpty() ? QString() : " -> " + b));
    for (Rule &r : m_rules) {
        // Spent rules stay in the list with nothing left and are passed over.
        if (r.op != op || r.left <= 0)
            continue;
        if (!r.suffix.isEmpty() && !a.endsWith(r.suffix) && !(!b.isEmpty() && b.endsWith(r.suffix)))
            continue;
        // The throw ends the loop, so one call uses up one rule: two matching rules of one failure
        // each make two calls fail. The number in the message counts per rule.
        --r.left;
        ++r.failed;
        throw AppException(QStringLiteral("Injected %1 failure %2: %3")
                               .arg(QLatin1String(opName(op)))
                               .arg(r.failed)
                               .arg(b.isEmpty() ? a : b));
    }
}

bool FaultyFileSystem::exists(const QString &path) {
    enter(Op::Exists, path);
    return m_inner->exists(path);
}

void FaultyFileSystem::copy(const QString &from, const QString &to) {
    enter(Op::Copy, from, to);
    m_inner->copy(from, to);
}

void FaultyFileSystem::rename(const QString &from, const QString &to) {
    enter(Op::Rename, from, to);
    m_inner->rename(from, to);
}

void FaultyFileSystem::remove(const QString &path) {
    enter(Op::Remove, path);
    m_inner->remove(path);
}

} // namespace tz::test
