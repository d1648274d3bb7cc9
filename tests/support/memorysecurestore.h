#pragma once

#include "security/securestore.h"

#include <QHash>
#include <QString>

namespace tz::test {

// Keeps the values in memory, for tests; can be told to fail.
class MemorySecureStore : public security::SecureStore {
public:
    QCoro::Task<std::optional<QString>> get(QString key) override;
    QCoro::Task<void> set(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

    // Every following operation fails (until set back to false).
    void setFailing(bool failing) { m_failing = failing; }
    // Every following operation fails as on a desktop without a password store.
    void setPasswordStoreMissing(bool missing) { m_missing = missing; }
    const QHash<QString, QString> &values() const { return m_values; }
    void put(const QString &key, const QString &value) { m_values.insert(key, value); }

private:
    void check() const;

    QHash<QString, QString> m_values;
    bool m_failing = false;
    bool m_missing = false;
};

} // namespace tz::test
