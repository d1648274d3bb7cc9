/*
 * Checks how image and voice note paths turn into a stored form relative to the data folder, and
 * how a stored text turns back into a full path that lies inside that folder. The storedForm rows
 * use made-up Linux and Windows folders, while the resolve rows run against a small tree that
 * initTestCase builds once and that they share. insideIsByComponents pins the containment rule
 * that the resolve test uses to judge its own results. The last test covers the variants that are
 * given no folder and work from a temporary home.
 */
#include "database/mediapaths.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace tz::db;

class MediaPathsTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_root;
    // Set by initTestCase, which Qt runs before the data functions; resolve_data builds its
    // absolute rows from it. It is cleaned and uses forward slashes, so results can be compared as
    // text.
    QString m_data;

    QString data(const QString &rel) const { return m_data + QLatin1Char('/') + rel; }
    // Creates the parent folders first, as QFile does not make them.
    void touchFile(const QString &path) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }

private slots:
    void initTestCase() {
        QVERIFY(m_root.isValid());
        m_data = QDir::cleanPath(m_root.path() + QStringLiteral("/Documents/TiderestZizoz"));
        QVERIFY(QDir().mkpath(m_data));
        touchFile(data(QStringLiteral("media/a.jpg")));
        touchFile(data(QStringLiteral("media/sub/b.jpg")));
        // The sibling's name begins with the data folder's whole name, so a comparison by text
        // prefix alone would count this file as inside.
        touchFile(m_root.path() + QStringLiteral("/Documents/TiderestZizoz2/media/x.jpg"));
        // One level above the data folder, so the ".." rows have an existing file that they must
        // still not reach.
        touchFile(m_root.path() + QStringLiteral("/Documents/secret.txt"));
    }

    void storedForm_data() {
        QTest::addColumn<QString>("dataFolder");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("stored");
        const QString d = QStringLiteral("/home/t/Documents/TiderestZizoz");
        const QString w = QStringLiteral("C:\\Users\\therapist\\Documents\\TiderestZizoz");
        QTest::newRow("inside") << d << d + "/media/snapshot_1718000000000.jpg" << "media/snapshot_1718000000000.jpg";
        QTest::newRow("voice note") << d << d + "/voice_notes/session_12_17.m4a" << "voice_notes/session_12_17.m4a";
        // Backslash paths give the same stored text on every platform, so a database can move
        // between computers.
        QTest::newRow("windows inside") << w << w + "\\media\\snapshot_1718000000000.jpg"
                                        << "media/snapshot_1718000000000.jpg";
        QTest::newRow("windows slashes") << w << "C:/Users/therapist/Documents/TiderestZizoz/media/x.JPG" << "media/x.JPG";
        // The folder has no part below itself, so the stored form is empty, with or without a
        // trailing slash.
        QTest::newRow("data folder itself") << d << d << "";
        QTest::newRow("data folder with slash") << d << d + "/" << "";
        // Outside the data folder the text is kept from its media component on:
        // E:\Backup\media\a.jpg becomes media/a.jpg.
        QTest::newRow("other media folder") << d << "E:\\Backup\\media\\a.jpg" << "media/a.jpg";
        QTest::newRow("last media counts") << d << "/x/media/y/media/b.jpg" << "media/b.jpg";
        QTest::newRow("MEDIA regards case") << d << "E:\\Photos\\MEDIA\\a.jpg" << "E:\\Photos\\MEDIA\\a.jpg";
        QTest::newRow("elsewhere unchanged") << d << "E:\\Photos\\a.jpg" << "E:\\Photos\\a.jpg";
        QTest::newRow("sibling folder") << d << "/home/t/Documents/TiderestZizoz2/a.jpg"
                                        << "/home/t/Documents/TiderestZizoz2/a.jpg";
        // This is not inside the data folder despite the shared prefix; it is shortened only
        // because it has a media component, unlike the row before.
        QTest::newRow("sibling media") << d << "/home/t/Documents/TiderestZizoz2/media/a.jpg" << "media/a.jpg";
        // Once the dots are worked out this is /home/t/Documents/Other/a.jpg, which is outside and
        // has no media component, so the text comes back untouched, dots included.
        QTest::newRow("dotdot out") << d << d + "/../Other/a.jpg" << d + "/../Other/a.jpg";
        QTest::newRow("dot inside") << d << d + "/./media/./c.jpg" << "media/c.jpg";
    }
    void storedForm() {
        QFETCH(QString, dataFolder);
        QFETCH(QString, path);
        QFETCH(QString, stored);
        QCOMPARE(toStoredImagePathIn(dataFolder, path), stored);
    }

    // Expected results relative to the data folder ("" for the empty text itself).
    void resolve_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");
        const QString d = m_data;
        QTest::newRow("empty") << "" << "";
        QTest::newRow("relative existing") << "media/a.jpg" << "media/a.jpg";
        QTest::newRow("relative missing") << "media/zz.jpg" << "media/zz.jpg";
        // The file does not exist in the test tree, and the path is still returned as it stands.
        QTest::newRow("voice note unchecked") << "voice_notes/session_4_1718000000000.m4a"
                                              << "voice_notes/session_4_1718000000000.m4a";
        QTest::newRow("plain name") << "a.jpg" << "a.jpg";
        QTest::newRow("dot prefix") << "./a.jpg" << "a.jpg";
        QTest::newRow("other computer") << "D:\\Other\\Documents\\TiderestZizoz\\media\\a.jpg" << "media/a.jpg";
        QTest::newRow("other computer missing") << "D:\\Other\\media\\q.jpg" << "media/q.jpg";
        QTest::newRow("absolute inside existing") << d + "/media/sub/b.jpg" << "media/sub/b.jpg";
        QTest::newRow("absolute inside with dots") << d + "/./media/sub/../sub/b.jpg" << "media/sub/b.jpg";
        QTest::newRow("leading backslash") << "\\media\\zz.jpg" << "media/zz.jpg";
        QTest::newRow("leading slash") << "/voice_notes/n.m4a" << "voice_notes/n.m4a";
        // Nothing of the server or share survives: only the file name is kept, placed under media.
        QTest::newRow("network share") << "\\\\server\\share\\a.jpg" << "media/a.jpg";
        QTest::newRow("traversal") << "../../Windows/a.jpg" << "media/a.jpg";
        // Followed literally, this would reach the secret.txt that exists above the data folder;
        // the result keeps the name but stays under media.
        QTest::newRow("backslash traversal") << "media\\..\\..\\secret.txt" << "media/secret.txt";
        QTest::newRow("traversal after slash") << "/../secret.txt" << "media/secret.txt";
        QTest::newRow("media then out") << "media/../../TiderestZizoz2/media/x.jpg" << "media/x.jpg";
        // The marker $inside means that only containment is checked, not the exact result.
        QTest::newRow("existing sibling") << m_root.path() + "/Documents/TiderestZizoz2/media/x.jpg"
                                          << "$inside";
        QTest::newRow("existing outside via dots") << d + "/../secret.txt" << "$inside";
        QTest::newRow("name is dotdot") << "media/.." << "media";
        // With no slash after the colon this counts as a plain name within the data folder, not as
        // a path on a drive.
        QTest::newRow("drive relative") << "C:photo.jpg" << "C:photo.jpg";
    }
    void resolve() {
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        const QString result = resolveImagePathIn(m_data, stored);
        // Empty text means no image and must stay empty; data("") would give the folder with a
        // slash instead.
        if (stored.isEmpty()) {
            QCOMPARE(result, QString());
            return;
        }
        // Containment is required of each non-empty row, before and apart from the exact expected
        // path.
        QVERIFY2(liesInside(result, m_data), qPrintable(result));
        if (expected != QLatin1String("$inside"))
            QCOMPARE(result, data(expected));
    }

    void insideIsByComponents_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("inside");
        QTest::newRow("child") << "/a/TiderestZizoz/x" << true;
        QTest::newRow("folder itself") << "/a/TiderestZizoz" << false;
        QTest::newRow("sibling prefix") << "/a/TiderestZizoz2/x" << false;
        QTest::newRow("dotdot") << "/a/TiderestZizoz/../x" << false;
        QTest::newRow("dotdot back in") << "/a/b/../TiderestZizoz/x" << true;
        // Plain cleaning would drop the leading ".." and yield a path inside, but climbing above
        // the root is refused outright.
        QTest::newRow("above root") << "/../a/TiderestZizoz/x" << false;
        // A leading double slash names a network share, so the rest of the text matching the
        // folder does not help.
        QTest::newRow("share") << "//a/TiderestZizoz/x" << false;
        QTest::newRow("relative") << "a/TiderestZizoz/x" << false;
        QTest::newRow("backslashes") << "\\a\\TiderestZizoz\\x" << true;
    }
    void insideIsByComponents() {
        QFETCH(QString, path);
        QFETCH(bool, inside);
        QCOMPARE(liesInside(path, QStringLiteral("/a/TiderestZizoz")), inside);
    }

    void mediaFolderIsCreatedAgain() {
        tz::test::TempHome home;
        const QString media = getMediaDirectory();
        QVERIFY(QFileInfo(media).isDir());
        QCOMPARE(QFileInfo(media).fileName(), QStringLiteral("media"));
        QVERIFY(QDir(media).removeRecursively());
        // A later lookup must return the same path and make the folder again, since it can be
        // deleted while the program runs.
        QCOMPARE(getMediaDirectory(), media);
        QVERIFY(QFileInfo(media).isDir());
        // Removed a second time so that the next checks can show that resolving empty text does
        // not bring the folder back.
        QVERIFY(QDir(media).removeRecursively());
        QCOMPARE(resolveImagePath(QString()), QString());
        QVERIFY(!QFileInfo(media).exists());
        // The file does not exist, yet its full path is given: resolving does not depend on the
        // image being there.
        QCOMPARE(resolveImagePath(QStringLiteral("media/a.jpg")), media + QStringLiteral("/a.jpg"));
        QCOMPARE(toStoredImagePath(media + QStringLiteral("/k.jpg")), QStringLiteral("media/k.jpg"));
    }
};

QTEST_GUILESS_MAIN(MediaPathsTest)
#include "tst_mediapaths.moc"
