/*
 * Fills a temporary folder with files, links, folders and a pipe, then compares what
 * readLocalFolder and hiddenNamesIn return with Qt's own listing of that folder. The expected
 * values are computed from the folder once it is filled, except the hidden names, which are
 * spelled out. A second case asks for a folder that was not created and expects empty results.
 */
#include "sync/localfolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace tz::sync;

namespace {

void write(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    // QVERIFY returns from this helper alone: on a failed open the test is marked failed, but the
    // caller still goes on.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

// The media step reads its folder in one pass instead of a QFileInfo per file: what it finds must
// be what QDir and QFileInfo say of the same folder.
class TestLocalFolder : public QObject {
    Q_OBJECT

private slots:
    void findsWhatQDirAndQFileInfoFind() {
        QTemporaryDir home;
        QDir dir(home.path());
        const QStringList plain{"b.jpg", "A.jpg", "a.jpg", "Фото 2.png", "z", "10.jpg", "9.jpg"};
        // Sizes run 1, 8, 15 up to 43 bytes, so a size attached to the wrong name cannot match.
        for (int i = 0; i < plain.size(); ++i)
            write(dir.filePath(plain.at(i)), QByteArray(i * 7 + 1, 'x'));
        write(dir.filePath(".sync-media-1.part"), "partial");
        write(dir.filePath("empty.jpg"), QByteArray());
        QVERIFY(dir.mkdir("folder"));
        QVERIFY(dir.mkdir(".hidden-folder"));
        QVERIFY(QFile::link(dir.filePath("b.jpg"), dir.filePath("link.jpg")));
        QVERIFY(QFile::link(dir.filePath("gone.jpg"), dir.filePath("dangling.jpg")));
        QVERIFY(QFile::link(dir.filePath("folder"), dir.filePath("folder-link")));
        QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath("pipe")).constData(), 0600), 0);

        const LocalFolder read = readLocalFolder(home.path());

        QStringList names;
        for (const LocalFile &f : read.files) {
            names << f.name;
            QCOMPARE(f.size, QFileInfo(dir.filePath(f.name)).size());
        }
        // Plain files only, hidden ones too, no link, no folder, no pipe, in QDir's name order.
        QCOMPARE(names, dir.entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name));
        // The comparison above would also hold if both sides listed the pipe, so its absence is
        // checked on its own.
        QVERIFY(!names.contains("pipe"));

        QStringList exists;
        // QDir::System is what makes entryList include the pipe and the dangling link; the exists
        // check follows links, so it then drops dangling.jpg and keeps link.jpg and folder-link.
        for (const QString &name : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            if (QFileInfo::exists(dir.filePath(name)))
                exists << name;
        QStringList present(read.present.cbegin(), read.present.cend());
        present.sort();
        exists.sort();
        QCOMPARE(present, exists);
        QVERIFY(read.present.contains("link.jpg"));
        QVERIFY(!read.present.contains("dangling.jpg"));

        QStringList hidden = hiddenNamesIn(home.path());
        hidden.sort();
        QCOMPARE(hidden, QStringList({".hidden-folder", ".sync-media-1.part"}));
    }

    void aMissingFolderHoldsNothing() {
        QTemporaryDir home;
        const LocalFolder read = readLocalFolder(home.filePath("none"));
        QVERIFY(read.files.empty());
        QVERIFY(read.present.isEmpty());
        QVERIFY(hiddenNamesIn(home.filePath("none")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestLocalFolder)
#include "tst_localfolder.moc"
