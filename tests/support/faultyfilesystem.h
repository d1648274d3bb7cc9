#pragma once

#include "core/filesystem.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <memory>

namespace tz::test {

// Wraps another file system and fails chosen calls, recording every call (for tests; CI runs
// as root, so permissions cannot make a real operation fail).
class FaultyFileSystem : public FileSystem {
public:
    enum class Op { Exists, Copy, Rename, Remove };

    explicit FaultyFileSystem(std::shared_ptr<FileSystem> inner = realFileSystem());

    // The next `times` calls of op on a path ending with pathSuffix (either path of a copy or a
    // rename) fail with "Injected <op> failure <n>: <path>", n counting from 1.
    void failNext(Op op, int times, const QString &pathSuffix = {});
    // Every call made so far, as "<op> <path>[ -> <path>]".
    QStringList calls() const;
    int callCount(Op op, const QString &pathSuffix = {}) const;

    bool exists(const QString &path) override;
    void copy(const QString &from, const QString &to) override;
    void rename(const QString &from, const QString &to) override;
    void remove(const QString &path) override;

private:
    struct Rule {
        Op op;
        QString suffix;
        int left;
        int failed = 0;
    };
    void enter(Op op, const QString &a, const QString &b = {});

    std::shared_ptr<FileSystem> m_inner;
    mutable QMutex m_mutex;
    QList<Rule> m_rules;
    QStringList m_calls;
};

} // namespace tz::test
