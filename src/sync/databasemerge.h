#pragma once

#include "database/practicedatabase.h"

#include <QCoroTask>

namespace tz::sync {

// Every row of the seven tables of one database, soft-deleted ones included.
struct PracticeRows {
    QList<db::Category> categories;
    QList<db::Client> clients;
    QList<db::Session> sessions;
    QList<db::ImageItem> images;
    QList<db::TherapistProfileData> profiles;
    QList<db::ScheduleException> exceptions;
    QList<db::WorkingHour> workingHours;
};

// Reads them from a database on its own connection (the downloaded copy). Throws.
QCoro::Task<PracticeRows> readPracticeRows(std::shared_ptr<db::PracticeDatabase> database);

struct MergeCounts {
    int inserted = 0;
    int replaced = 0;
};

// Writes into the local database what the cloud rows add or hold newer (a later updated_at; equal
// times keep the local row). A cloud row is the local row with the same natural key (clients:
// created_at and full_name; system clients: their name; sessions: created_at and their client;
// images: created_at and file; exceptions: the date; working hours: the weekday; categories: the
// name), else the local row with its id when that is plainly the same record; otherwise it is
// inserted, under its own id when that is free, else under an id above both sides' largest, and
// the rows that refer to it follow. The AI key of the local profile stays. Run it inside one
// transaction: a failure leaves the local database as it was. Throws.
MergeCounts mergeRowsInto(db::SqlExecutor &local, const PracticeRows &cloud);

} // namespace tz::sync
