#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

class QFileDialog;
class QWidget;

namespace tz::app {

// A picker of one existing file, built for the window's own stack: the toolkit's non-native file
// dialog as a plain widget, read-only (no renaming or deleting from inside it), and never raising
// a message box of its own. Callers may adjust it before pickFile shows it.
QFileDialog *makeFilePicker(const QString &title, const QString &folder, const QString &nameFilters);

// Shows the picker as a dialog over the window of from, so input in it counts as use of the
// program and the lock closes it, and completes with the chosen file's path. None when it is
// cancelled or dismissed, when the lock or anything else closes or destroys it, and when from goes
// away meanwhile. Takes ownership of picker.
QCoro::Task<std::optional<QString>> pickFile(const QWidget *from, QFileDialog *picker);
// The same for several existing files at once, in the order chosen; empty when none was chosen.
QCoro::Task<QStringList> pickFiles(const QWidget *from, QFileDialog *picker);

} // namespace tz::app
