#pragma once

#include "database/profilerepository.h"
#include "security/securestore.h"

#include <QCoroTask>
#include <optional>

namespace tz::ai {

// The AI API key lives in the secure store, never in the database: the database file travels
// (sync, backups, rescue copies). Every caller (photo tagging, the model list, transcription,
// the profile dialog) reads and writes it here.
class AiApiKeyStore {
public:
    static inline const QString kStoreKey = QStringLiteral("ai_api_key");

    // The stored key, or none when there is none (an empty key counts as none). A key still
    // found in the profile row's ai_api_key column is moved into the store first and the column
    // set to NULL.
    static QCoro::Task<std::optional<QString>> read(db::ProfileRepository repository,
                                                    std::shared_ptr<security::SecureStore> store);
    // The same move at the open of a database (an older file, a restore, a download), before
    // anything copies it: a key in the column goes to the store, which keeps a key it holds
    // already. Nothing touches the store when the column is empty. Throws when the store fails;
    // the column then keeps the key.
    static QCoro::Task<void> moveOutOfDatabase(std::shared_ptr<db::PracticeDatabase> database,
                                               std::shared_ptr<security::SecureStore> store);
    // Stores the key (trimmed); an empty key removes it.
    static QCoro::Task<void> save(QString key, std::shared_ptr<security::SecureStore> store);
};

} // namespace tz::ai
