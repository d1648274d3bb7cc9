/*
 * Sets Russian as the default locale and installs Qt's own Russian texts at most once.
 */
#include "app/ui/toolkittexts.h"

#include "core/logging.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace tz::app {

bool installRussianToolkitTexts() {
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    // Comes before the search for catalogues, so default formatting turns Russian even when none
    // is found.
    QLocale::setDefault(russian);
    static QTranslator *installed = nullptr;
    if (installed)
        return true;
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // "qt" names the catalogues of every installed module (qtbase, qtmultimedia...).
    auto *catalogue = new QTranslator(QCoreApplication::instance());
    if (!catalogue->load(russian, QStringLiteral("qt"), QStringLiteral("_"), folder) &&
        !catalogue->load(russian, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
        delete catalogue;
        logLine(lcApp, QStringLiteral("Lifecycle: the toolkit's Russian texts are not installed in ") + folder);
        return false;
    }
    QCoreApplication::installTranslator(catalogue);
    // Set only on success, so a later call after a failure searches again.
    installed = catalogue;
    return true;
}

} // namespace tz::app
