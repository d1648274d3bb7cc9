// The program as `cmake --install` lays it out: the executable, its menu entry, its icon, its
// manual page and the package's documents, in a prefix that is then moved elsewhere (nothing may point back into the
// build tree or the first prefix), and the program started from its menu entry until its window
// is shown. The help pages and the fonts travel in the program's own resource bundle.

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr const char *kWindowShown = "Start-up: window shown";

// The keys of the [Desktop Entry] group.
QHash<QString, QString> readDesktopEntry(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QHash<QString, QString> keys;
    bool inEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (inEntry && eq > 0)
            keys.insert(line.left(eq), line.mid(eq + 1));
    }
    return keys;
}

} // namespace

class TestInstalledProgram : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    QString m_prefix;

    QString installed(const QString &relative) const { return QDir(m_prefix).filePath(relative); }

private slots:
    void initTestCase() {
        QVERIFY(m_root.isValid());
        const QString first = m_root.filePath(QStringLiteral("first"));
        QProcess install;
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start(QStringLiteral(TZ_CMAKE_COMMAND),
                      {QStringLiteral("--install"), QStringLiteral(TZ_BUILD_TREE), QStringLiteral("--prefix"), first});
        QVERIFY(install.waitForFinished(120000));
        QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0,
                 install.readAll().constData());
        m_prefix = m_root.filePath(QStringLiteral("moved"));
        QVERIFY(QDir().rename(first, m_prefix));
    }

    // Only the program's own folders, nothing of the build (libraries, headers, tests).
    void installsTheProgramItsEntryIconAndDocuments() {
        QStringList files;
        QDirIterator it(m_prefix, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir(m_prefix).relativeFilePath(it.next());
        files.sort();
        const QStringList expected{
            QStringLiteral("bin/tiderest-zizoz"),
            QStringLiteral("lib/tiderest-zizoz/modules/libtz-camera.so"),
            QStringLiteral("lib/tiderest-zizoz/modules/libtz-radar.so"),
            QStringLiteral("lib/tiderest-zizoz/modules/libtz-voice.so"),
            QStringLiteral("share/applications/tiderest-zizoz.desktop"),
            QStringLiteral("share/doc/tiderest-zizoz/changelog.gz"),
            QStringLiteral("share/doc/tiderest-zizoz/copyright"),
            QStringLiteral("share/icons/hicolor/scalable/apps/tiderest-zizoz.svg"),
            QStringLiteral("share/man/man1/tiderest-zizoz.1.gz"),
        };
        QCOMPARE(files, expected);
        QVERIFY(QFileInfo(installed(QStringLiteral("bin/tiderest-zizoz"))).isExecutable());
    }

    // The installed program and its modules find their libraries where the system keeps them,
    // never through a search path into a build tree or next to themselves; the program links
    // none of the libraries only its modules need.
    void programCarriesNoLibrarySearchPath() {
        const QString readelf = QStandardPaths::findExecutable(QStringLiteral("readelf"));
        QVERIFY2(!readelf.isEmpty(), "readelf (binutils) is missing");
        for (const QString &file :
             {QStringLiteral("bin/tiderest-zizoz"), QStringLiteral("lib/tiderest-zizoz/modules/libtz-camera.so"),
              QStringLiteral("lib/tiderest-zizoz/modules/libtz-radar.so"),
              QStringLiteral("lib/tiderest-zizoz/modules/libtz-voice.so")}) {
            QProcess dynamic;
            dynamic.start(readelf, {QStringLiteral("-d"), installed(file)});
            QVERIFY(dynamic.waitForFinished(30000));
            const QByteArray section = dynamic.readAllStandardOutput();
            QVERIFY2(section.contains("(NEEDED)"), qPrintable(file));
            QVERIFY2(!section.contains("(RPATH)") && !section.contains("(RUNPATH)"), section.constData());
            if (file.startsWith(QStringLiteral("bin/")))
                QVERIFY2(!section.contains("libQt6Charts") && !section.contains("libQt6Multimedia"),
                         section.constData());
        }
    }

    void menuEntryNamesTheProgramAndItsIcon() {
        const auto entry = readDesktopEntry(installed(QStringLiteral("share/applications/tiderest-zizoz.desktop")));
        QCOMPARE(entry.value(QStringLiteral("Type")), QStringLiteral("Application"));
        QCOMPARE(entry.value(QStringLiteral("Name")), QStringLiteral("Tiderest Zizoz"));
        QVERIFY(!entry.value(QStringLiteral("Name[ru]")).isEmpty());
        QVERIFY(entry.value(QStringLiteral("Comment[ru]")).contains(QStringLiteral("терапевт")));
        const QStringList categories = entry.value(QStringLiteral("Categories")).split(QLatin1Char(';'));
        QVERIFY(categories.contains(QStringLiteral("Office")));
        QVERIFY(categories.contains(QStringLiteral("MedicalSoftware")));
        QCOMPARE(entry.value(QStringLiteral("Terminal")), QStringLiteral("false"));
        // The menu finds the program on PATH and the icon in the hicolor theme by these names.
        QVERIFY(QFileInfo(installed(QStringLiteral("bin/") + entry.value(QStringLiteral("Exec")))).isExecutable());
        const QImage icon(installed(QStringLiteral("share/icons/hicolor/scalable/apps/") +
                                    entry.value(QStringLiteral("Icon")) + QStringLiteral(".svg")));
        QVERIFY(!icon.isNull());
    }

    // Started as a menu starts it, from a folder holding nothing, with a home of its own: the
    // window comes up and the bundled fonts load.
    void startsFromItsMenuEntryUntilItsWindowIsShown() {
        const auto entry = readDesktopEntry(installed(QStringLiteral("share/applications/tiderest-zizoz.desktop")));
        const QString bin = installed(QStringLiteral("bin"));
        const QString home = m_root.filePath(QStringLiteral("home"));
        const QString elsewhere = m_root.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(home));
        QVERIFY(QDir().mkpath(elsewhere));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"), bin + QStringLiteral(":/usr/bin:/bin"));
        env.insert(QStringLiteral("HOME"), home);
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("XDG_DATA_DIRS"), installed(QStringLiteral("share")) + QStringLiteral(":/usr/share"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tz.*.debug=true"));
        // No desktop services: the program copes without a session bus.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));

        QProcess program;
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(elsewhere);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(QStandardPaths::findExecutable(entry.value(QStringLiteral("Exec")), {bin}), {});
        QVERIFY(program.waitForStarted(10000));

        QByteArray log;
        QElapsedTimer timer;
        timer.start();
        while (!log.contains(kWindowShown) && program.state() == QProcess::Running && timer.elapsed() < 90000) {
            program.waitForReadyRead(500);
            log += program.readAll();
        }
        log += program.readAll();
        const bool shown = log.contains(kWindowShown);
        program.terminate();
        if (!program.waitForFinished(10000)) {
            program.kill();
            program.waitForFinished(5000);
        }
        QVERIFY2(shown, log.constData());
        QVERIFY2(!log.contains("font not loaded"), log.constData());
        // It keeps its data in the home it was given, nothing where it was started.
        QVERIFY(QDir(elsewhere).isEmpty());
    }
};

QTEST_MAIN(TestInstalledProgram)
#include "tst_installedprogram.moc"
