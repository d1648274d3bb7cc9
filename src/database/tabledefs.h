#pragma once

// The seven tables, defined once. Every record, change set, column list, row mapping, DDL and
// text form is derived from these lists.
//
// C(field, sql name, kind, nullable, SQL default literal, constraint, insert must give, secret)
// "secret" columns never show their value in a text form.

#define TZ_TABLE_CLIENTS(C)                                                                          \
    C(id, "id", Int, false, nullptr, "PRIMARY KEY AUTOINCREMENT", false, false)                      \
    C(fullName, "full_name", Text, false, nullptr, nullptr, true, false)                             \
    C(dateOfBirth, "date_of_birth", Text, true, nullptr, nullptr, false, false)                      \
    C(phone, "phone", Text, true, nullptr, nullptr, false, false)                                    \
    C(email, "email", Text, true, nullptr, nullptr, false, false)                                    \
    C(notes, "notes", Text, true, nullptr, nullptr, false, false)                                    \
    C(primaryRequest, "primary_request", Text, true, nullptr, nullptr, false, false)                 \
    C(firstContactDate, "first_contact_date", Text, true, nullptr, nullptr, false, false)            \
    C(therapyStatus, "therapy_status", Text, false, "'IN_PROGRESS'", nullptr, false, false)          \
    C(createdAt, "created_at", Text, false, nullptr, nullptr, true, false)                           \
    C(updatedAt, "updated_at", Text, false, nullptr, nullptr, true, false)                           \
    C(isDeleted, "is_deleted", Int, false, "0", nullptr, false, false)                               \
    C(isSystem, "is_system", Bool, false, "0", "CHECK (\"is_system\" IN (0, 1))", false, false)      \
    C(deletionReason, "deletion_reason", Text, true, nullptr, nullptr, false, false)

#define TZ_TABLE_SESSIONS(C)                                                                         \
    C(id, "id", Int, false, nullptr, "PRIMARY KEY AUTOINCREMENT", false, false)                      \
    C(clientId, "client_id", Int, false, nullptr, "REFERENCES clients (id)", true, false)            \
    C(sessionDate, "session_date", Text, false, nullptr, nullptr, true, false)                       \
    C(startTime, "start_time", Text, true, nullptr, nullptr, false, false)                           \
    C(endTime, "end_time", Text, true, nullptr, nullptr, false, false)                               \
    C(durationMinutes, "duration_minutes", Int, false, "50", nullptr, false, false)                  \
    C(sessionCost, "session_cost", Int, false, "0", nullptr, false, false)                           \
    C(isConflicted, "is_conflicted", Int, false, "0", nullptr, false, false)                         \
    C(status, "status", Text, false, "'PLANNED'", nullptr, false, false)                             \
    C(eventType, "event_type", Text, false, "'CLIENT'", nullptr, false, false)                       \
    C(title, "title", Text, true, nullptr, nullptr, false, false)                                    \
    C(linkedClientId, "linked_client_id", Int, true, nullptr, "REFERENCES clients (id)", false, false) \
    C(voiceNoteTranscript, "voice_note_transcript", Text, true, nullptr, nullptr, false, false)      \
    C(voiceNotePath, "voice_note_path", Text, true, nullptr, nullptr, false, false)                  \
    C(isVoiceNoteTransferred, "is_voice_note_transferred", Int, false, "0", nullptr, false, false)   \
    C(therapyNotes, "therapy_notes", Text, true, nullptr, nullptr, false, false)                     \
    C(aiSummary, "ai_summary", Text, true, nullptr, nullptr, false, false)                           \
    C(createdAt, "created_at", Text, false, nullptr, nullptr, true, false)                           \
    C(updatedAt, "updated_at", Text, false, nullptr, nullptr, true, false)                           \
    C(lastInteractedAt, "last_interacted_at", Text, true, nullptr, nullptr, false, false)            \
    C(isDeleted, "is_deleted", Int, false, "0", nullptr, false, false)                               \
    C(deletionReason, "deletion_reason", Text, true, nullptr, nullptr, false, false)                 \
    C(archivedClientName, "archived_client_name", Text, true, nullptr, nullptr, false, false)

#define TZ_TABLE_CATEGORIES(C)                                                                       \
    C(id, "id", Int, false, nullptr, "PRIMARY KEY AUTOINCREMENT", false, false)                      \
    C(name, "name", Text, false, nullptr, nullptr, true, false)                                      \
    C(description, "description", Text, true, nullptr, nullptr, false, false)                       \
    C(colorHex, "color_hex", Text, false, "'#000000'", nullptr, false, false)                        \
    C(updatedAt, "updated_at", Text, false, "''", nullptr, false, false)

#define TZ_TABLE_IMAGES(C)                                                                           \
    C(id, "id", Int, false, nullptr, "PRIMARY KEY AUTOINCREMENT", false, false)                      \
    C(sessionId, "session_id", Int, false, nullptr, "REFERENCES sessions (id)", true, false)         \
    C(categoryId, "category_id", Int, true, nullptr, "REFERENCES categories (id)", false, false)     \
    C(filePath, "file_path", Text, false, nullptr, nullptr, true, false)                             \
    C(originalFilename, "original_filename", Text, false, nullptr, nullptr, true, false)             \
    C(analystComment, "analyst_comment", Text, true, nullptr, nullptr, false, false)                 \
    C(interactiveMarkers, "interactive_markers", Text, true, nullptr, nullptr, false, false)         \
    C(aiTags, "ai_tags", Text, true, nullptr, nullptr, false, false)                                 \
    C(createdAt, "created_at", Text, false, nullptr, nullptr, true, false)                           \
    C(updatedAt, "updated_at", Text, false, nullptr, nullptr, true, false)                           \
    C(isDeleted, "is_deleted", Int, false, "0", nullptr, false, false)                               \
    C(quarterTurns, "quarter_turns", Int, false, "0", nullptr, false, false)

#define TZ_TABLE_WORKING_HOURS(C)                                                                    \
    C(dayOfWeek, "day_of_week", Int, false, nullptr, nullptr, false, false)                          \
    C(startTime, "start_time", Text, false, "'10:00'", nullptr, false, false)                        \
    C(endTime, "end_time", Text, false, "'19:00'", nullptr, false, false)                            \
    C(breakStartTime, "break_start_time", Text, true, nullptr, nullptr, false, false)                \
    C(breakEndTime, "break_end_time", Text, true, nullptr, nullptr, false, false)                    \
    C(isDayOff, "is_day_off", Int, false, "0", nullptr, false, false)                                \
    C(defaultSlotDuration, "default_slot_duration", Int, false, "50", nullptr, false, false)         \
    C(defaultBufferMinutes, "default_buffer_minutes", Int, false, "10", nullptr, false, false)       \
    C(updatedAt, "updated_at", Text, false, "''", nullptr, false, false)

#define TZ_TABLE_THERAPIST_PROFILE(C)                                                                \
    C(id, "id", Int, false, nullptr, "PRIMARY KEY AUTOINCREMENT", false, false)                      \
    C(fullName, "full_name", Text, false, "'Терапевт'", nullptr, false, false)                       \
    C(specialization, "specialization", Text, false, "'Песочный терапевт'", nullptr, false, false)   \
    C(phone, "phone", Text, true, nullptr, nullptr, false, false)                                    \
    C(email, "email", Text, true, nullptr, nullptr, false, false)                                    \
    C(officeAddress, "office_address", Text, true, nullptr, nullptr, false, false)                   \
    C(drivingDirections, "driving_directions", Text, true, nullptr, nullptr, false, false)           \
    C(pinCode, "pin_code", Text, false, "'4719'", nullptr, false, true)                              \
    C(masterPasswordHash, "master_password_hash", Text, true, nullptr, nullptr, false, true)         \
    C(masterPasswordSalt, "master_password_salt", Text, true, nullptr, nullptr, false, true)         \
    C(notificationMinutesBefore, "notification_minutes_before", Int, false, "60", nullptr, false, false) \
    C(notificationSoundUri, "notification_sound_uri", Text, true, nullptr, nullptr, false, false)    \
    C(notificationSoundName, "notification_sound_name", Text, true, nullptr, nullptr, false, false)  \
    C(aiApiKey, "ai_api_key", Text, true, nullptr, nullptr, false, true)                             \
    C(aiModel, "ai_model", Text, false, "'gemini-1.5-flash'", nullptr, false, false)                 \
    C(isAutoAiEnabled, "is_auto_ai_enabled", Int, false, "0", nullptr, false, false)                 \
    C(updatedAt, "updated_at", Text, false, "''", nullptr, false, false)

#define TZ_TABLE_SCHEDULE_EXCEPTIONS(C)                                                              \
    C(id, "id", Int, false, nullptr, "PRIMARY KEY AUTOINCREMENT", false, false)                      \
    C(date, "date", Text, false, nullptr, "UNIQUE", true, false)                                     \
    C(isBlocked, "is_blocked", Int, false, "1", nullptr, false, false)                               \
    C(notes, "notes", Text, true, nullptr, nullptr, false, false)                                    \
    C(updatedAt, "updated_at", Text, false, nullptr, nullptr, true, false)                           \
    C(isDeleted, "is_deleted", Int, false, "0", nullptr, false, false)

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
