// Linked into every test program: its per-user preferences live in a folder of its own, removed at
// exit, so that programs running side by side never read what another one wrote (the default
// user-scope file is shared by every program of the same user, test mode or not).

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

namespace {

void usePrivateSettings() {
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/tz-settings-") +
                             QCoreApplication::applicationName() + QStringLiteral("-XXXXXX"));
    if (!dir.isValid())
        qFatal("no private settings folder: %s", qPrintable(dir.errorString()));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(usePrivateSettings)
