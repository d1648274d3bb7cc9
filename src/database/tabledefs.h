/*
 * Describes the schema as X-macros: each TZ_TABLE list calls the macro passed as C once per
 * column, and TZ_ALL_TABLES calls T once per table, handing over the list's name so that T can run
 * its own C through it. Expansion follows the order of the rows, so moving a row moves the column
 * in what is generated from the list. Tables that others refer to come first: clients before
 * sessions, sessions and categories before images. A default is a piece of SQL, so text carries
 * its own single quotes inside the C++ string, as in "'PLANNED'", while a number such as "50" does
 * not.
 */
#pragma once

// The seven tables, defined once. Every record, change set, column list, row mapping, DDL and
// text form is derived from these lists.
//
// C(field, sql name, kind, nullable, SQL default literal, constraint, insert, secret)
// "insert" says what the table's insert record (changesets.h) does with the column: Req, it must
// give it; Opt, it may; No, the column is not in it and an insert leaves it to its default.
// "secret" columns never show their value in a text form.
//
// The tables are laid out by hand as one aligned column per row; the formatter leaves them alone.
// clang-format off

#define TZ_TABLE_CLIENTS(C)                                                                          \
    C(id, "id", Int, false, nullptr, "PRIMARY KEY AUTOINCREMENT", No, false)                         \
    C(fullName, "full_name", Text, false, nullptr, nullptr, Req, false)                              \
    C(dateOfBirth, "date_of_birth", Text, true, nullptr, nullptr, Opt, false)                        \
    C(phone, "phone", Text, true, nullptr, nullptr, Opt, false)                                      \
    C(email, "email", Text, true, nullptr, nullptr, Opt, false)                                      \
    C(notes, "notes", Text, true, nullptr, nullptr, Opt, false)                                      \
    C(primaryRequest, "primary_request", Text, true, nullptr, nullptr, Opt, false)                   \
    C(firstContactDate, "first_contact_date", Text, true, nullptr, nullptr, Opt, false)              \
    C(therapyStatus, "therapy_status", Text, false, "'IN_PROGRESS'", nullptr, Opt, false)            \
    C(createdAt, "created_at", Text, false, nullptr, nullptr, Req, false)                            \
    C(updatedAt, "updated_at", Text, false, nullptr, nullptr, Req, false)                            \
    C(isDeleted, "is_deleted", Int, false, "0", nullptr, No, false)                                  \
    C(isSystem, "is_system", Bool, false, "0", "CHECK (\"is_system\" IN (0, 1))", Opt, false)        \
    C(deletionReason, "deletion_reason", Text, true, nullptr, nullptr, No, false)

// An insert must give clientId, sessionDate, createdAt and updatedAt; with nothing else the row
// becomes a 'PLANNED' session of type 'CLIENT' with 50 minutes and cost 0. Two columns point at
// clients: client_id is the owner and cannot be NULL, linked_client_id may be. The voice note,
// summary, deletion and archived name columns are not part of an insert, so they start as NULL or
// 0 and get other values only through a later update. SQLite checks the references only on
// connections where foreign keys are switched on.
#define TZ_TABLE_SESSIONS(C)                                                                         \
    C(id, "id", Int, false, nullptr, "PRIMARY KEY AUTOINCREMENT", No, false)                         \
    C(clientId, "client_id", Int, false, nullptr, "REFERENCES clients (id)", Req, false)             \
    C(sessionDate, "session_date", Text, false, nullptr, nullptr, Req, false)                        \
    C(startTime, "start_time", Text, true, nullptr, nullptr, Opt, false)                             \
    C(endTime, "end_time", Text, true, nullptr, nullptr, Opt, false)                                 \
    C(durationMinutes, "duration_minutes", Int, false, "50", nullptr, Opt, false)                    \
    C(sessionCost, "session_cost", Int, false, "0", nullptr, Opt, false)                             \
    C(isConflicted, "is_conflicted", Int, false, "0", nullptr, Opt, false)                           \
    C(status, "status", Text, false, "'PLANNED'", nullptr, Opt, false)                               \
    C(eventType, "event_type", Text, false, "'CLIENT'", nullptr, Opt, false)                         \
    C(title, "title", Text, true, nullptr, nullptr, Opt, false)                                      \
    C(linkedClientId, "linked_client_id", Int, true, nullptr, "REFERENCES clients (id)", Opt, false) \
    C(voiceNoteTranscript, "voice_note_transcript", Text, true, nullptr, nullptr, No, false)         \
    C(voiceNotePath, "voice_note_path", Text, true, nullptr, nullptr, No, false)                     \
    C(isVoiceNoteTransferred, "is_voice_note_transferred", Int, false, "0", nullptr, No, false)      \
    C(therapyNotes, "therapy_notes", Text, true, nullptr, nullptr, Opt, false)                       \
    C(aiSummary, "ai_summary", Text, true, nullptr, nullptr, No, false)                              \
    C(createdAt, "created_at", Text, false, nullptr, nullptr, Req, false)                            \
    C(updatedAt, "updated_at", Text, false, nullptr, nullptr, Req, false)                            \
    C(lastInteractedAt, "last_interacted_at", Text, true, nullptr, nullptr, No, false)               \
    C(isDeleted, "is_deleted", Int, false, "0", nullptr, No, false)                                  \
    C(deletionReason, "deletion_reason", Text, true, nullptr, nullptr, No, false)                    \
    C(archivedClientName, "archived_client_name", Text, true, nullptr, nullptr, No, false)

// Only the name must be given, and it carries no UNIQUE constraint, so the table accepts two
// categories with the same name. updated_at is left out of the insert record: a new row holds the
// column default until an update writes a time. Unlike clients, sessions and images, this table
// has no is_deleted column, so a category cannot be marked as deleted and can only be removed as a
// row.
#define TZ_TABLE_CATEGORIES(C)                                                                       \
    C(id, "id", Int, false, nullptr, "PRIMARY KEY AUTOINCREMENT", No, false)                         \
    C(name, "name", Text, false, nullptr, nullptr, Req, false)                                       \
    C(description, "description", Text, true, nullptr, nullptr, Opt, false)                          \
    C(colorHex, "color_hex", Text, false, "'#000000'", nullptr, Opt, false)                          \
    C(updatedAt, "updated_at", Text, false, "''", nullptr, No, false)

// An image must belong to a session, but category_id may be NULL, so an image can exist without a
// category. The references have no ON DELETE clause: with foreign keys switched on, SQLite refuses
// to delete a session or category row that an image still points to, even an image marked as
// deleted. The comment, markers, tags and quarter_turns are not part of an insert; they start as
// NULL, or 0 for the turns, and are filled by updates. The column sets no range for quarter_turns.
#define TZ_TABLE_IMAGES(C)                                                                           \
    C(id, "id", Int, false, nullptr, "PRIMARY KEY AUTOINCREMENT", No, false)                         \
    C(sessionId, "session_id", Int, false, nullptr, "REFERENCES sessions (id)", Req, false)          \
    C(categoryId, "category_id", Int, true, nullptr, "REFERENCES categories (id)", Opt, false)       \
    C(filePath, "file_path", Text, false, nullptr, nullptr, Req, false)                              \
    C(originalFilename, "original_filename", Text, false, nullptr, nullptr, Req, false)              \
    C(analystComment, "analyst_comment", Text, true, nullptr, nullptr, No, false)                    \
    C(interactiveMarkers, "interactive_markers", Text, true, nullptr, nullptr, No, false)            \
    C(aiTags, "ai_tags", Text, true, nullptr, nullptr, No, false)                                    \
    C(createdAt, "created_at", Text, false, nullptr, nullptr, Req, false)                            \
    C(updatedAt, "updated_at", Text, false, nullptr, nullptr, Req, false)                            \
    C(isDeleted, "is_deleted", Int, false, "0", nullptr, No, false)                                  \
    C(quarterTurns, "quarter_turns", Int, false, "0", nullptr, No, false)

// day_of_week has no constraint in its own row because the key is given as the table constraint in
// TZ_ALL_TABLES; it allows one row per day, so writing a day that is already there needs an update
// or an upsert. The defaults fit each other: a 50 minute slot and a 10 minute buffer take 60
// minutes, and 10:00 to 19:00 is 540 minutes, which gives nine whole steps when there is no break.
// Both break columns may be NULL, each independently of the other.
#define TZ_TABLE_WORKING_HOURS(C)                                                                    \
    C(dayOfWeek, "day_of_week", Int, false, nullptr, nullptr, Opt, false)                            \
    C(startTime, "start_time", Text, false, "'10:00'", nullptr, Opt, false)                          \
    C(endTime, "end_time", Text, false, "'19:00'", nullptr, Opt, false)                              \
    C(breakStartTime, "break_start_time", Text, true, nullptr, nullptr, Opt, false)                  \
    C(breakEndTime, "break_end_time", Text, true, nullptr, nullptr, Opt, false)                      \
    C(isDayOff, "is_day_off", Int, false, "0", nullptr, Opt, false)                                  \
    C(defaultSlotDuration, "default_slot_duration", Int, false, "50", nullptr, Opt, false)           \
    C(defaultBufferMinutes, "default_buffer_minutes", Int, false, "10", nullptr, Opt, false)         \
    C(updatedAt, "updated_at", Text, false, "''", nullptr, Opt, false)

// An insert can give only pinCode and updatedAt. Each other column that cannot be NULL has a
// default or is the automatic key, so a row can be created without giving a single value. The PIN,
// the password hash and salt, and the API key are marked secret; a new column of that sort needs
// true in the last place, or text forms will show its value. SQLite keeps defaults in the schema
// of the database file, so changing a literal here does not alter tables that already exist. The
// Cyrillic defaults are read as UTF-8, so this source must stay in that encoding.
#define TZ_TABLE_THERAPIST_PROFILE(C)                                                                \
    C(id, "id", Int, false, nullptr, "PRIMARY KEY AUTOINCREMENT", No, false)                         \
    C(fullName, "full_name", Text, false, "'Терапевт'", nullptr, No, false)                          \
    C(specialization, "specialization", Text, false, "'Песочный терапевт'", nullptr, No, false)      \
    C(phone, "phone", Text, true, nullptr, nullptr, No, false)                                       \
    C(email, "email", Text, true, nullptr, nullptr, No, false)                                       \
    C(officeAddress, "office_address", Text, true, nullptr, nullptr, No, false)                      \
    C(drivingDirections, "driving_directions", Text, true, nullptr, nullptr, No, false)              \
    C(pinCode, "pin_code", Text, false, "'4719'", nullptr, Opt, true)                                \
    C(masterPasswordHash, "master_password_hash", Text, true, nullptr, nullptr, No, true)            \
    C(masterPasswordSalt, "master_password_salt", Text, true, nullptr, nullptr, No, true)            \
    C(notificationMinutesBefore, "notification_minutes_before", Int, false, "60", nullptr, No, false) \
    C(notificationSoundUri, "notification_sound_uri", Text, true, nullptr, nullptr, No, false)       \
    C(notificationSoundName, "notification_sound_name", Text, true, nullptr, nullptr, No, false)     \
    C(aiApiKey, "ai_api_key", Text, true, nullptr, nullptr, No, true)                                \
    C(aiModel, "ai_model", Text, false, "'gemini-1.5-flash'", nullptr, No, false)                    \
    C(isAutoAiEnabled, "is_auto_ai_enabled", Int, false, "0", nullptr, No, false)                    \
    C(updatedAt, "updated_at", Text, false, "''", nullptr, Opt, false)

// UNIQUE covers rows marked as deleted too: once a date has a row with is_deleted 1, a plain
// insert of the same date fails, and the old row has to be updated or upserted instead. That is
// possible through the insert record because isDeleted is Opt here, while clients, sessions and
// images leave it out. is_blocked defaults to 1, so an insert with just the date and updatedAt
// stores a blocked day; a day that is not blocked must say so with 0.
#define TZ_TABLE_SCHEDULE_EXCEPTIONS(C)                                                              \
    C(id, "id", Int, false, nullptr, "PRIMARY KEY AUTOINCREMENT", No, false)                         \
    C(date, "date", Text, false, nullptr, "UNIQUE", Req, false)                                      \
    C(isBlocked, "is_blocked", Int, false, "1", nullptr, Opt, false)                                 \
    C(notes, "notes", Text, true, nullptr, nullptr, Opt, false)                                      \
    C(updatedAt, "updated_at", Text, false, nullptr, nullptr, Req, false)                            \
    C(isDeleted, "is_deleted", Int, false, "0", nullptr, Opt, false)

// T(Record, Companion, sql table name, column list, table constraint or nullptr)
#define TZ_ALL_TABLES(T)                                                                             \
    T(Client, ClientsCompanion, "clients", TZ_TABLE_CLIENTS, nullptr)                                \
    T(Session, SessionsCompanion, "sessions", TZ_TABLE_SESSIONS, nullptr)                            \
    T(Category, CategoriesCompanion, "categories", TZ_TABLE_CATEGORIES, nullptr)                     \
    T(ImageItem, ImagesCompanion, "images", TZ_TABLE_IMAGES, nullptr)                                \
    T(WorkingHour, WorkingHoursCompanion, "working_hours", TZ_TABLE_WORKING_HOURS,                   \
      "PRIMARY KEY (day_of_week)")                                                                   \
    T(TherapistProfileData, TherapistProfileCompanion, "therapist_profile",                          \
      TZ_TABLE_THERAPIST_PROFILE, nullptr)                                                           \
    T(ScheduleException, ScheduleExceptionsCompanion, "schedule_exceptions",                         \
      TZ_TABLE_SCHEDULE_EXCEPTIONS, nullptr)
// clang-format on
