#pragma once

#include <QString>

namespace tz::sync {

// The base of the three-way merge: the database as this computer and one server (its address
// and login) last agreed on it. Kept privately in the data folder: hidden, open to its owner
// only, never sent, never listed as a backup or a photograph.
QString baseFileIn(const QString &dataFolder, const QString &url, const QString &user);
// Every base the data folder keeps goes: another server or login says nothing of them. Blocks.
void dropBases(const QString &dataFolder);
// A copy made by a run becomes the base: moved into place in one step, open to its owner only.
// Blocks; throws AppException.
void keepAsBase(const QString &copy, const QString &base);

} // namespace tz::sync
