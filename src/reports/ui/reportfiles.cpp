/*
 * Opens a finished report or its folder through the application's URL launcher and words the
 * messages shown about the written file. Opening and sharing both go through launch(), so a
 * failure there ends in the log and not with the caller.
 */
#include "reports/ui/reportfiles.h"

#include "app/ui/urllauncher.h"
#include "core/errors.h"
#include "core/logging.h"
#include "core/plural.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QUrl>

namespace tz::reports {

namespace {

// Both ways of failing, a false result and a std::exception, are only logged, so the callers carry
// on as if the launch had worked.
void launch(const QWidget *from, const QString &path) {
    try {
        if (!app::urlLauncher(from).openUrl(QUrl::fromLocalFile(path)))
            logLine(lcReports, QStringLiteral("Report: no application opened ") + path);
    } catch (const std::exception &e) {
        logLine(lcReports, QStringLiteral("Report: opening failed: ") + errorText(e));
    }
}

QString photosWord(int n) {
    return russianPlural(n, QStringLiteral("снимок"), QStringLiteral("снимка"), QStringLiteral("снимков"));
}

} // namespace

void openReport(const QWidget *from, const QString &path) { launch(from, path); }

QString shareReport(const QWidget *from, const QString &path, const QString &shareText) {
    launch(from, QFileInfo(path).absolutePath());
    // The clipboard is filled even when the folder could not be opened.
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(shareText + QLatin1Char('\n') + QDir::toNativeSeparators(path));
    return QStringLiteral("Папка с отчетом открыта, текст для отправки и путь к файлу скопированы в буфер обмена");
}

QString reportFolderLabel(const QString &path) {
    const QString folder = QFileInfo(path).absolutePath();
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // Comparing QDir objects rather than strings lets differently spelled paths to one folder
    // match. An empty downloads location is ruled out first, because QDir of an empty path means
    // the current directory.
    if (!downloads.isEmpty() && QDir(folder) == QDir(downloads))
        return QStringLiteral("Загрузки");
    return QDir::toNativeSeparators(folder);
}

QString reportSavedText(const QString &path, int leftOut) {
    // Both values go into one arg() call, so a "%1" or "%2" inside a folder or file name is not
    // taken for a placeholder.
    QString text = QStringLiteral("Файл сохранен в папку \"%1\" под именем: %2")
                       .arg(reportFolderLabel(path), QFileInfo(path).fileName());
    if (leftOut > 0)
        text += QStringLiteral("\n\nНе удалось добавить в альбом %1 %2: %3")
                    .arg(leftOut)
                    .arg(photosWord(leftOut),
                         leftOut == 1 ? QStringLiteral("файл не найден или не читается.")
                                      : QStringLiteral("файлы не найдены или не читаются."));
    return text;
}

} // namespace tz::reports
