#pragma once

#include <QString>

class QWidget;

namespace tz::reports {

// Hands the file to the desktop (the launcher of from's window), which opens it with its default
// application (the path travels as one argument, no command interpreter). The outcome is neither
// awaited nor reported.
void openReport(const QWidget *from, const QString &path);

// The desktop has no share sheet: the folder holding the file is opened in the file manager and
// the share text, with the file's path under it, goes to the clipboard. Returns the message that
// says so.
QString shareReport(const QWidget *from, const QString &path, const QString &shareText);

// "Загрузки" for the Downloads folder, else the folder's own path.
QString reportFolderLabel(const QString &path);
// What the report-ready dialog says about the written file and, when some picked photographs
// could not be read, how many were left out.
QString reportSavedText(const QString &path, int leftOut = 0);

} // namespace tz::reports
