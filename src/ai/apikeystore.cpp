/*
 * Keeps the AI key in the secure store and empties the profile column that may still hold one.
 * read does the whole move, moveOutOfDatabase runs it for a database whose column is not NULL, and
 * save writes to the store alone. The store's write is awaited before the column is cleared, so an
 * exception in between leaves the key in the column. Parameters are taken by value because the
 * coroutines still use them after suspending.
 */
#include "ai/apikeystore.h"

#include <QCoroFuture>

namespace tz::ai {

namespace {
std::optional<QString> nonEmpty(const std::optional<QString> &key) {
    if (!key || key->trimmed().isEmpty())
        return std::nullopt;
    return key->trimmed();
}
} // namespace

// Each co_await stands in a statement of its own: the awaited task is named first, so no temporary
// of a larger expression has to live across the suspension.
QCoro::Task<std::optional<QString>> AiApiKeyStore::read(db::ProfileRepository repository,
                                                        std::shared_ptr<security::SecureStore> store) {
    const QString storeKey = kStoreKey;
    auto reading = store->get(storeKey);
    const std::optional<QString> stored = co_await reading;
    std::optional<QString> key = nonEmpty(stored);

    // The profile is read even when the store already gave a key, since a leftover in the column
    // still has to be cleared.
    QFuture<std::optional<db::TherapistProfileData>> read = repository.getProfile();
    const std::optional<db::TherapistProfileData> profile = co_await read;
    if (profile && profile->aiApiKey) {
        const std::optional<QString> legacy = nonEmpty(profile->aiApiKey);
        // The store holds the key before the column lets go of it.
        if (!key && legacy) {
            const QString value = *legacy;
            auto moving = store->set(storeKey, value);
            co_await moving;
            key = legacy;
        }
        db::TherapistProfileCompanion clear;
        clear.aiApiKey = std::optional<QString>();
        QFuture<bool> write = repository.saveProfile(clear);
        co_await write;
    }
    co_return key;
}

QCoro::Task<void> AiApiKeyStore::moveOutOfDatabase(std::shared_ptr<db::PracticeDatabase> database,
                                                   std::shared_ptr<security::SecureStore> store) {
    db::ProfileRepository repository(database);
    QFuture<std::optional<db::TherapistProfileData>> read = repository.getProfile();
    const std::optional<db::TherapistProfileData> profile = co_await read;
    // Tests for NULL, not for blank text: a column of spaces still goes through read and is
    // cleared there.
    if (!profile || !profile->aiApiKey)
        co_return;
    auto moving = AiApiKeyStore::read(repository, store);
    co_await moving;
}

QCoro::Task<void> AiApiKeyStore::save(QString key, std::shared_ptr<security::SecureStore> store) {
    const QString storeKey = kStoreKey;
    const QString value = key.trimmed();
    // A key of spaces counts as empty after trimming, which matches read, where a blank entry
    // means no key.
    if (value.isEmpty()) {
        auto removing = store->remove(storeKey);
        co_await removing;
    } else {
        auto storing = store->set(storeKey, value);
        co_await storing;
    }
}

} // namespace tz::ai
