// The practice's files are open to their owner only: what the program creates, and what an older
// release left open, which the first opening of the database closes.

#include "core/filesystem.h"
#include "database/connection.h"
#include "database/databasemanager.h"
#include "database/datafolder.h"
#include "database/snapshot.h"
#include "faultyfilesystem.h"
#include "repofixture.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <sqlite3.h>

using namespace tz;
using namespace tz::db;
using tz::test::await;
using tz::test::permissionBits;

namespace {

// Makes missing parent folders too. Under the usual umask these get 0755 and the file 0644, which
// is the open state that the tests start from.
void writeText(const QString &path, const QByteArray &bytes = QByteArrayLiteral("x")) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write(bytes);
}

// The default is 0644: the owner may write, the group and others may read.
void openUp(const QString &path, QFileDevice::Permissions p = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                               QFileDevice::ReadGroup | QFileDevice::ReadOther) {
    QVERIFY2(QFile::setPermissions(path, p), qPrintable(path));
}

// The first argument is the existing file or folder, the second the place of the new link.
void link(const QString &target, const QString &at) { QVERIFY2(QFile::link(target, at), qPrintable(at)); }

// The query makes sure the file has really been opened, with whatever the opening does to
// permissions, before the connection is closed again.
void openDatabase() {
    auto db = openDatabaseConnection();
    await(db->run([](SqlExecutor &ex) { ex.select(QStringLiteral("SELECT 1")); }));
    await(db->closeDatabase());
}

} // namespace

class PrivateFilesTest : public QObject {
    Q_OBJECT
private slots:
    // The expected 0755 and 0644 depend on the umask. Under a stricter one, files would be private
    // without any work by the tested code, and the tests would prove nothing.
    void init() { tz::test::useUsualUmask(); }

    void firstStartCreatesPrivateFolderDatabaseAndJournal() {
        tz::test::TempHome home;
        openDatabase();
        const QString folder = QDir(home.documents()).filePath(kDataFolderName);
        const QString file = DatabaseFiles::in(folder).database;
        QCOMPARE(permissionBits(home.documents()), QStringLiteral("0755")); // the user's own folder stays
        QCOMPARE(permissionBits(folder), QStringLiteral("0700"));
        QCOMPARE(permissionBits(file), QStringLiteral("0600"));

        // A write's rollback journal takes the permissions of the database file.
        sqlite3 *db = openSqliteFile(file);
        // The transaction writes and is left open, because the journal exists only while it runs.
        QCOMPARE(sqlite3_exec(db, "BEGIN IMMEDIATE; CREATE TABLE scratch(x)", nullptr, nullptr, nullptr), SQLITE_OK);
        QCOMPARE(permissionBits(file + QStringLiteral("-journal")), QStringLiteral("0600"));
        // Undoes the table, so the working connection below can create one with the same name; it
        // also ends the write lock that would block that connection.
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(db);
        // So do the working connection's log and its index.
        auto working = openDatabaseConnection();
        // A write is needed for the log and its index to exist. Both are checked before the close,
        // since SQLite normally removes them with the last connection.
        await(working->run([](SqlExecutor &ex) { ex.executeScript(QStringLiteral("CREATE TABLE scratch(x)")); }));
        QCOMPARE(permissionBits(file + QStringLiteral("-wal")), QStringLiteral("0600"));
        QCOMPARE(permissionBits(file + QStringLiteral("-shm")), QStringLiteral("0600"));
        await(working->closeDatabase());
    }

    void openingTightensWhatWasLeftOpenButFollowsNoLink() {
        tz::test::TempHome home;
        const QString data = QDir(home.documents()).filePath(kDataFolderName);
        const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        const QString outside = home.path() + QStringLiteral("/outside");
        QVERIFY(QDir().mkpath(data));
        // A real database, because the opening below has to read it; the other files can hold any
        // bytes.
        tz::test::writeDatabase(DatabaseFiles::in(data).database, QStringLiteral("Анна"));
        // The list covers files directly in the data folder, in its subfolders, one level deeper,
        // and those in Downloads that carry the program's own name prefixes.
        const QStringList files = {DatabaseFiles::in(data).database, data + QStringLiteral("/media/snapshot_1.jpg"),
                                   data + QStringLiteral("/media/old/gallery_2.jpg"),
                                   data + QStringLiteral("/voice_notes/session_1_1.m4a"),
                                   data + QStringLiteral("/backups/Авто_01-05-2024_10-00.db"),
                                   downloads + QStringLiteral("/Tiderest_Rescue_Backup_20240501_1000.db"),
                                   downloads + QStringLiteral("/Tiderest_Album_Анна_1.pdf")};
        for (const QString &f : files) {
            // The database already exists and must not be overwritten with the filler byte; it
            // only has its permissions opened.
            if (!QFileInfo::exists(f))
                writeText(f);
            openUp(f);
        }
        // This file also gets execute bits, 0755 in all. Its expected 0600 shows that tightening
        // sets the whole mode: merely dropping the group's and others' bits would leave 0700.
        openUp(data + QStringLiteral("/media/old/gallery_2.jpg"),
               QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                   QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther);
        writeText(outside + QStringLiteral("/secret.txt"));
        // A PDF like the album, but without the program's prefix, so it belongs to the user and
        // must keep its mode.
        writeText(downloads + QStringLiteral("/notes.pdf"));
        // Three ways to the outside: a file link among the media, a folder link in the data
        // folder, and a link in Downloads whose name matches a rescue backup.
        link(outside + QStringLiteral("/secret.txt"), data + QStringLiteral("/media/linked.jpg"));
        link(outside, data + QStringLiteral("/elsewhere"));
        link(outside + QStringLiteral("/secret.txt"), downloads + QStringLiteral("/Tiderest_Rescue_Backup_link.db"));
        const QStringList folders = {data, data + QStringLiteral("/media"), data + QStringLiteral("/media/old"),
                                     data + QStringLiteral("/voice_notes"), data + QStringLiteral("/backups")};
        // Confirms the starting state; had the folders been 0700 already, the check after the
        // opening would pass for no reason.
        for (const QString &f : folders)
            QCOMPARE(permissionBits(f), QStringLiteral("0755"));
        // Recorded rather than assumed, so the later check only asks that the value is the same as
        // before the opening.
        const QString linkBits = permissionBits(data + QStringLiteral("/media/linked.jpg"));

        openDatabase();

        // QVERIFY2 is used so that a failure names the path and the mode found.
        for (const QString &f : folders)
            QVERIFY2(permissionBits(f) == QStringLiteral("0700"), qPrintable(f + " " + permissionBits(f)));
        for (const QString &f : files)
            QVERIFY2(permissionBits(f) == QStringLiteral("0600"), qPrintable(f + " " + permissionBits(f)));
        // Nothing reached through a link, nothing of the user's own in Downloads.
        QCOMPARE(permissionBits(outside), QStringLiteral("0755"));
        // Two links lead straight to this file and a third to its folder, so following any of them
        // would change 0644 to 0600.
        QCOMPARE(permissionBits(outside + QStringLiteral("/secret.txt")), QStringLiteral("0644"));
        QCOMPARE(permissionBits(downloads + QStringLiteral("/notes.pdf")), QStringLiteral("0644"));
        QCOMPARE(permissionBits(data + QStringLiteral("/media/linked.jpg")), linkBits);
        // Only matching files in Downloads are tightened; the folder itself belongs to the user.
        QCOMPARE(permissionBits(downloads), QStringLiteral("0755"));
    }

    void copiesAndWritesAreOwnerOnlyWhateverWasThere() {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("source.jpg"));
        writeText(source, QByteArrayLiteral("picture"));
        openUp(source);

        // A copy does not keep its source's permissions, nor a leftover partial copy's.
        const QString copied = dir.filePath(QStringLiteral("copied.jpg"));
        // Stands for what an interrupted copy left beside the target, opened to others.
        writeText(copied + kPartialCopySuffix);
        openUp(copied + kPartialCopySuffix);
        copyFileSafely(*realFileSystem(), source, copied);
        QCOMPARE(permissionBits(copied), QStringLiteral("0600"));
        // Here the target itself exists and is open; a copy that wrote into it and kept its mode
        // would leave 0644.
        const QString over = dir.filePath(QStringLiteral("over.jpg"));
        writeText(over);
        openUp(over);
        realFileSystem()->copy(source, over);
        QCOMPARE(permissionBits(over), QStringLiteral("0600"));

        // A whole-file write over a file open to others (QSaveFile keeps a target's permissions).
        const QString written = dir.filePath(QStringLiteral("album.pdf"));
        // The first write creates the file. The second replaces it after it has been opened up,
        // which is the case where the old mode could carry over.
        writePrivateFile(written, QByteArrayLiteral("%PDF"));
        QCOMPARE(permissionBits(written), QStringLiteral("0600"));
        openUp(written);
        writePrivateFile(written, QByteArrayLiteral("%PDF-2"));
        QCOMPARE(permissionBits(written), QStringLiteral("0600"));

        QFile existing(source);
        // Opening an existing 0644 file for appending tightens it too, not only a file that the
        // call creates.
        QVERIFY(openPrivately(existing, QIODevice::WriteOnly | QIODevice::Append));
        QCOMPARE(permissionBits(source), QStringLiteral("0600"));

        // A snapshot is a new SQLite file.
        const QString db = dir.filePath(QStringLiteral("practice.db"));
        tz::test::writeDatabase(db, QStringLiteral("Анна"));
        QCOMPARE(permissionBits(db), QStringLiteral("0600"));
        // The database is created with 0600, so it is opened up first; otherwise the snapshot
        // could have got its mode from the source.
        openUp(db);
        writeFileSnapshot(db, dir.filePath(QStringLiteral("copy.db")));
        QCOMPARE(permissionBits(dir.filePath(QStringLiteral("copy.db"))), QStringLiteral("0600"));
    }

    // A copy under way (an import into the media folder) has a hidden name of its own beside its
    // target: a sync that lists the folder never takes it for a photograph, two copies to one
    // name never share it, and a copy that fails leaves nothing behind.
    void partialCopiesAreHiddenAndUnique() {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("source.jpg"));
        writeText(source, QByteArrayLiteral("picture"));
        const QString media = dir.filePath(QStringLiteral("media"));
        const QString target = QDir(media).filePath(QStringLiteral("photo.jpg"));
        // The target exists from the start, so each copy is a replacement. Writing it also creates
        // the media folder.
        writeText(target, QByteArrayLiteral("earlier"));
        auto fs = std::make_shared<tz::test::FaultyFileSystem>();
        QStringList partials;
        for (int i = 0; i < 2; ++i) {
            copyFileSafely(*fs, source, target);
            // The recorded text has the form "copy source -> destination". The newest such entry
            // belongs to this round, and the part after the arrow is the partial file's name.
            const QString call = fs->calls().filter(QStringLiteral("copy ")).last();
            partials << call.section(QStringLiteral(" -> "), 1);
        }
        for (const QString &partial : partials) {
            // Same folder as the target, so the closing rename stays within one file system and
            // does not turn into a second copy.
            QCOMPARE(QFileInfo(partial).absolutePath(), QFileInfo(target).absolutePath());
            QVERIFY2(QFileInfo(partial).fileName().startsWith(QStringLiteral(".photo.jpg.")), qPrintable(partial));
            QVERIFY2(partial.endsWith(kPartialCopySuffix), qPrintable(partial));
        }
        // Same source and same target, yet different partial names.
        QVERIFY(partials.at(0) != partials.at(1));

        const QString other = dir.filePath(QStringLiteral("other.jpg"));
        writeText(other, QByteArrayLiteral("other picture"));
        // The rename comes after the bytes have been written, so failing it tests the latest
        // point, when a complete partial file exists.
        fs->failNext(tz::test::FaultyFileSystem::Op::Rename, 1);
        QVERIFY(!tz::test::thrownText([&] { copyFileSafely(*fs, other, target); }).isEmpty());
        // Hidden files must be asked for, or a leftover partial with its leading dot would go
        // unnoticed.
        QCOMPARE(QDir(media).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("photo.jpg")});
        QFile copied(target);
        QVERIFY(copied.open(QIODevice::ReadOnly));
        // The bytes are those of the last copy that succeeded: the failed one neither removed nor
        // changed the target.
        QCOMPARE(copied.readAll(), QByteArrayLiteral("picture"));
        QCOMPARE(permissionBits(target), QStringLiteral("0600"));
    }

    void foldersAndRestriction() {
        QTemporaryDir dir;
        const QString nested = dir.filePath(QStringLiteral("parent/private"));
        // Only the last folder of the path becomes private; a parent made on the way keeps the
        // usual mode.
        QVERIFY(ensurePrivateFolder(nested));
        QCOMPARE(permissionBits(dir.filePath(QStringLiteral("parent"))), QStringLiteral("0755"));
        QCOMPARE(permissionBits(nested), QStringLiteral("0700"));
        // An existing folder is the start-up's to tighten, not every lookup's.
        QVERIFY(ensurePrivateFolder(dir.filePath(QStringLiteral("parent"))));
        QCOMPARE(permissionBits(dir.filePath(QStringLiteral("parent"))), QStringLiteral("0755"));
        writeText(dir.filePath(QStringLiteral("file")));
        // A plain file in the folder's place is reported as failure, not as a folder that already
        // exists.
        QVERIFY(!ensurePrivateFolder(dir.filePath(QStringLiteral("file"))));

        // Unlike ensurePrivateFolder, this tightens what already exists; a folder gets 0700,
        // keeping the execute bit its owner needs to enter it.
        restrictToOwner(dir.filePath(QStringLiteral("parent")));
        QCOMPARE(permissionBits(dir.filePath(QStringLiteral("parent"))), QStringLiteral("0700"));
        const QString target = dir.filePath(QStringLiteral("target"));
        writeText(target);
        link(target, dir.filePath(QStringLiteral("link")));
        // A link is refused with an exception whose text says that it is a symbolic link, and its
        // target keeps 0644.
        QVERIFY(tz::test::thrownText([&] { restrictToOwner(dir.filePath(QStringLiteral("link"))); })
                    .contains(QStringLiteral("символическая ссылка")));
        QCOMPARE(permissionBits(target), QStringLiteral("0644"));
        QVERIFY(!tz::test::thrownText([&] { restrictToOwner(dir.filePath(QStringLiteral("missing"))); }).isEmpty());
    }
};

QTEST_GUILESS_MAIN(PrivateFilesTest)
#include "tst_privatefiles.moc"
