/*
 * Answers get, set and remove from a hash, after check() has let a switched-on failure through.
 */
#include "memorysecurestore.h"

#include "core/errors.h"

namespace tz::test {

void MemorySecureStore::check() const {
    // Tested first, so the missing store's text wins when both failures are on.
    if (m_missing)
        throw Error(security::kMissingPasswordStoreText);
    if (m_failing)
        throw AppException(QStringLiteral("Защищённое хранилище недоступно"));
}

QCoro::Task<std::optional<QString>> MemorySecureStore::get(QString key) {
    check();
    const auto it = m_values.constFind(key);
    // A key stored with an empty text still counts as found.
    if (it == m_values.constEnd())
        co_return std::nullopt;
    co_return *it;
}

QCoro::Task<void> MemorySecureStore::set(QString key, QString value) {
    check();
    m_values.insert(key, value);
    co_return;
}

QCoro::Task<void> MemorySecureStore::remove(QString key) {
    check();
    m_values.remove(key);
    co_return;
}

} // namespace tz::test
