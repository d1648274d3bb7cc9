// The album as a reader gets it: the written PDF file checked with poppler's tools.

#include "reports/albumdocument.h"
#include "reports/albumfile.h"
#include "reports/pdfalbumservice.h"
#include "reports/pdfjpeg.h"
#include "taskwait.h"
#include "testpictures.h"
#include "testsupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace tz;
using namespace tz::reports;
using tz::test::encoded;
using tz::test::quadrants;

namespace {

// generate() hands this to the service as its clock, so the album's file name ends in the same
// digits on every run and the tests can compare or block the full path.
const qint64 kNowMs = 1718000000000;

// Runs a poppler tool and gives its standard output.
QString tool(const QString &program, const QStringList &args) {
    QProcess p;
    p.start(program, args);
    // A tool that cannot start, runs past 60 seconds or exits non-zero aborts the whole test
    // program, not just the current test.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        qFatal("%s failed: %s", qPrintable(program), p.readAllStandardError().constData());
    return QString::fromUtf8(p.readAllStandardOutput());
}

int pageCount(const QString &pdf) {
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(tool("pdfinfo", {pdf}));
    // -1 is a count no document can have, so a missing "Pages:" line fails the caller's
    // comparison.
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// One line per embedded font: "<name> <emb>".
QStringList fonts(const QString &pdf) {
    QStringList out;
    // The first two lines are the table's headings.
    for (const QString &line : tool("pdffonts", {pdf}).split('\n').mid(2)) {
        const QStringList cols = line.simplified().split(' ');
        // Columns are counted from the right because the font type may contain a space.
        // "NotoSans-Bold CID TrueType Identity-H yes yes yes 12 0" has 9 columns, and index 9 - 5
        // = 4 is the embedded flag. The blank last line is too short and drops out.
        if (cols.size() >= 6)
            out << cols.first() + ' ' + cols.at(cols.size() - 5);
    }
    // Sorted so that the tests do not depend on the order in which the document lists its fonts.
    out.sort();
    return out;
}

// Page 0 gives the text of the whole document, as pdftotext takes 0 for its defaults, the first
// and the last page. Some tests rely on this to show that a text appears nowhere.
QString pageText(const QString &pdf, int page) {
    return tool("pdftotext", {"-f", QString::number(page), "-l", QString::number(page), "-layout", pdf, "-"});
}

// "<page> <width>x<height>" per embedded image.
QStringList images(const QString &pdf) {
    QStringList out;
    for (const QString &line : tool("pdfimages", {"-list", pdf}).split('\n').mid(2)) {
        const QStringList cols = line.simplified().split(' ');
        // The type column also names masks, which are left out. A row "3 1 image 2000 1500 ..."
        // becomes "3 2000x1500".
        if (cols.size() > 4 && cols.at(2) == "image")
            out << cols.at(0) + ' ' + cols.at(3) + 'x' + cols.at(4);
    }
    return out;
}

// A file that cannot be opened gives an empty array, so the failure shows only in what the caller
// does with the bytes.
QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The JPEG streams of a page, as pdfimages writes them out.
QList<QByteArray> jpegStreams(const QString &pdf, int page) {
    QTemporaryDir dir;
    // With -j, JPEG streams are written unchanged as .jpg and other encodings in other formats, so
    // the filter below passes over an image that is not stored as JPEG.
    tool("pdfimages", {"-j", "-f", QString::number(page), "-l", QString::number(page), pdf, dir.filePath("img")});
    QList<QByteArray> out;
    for (const QString &name : QDir(dir.path()).entryList({"*.jpg"}, QDir::Files, QDir::Name))
        out << readAll(dir.filePath(name));
    return out;
}

// createdAt is free text, because the tests vary its form: "2024-03-01T14:03:22.123" is printed as
// 14:03, while a bare date is printed as --:--.
db::ImageItem photo(qint64 id, const QString &stored, const QString &createdAt, qint64 turns = 0,
                    std::optional<QString> comment = {}) {
    db::ImageItem i;
    i.id = id;
    i.filePath = stored;
    i.originalFilename = stored;
    i.createdAt = createdAt;
    i.updatedAt = createdAt;
    i.quarterTurns = turns;
    i.analystComment = comment;
    return i;
}

db::Session session(qint64 id, const QString &date, std::optional<QString> notes = {}) {
    db::Session s;
    s.id = id;
    s.sessionDate = date;
    s.therapyNotes = notes;
    return s;
}

// Whether every object the cross-reference table lists begins where the table says. Readers
// rebuild a broken table silently, so a page that shows proves nothing of it.
bool crossReferencesHit(const QString &pdf) {
    QFile file(pdf);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray d = file.readAll();
    // The last marker is the one that counts in a PDF. The 9 skips the word itself, so
    // "startxref", then "51234" on the next line, gives 51234 as the table's offset.
    const qsizetype startxref = d.lastIndexOf("startxref");
    const qsizetype table = d.mid(startxref + 9).trimmed().split('\n').value(0).toLongLong();
    QList<QByteArray> lines = d.mid(table).split('\n');
    // A missing marker leaves startxref at -1 and is rejected here, before the offset is relied
    // on. The table must start at object 0, because the loop takes the row index as the object
    // number.
    if (startxref < 0 || lines.value(0) != "xref" || !lines.value(1).startsWith("0 "))
        return false;
    // The second line reads "0 25" for a table of 25 entries.
    const int count = lines.value(1).split(' ').value(1).toInt();
    int hits = 0;
    for (int n = 0; n < count; ++n) {
        // Entries follow the two heading lines. "0000000017 00000 n" splits into offset,
        // generation and state; free entries, such as that of object 0, are not "n" and are
        // skipped.
        const QList<QByteArray> entry = lines.value(2 + n).split(' ');
        if (entry.value(2) != "n")
            continue;
        // The object's own number has to match as well, so an offset one byte late fails: object
        // 12 would read as "2 0 obj".
        if (!d.mid(entry.value(0).toLongLong(), 24).startsWith(QByteArray::number(n) + " 0 obj"))
            return false;
        ++hits;
    }
    // A table without a single used entry does not count as correct.
    return hits > 0;
}

// The allowance of 60 per channel absorbs JPEG loss and scaling, yet keeps the quadrants apart:
// red and yellow differ by 255 in green.
bool near(QColor a, QColor b) {
    return qAbs(a.red() - b.red()) < 60 && qAbs(a.green() - b.green()) < 60 && qAbs(a.blue() - b.blue()) < 60;
}

} // namespace

class PdfAlbumTest : public QObject {
    Q_OBJECT

private:
    // init() builds it for each test and cleanup() releases it. downloads() and dataFolder()
    // dereference it, so they work only in between.
    std::unique_ptr<test::TempHome> m_home;
    QString m_media;
    db::Client m_client;
    db::TherapistProfileData m_profile;

    QString downloads() const { return m_home->path() + "/Downloads"; }
    QString dataFolder() const { return m_home->documents() + "/TiderestZizoz"; }

    void saveJpeg(const QString &name, const QImage &img) {
        // QVERIFY returns from this helper only; the failure is recorded, but the calling function
        // carries on.
        QVERIFY(img.save(m_media + '/' + name, "JPG", 90));
    }

    // Waits for the task and returns its result. An error in the task comes out of here as an
    // exception, which failuresReachTheCaller depends on.
    GeneratedAlbum generate(bool supervision, const AlbumSelection &selection) {
        const PdfAlbumService service([] { return QDateTime::fromMSecsSinceEpoch(kNowMs); });
        return test::runTask(service.generateAlbum(supervision, m_client, m_profile, selection));
    }

private slots:
    // Runs before every test function and every data row. The client and profile are reset too,
    // since a test may change them.
    void init() {
        m_home = std::make_unique<test::TempHome>();
        m_media = dataFolder() + "/media";
        QVERIFY(QDir().mkpath(m_media));
        QVERIFY(QDir().mkpath(downloads()));
        m_client = db::Client{};
        m_client.id = 7;
        m_client.fullName = "Анна Петрова";
        m_profile = db::TherapistProfileData{};
        m_profile.fullName = "Мария Иванова";
        m_profile.specialization = "Юнгианский песочный терапевт";
        // One picture above the pixel size the album prints at and one below it, so both the
        // scaled and the unscaled case can be tested.
        saveJpeg("big.jpg", quadrants({4000, 3000}));
        saveJpeg("small.jpg", quadrants({400, 300}));
    }
    void cleanup() { m_home.reset(); }

    // Sessions picked out of order, notes, a missing file in the middle, times, comments: what
    // the reader sees page by page.
    void albumPagesTextsFontsAndImages() {
        // Has to come before the album is written: a umask acts only when a file is created, and
        // the 0600 check below reads the result.
        test::useUsualUmask();
        test::LogCapture log;
        // April is given before March, but the album runs by date. The file of photo 12 does not
        // exist, so photo 13 moves up to number 2. Its Windows path still leads to small.jpg in
        // the media folder.
        const AlbumSelection selection{
            {session(2, "2024-04-02T00:00:00.000"), {photo(21, "media/small.jpg", "2024-04-02")}},
            {session(1, "2024-03-01", "Клиент строил дом\nи ограду"),
             {photo(11, "media/big.jpg", "2024-03-01T14:03:22.123", 0, "Дом у воды"),
              photo(12, "media/gone.jpg", "2024-03-01T14:10:00.000"),
              photo(13, "C:\\Users\\x\\media\\small.jpg", "2024-03-01T14:20:00.000")}},
        };
        const GeneratedAlbum album = generate(false, selection);
        const QString pdf = album.path;

        QCOMPARE(pdf, QDir::toNativeSeparators(downloads() + "/Tiderest_Album_Анна_Петрова_1718000000000.pdf"));
        QCOMPARE(album.leftOut, 1);
        QVERIFY(QFileInfo(pdf).isFile());
        QCOMPARE(test::permissionBits(pdf), QStringLiteral("0600")); // in Downloads, which others may list
        QCOMPARE(log.lines().filter("PDF").first(), "PDF: Начало подготовки данных (сессий: 2)...");
        // The log counts the photos picked, so the missing one is included here although the album
        // leaves it out.
        QVERIFY(log.contains("PDF: Обработка сессии от 2024-03-01 (3 фото)"));
        QVERIFY(log.contains("PDF: Запуск сборки документа в изоляте (2 сессий)..."));
        QVERIFY(log.contains("PDF: Сборка завершена, сохранение файла..."));
        QCOMPARE(log.lines().filter("PDF").last(), "PDF: Файл сохранен: " + pdf);
        QVERIFY(!log.anyStartsWith("PDF: Ошибка")); // a missing file is skipped silently

        // Cover; the March section: heading and notes (the first block no longer fits under two
        // lines of notes), photo 1, photo 2; the April section.
        QCOMPARE(pageCount(pdf), 5);
        // The list is exact: a third font, or one that is not embedded, fails the test.
        QCOMPARE(fonts(pdf), QStringList({"NotoSans-Bold yes", "NotoSans-Regular yes"}));

        const QString cover = pageText(pdf, 1);
        // Letter spacing in the title can be extracted as spaces between the letters, so they are
        // removed from a copy before comparing.
        QVERIFY(QString(cover).remove(QLatin1Char(' ')).contains("АЛЬБОМТЕРАПЕВТИЧЕСКИХСЕССИЙ"));
        for (const char *s : {"Анна Петрова", "Специалист:", "Мария Иванова", "Юнгианский песочный терапевт",
                              "Tiderest Zizoz Professional Report"})
            QVERIFY2(cover.contains(s), s);

        QStringList pages;
        for (int i = 2; i <= 5; ++i)
            pages << pageText(pdf, i);
        // Index i stands for page i + 2, as the cover is page 1: indexes 0 to 2 are the March
        // pages and 3 is the April page.
        for (int i = 0; i < 4; ++i) {
            QVERIFY(pages[i].contains(i < 3 ? "СЕССИЯ: 2024-03-01" : "СЕССИЯ: 2024-04-02"));
            QVERIFY(pages[i].contains("Страница " + QString::number(i + 2)));
        }
        QVERIFY(pages[0].contains("ТРАНСФОРМАЦИЯ ПОЛЯ") && pages[0].contains("Динамика и символическое наполнение"));
        QVERIFY(pages[0].contains("Клиент строил дом") && pages[0].contains("и ограду"));
        QVERIFY(!pages[0].contains("Снимок"));
        QVERIFY(pages[1].contains("Снимок #1") && pages[1].contains("14:03") && pages[1].contains("Дом у воды"));
        QVERIFY(pages[2].contains("Снимок #2") && pages[2].contains("14:20"));
        QVERIFY(!pageText(pdf, 0).contains("Снимок #3") && !pageText(pdf, 0).contains("14:10"));
        QVERIFY(pages[3].contains("ТРАНСФОРМАЦИЯ ПОЛЯ") && pages[3].contains("Снимок #1") && pages[3].contains("--:--"));
        QVERIFY(!pages[3].contains("Клиент строил")); // no notes box without notes

        // Photographs are embedded at about 300 dpi of their printed size, small ones as they are.
        QCOMPARE(images(pdf), QStringList({"3 2000x1500", "4 400x300", "5 400x300"}));
        QVERIFY(crossReferencesHit(pdf));
    }

    // The album's file is complete or absent: photographs written into it leave nothing behind
    // unless the rest follows, and a failed write is reported at the end.
    void albumFileLeavesNothingUnlessFinished() {
        const QByteArray jpeg = encoded(quadrants({40, 30}), "jpeg");
        // Dereferenced without a check, which needs a baseline JPEG; the "colour" row of
        // jpegHeaders tests that such a picture yields a frame.
        const pdfjpeg::JpegFrame frame = *pdfjpeg::embeddableJpeg(jpeg);
        const QString folder = m_home->path() + "/out";
        QVERIFY(QDir().mkpath(folder));
        {
            // The block ends without finish(), so the destructor runs before the folder is listed.
            AlbumFile file(folder + "/album.pdf");
            const pdfjpeg::WrittenImage written = file.append(jpeg, frame);
            // Nothing but the header precedes the first photograph, so its object number stands
            // right after it.
            QCOMPARE(written.numberAt, pdfjpeg::fileHeader().size());
            QVERIFY(file.size() > jpeg.size());
        }
        // Hidden entries are listed too, so a leftover temporary file with a leading dot would
        // also fail.
        QCOMPARE(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList());

        AlbumFile nowhere(m_home->path() + "/gone/album.pdf");
        // Outside the try block on purpose of the contract: append() must not throw here, and the
        // error has to wait for finish().
        nowhere.append(jpeg, frame);
        try {
            nowhere.finish({});
            QFAIL("a file in a missing folder was reported as written");
        } catch (const AppException &e) {
            QVERIFY(errorText(e).startsWith("Exception: Не удалось сохранить файл "));
        }
        QVERIFY(!QFileInfo::exists(m_home->path() + "/gone"));
    }

    // The supervision flag hides the name everywhere; without Downloads the data folder is used;
    // an unreadable photo is skipped with its log line.
    void supervisionWithoutDownloadsSkipsUnreadable() {
        // Without this folder the album goes to the data folder. init() makes it again for the
        // next test.
        QVERIFY(QDir(downloads()).removeRecursively());
        // This file exists but cannot be decoded, so it fails later than gone.jpg, which is not
        // there at all, and leaves a log line.
        QFile garbage(m_media + "/broken.jpg");
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write("not a picture");
        garbage.close();
        test::LogCapture log;
        m_client.fullName = "Клиент 7";
        const GeneratedAlbum album = generate(true, {{session(1, "2024-03-01"),
                                                      {photo(31, "media/broken.jpg", "2024-03-01T10:00:00"),
                                                       photo(32, "media/small.jpg", "2024-03-01T11:00:00")}},
                                                     {session(2, "2024-03-08"), {photo(41, "media/gone.jpg", "x")}}});
        const QString pdf = album.path;
        QCOMPARE(album.leftOut, 2); // the unreadable one, and the missing one of a session left out whole

        QCOMPARE(pdf, QDir::toNativeSeparators(dataFolder() + "/Tiderest_Album_Client_7_1718000000000.pdf"));
        QVERIFY(log.anyStartsWith("PDF: Ошибка чтения/сжатия фото 31: Exception: "));
        // The cover and one page for session 1. Session 2 loses its only photo and gets no page.
        QCOMPARE(pageCount(pdf), 2);
        const QString all = pageText(pdf, 0);
        QVERIFY(all.contains("Клиент #7"));
        QVERIFY(!all.contains("Анна"));
        // Numbers go to the photos actually shown, so photo 32 is number 1 although it was picked
        // second.
        QVERIFY(all.contains("Снимок #1") && all.contains("11:00") && !all.contains("Снимок #2"));
    }

    void failuresReachTheCaller_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("error");
        const QString none = "Exception: Нет данных для генерации (фото не найдены или не выбраны)";
        QTest::newRow("missing file") << "media/gone.jpg" << none;
        QTest::newRow("empty file") << "media/empty.jpg" << none;
        QTest::newRow("stored path is a folder") << "media/" << none;
        // The test turns an empty path into a session with no photos, not into a photo without a
        // path.
        QTest::newRow("nothing picked") << "" << none;
        QTest::newRow("folder in the way of the file") << "media/small.jpg" << "Exception: Не удалось сохранить файл";
    }
    void failuresReachTheCaller() {
        QFETCH(QString, stored);
        QFETCH(QString, error);
        QFile(m_media + "/empty.jpg").open(QIODevice::WriteOnly);
        // A folder with the album's exact name makes saving fail. It is there for every row, but
        // the first four stop earlier for lack of photos, so only the last row reaches it.
        QVERIFY(QDir().mkpath(downloads() + "/Tiderest_Album_Анна_Петрова_1718000000000.pdf"));
        const AlbumSelection selection{
            {session(1, "2024-03-01"), stored.isEmpty() ? QList<db::ImageItem>{} : QList{photo(1, stored, "x")}}};
        test::LogCapture log;
        const QString thrown = test::thrownText([&] { generate(false, selection); });
        // Compared by its beginning, because the save error continues with details. The log line
        // below must repeat the whole text.
        QVERIFY2(thrown.startsWith(error), qPrintable(thrown));
        QCOMPARE(log.lines().filter("PDF ERROR: ").value(0), "PDF ERROR: " + thrown);
    }

    void jpegHeaders_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("size"); // invalid: not embeddable as it is
        QTest::addColumn<int>("components");
        const QImage colour = quadrants({40, 30});
        const QByteArray jpeg = encoded(colour, "jpeg");
        QTest::newRow("colour") << jpeg << QSize(40, 30) << 3;
        QTest::newRow("grey") << encoded(colour.convertToFormat(QImage::Format_Grayscale8), "jpeg") << QSize(40, 30) << 1;
        // The third argument asks for a progressive JPEG, which is not embeddable as it is.
        QTest::newRow("progressive") << encoded(colour, "jpeg", true) << QSize() << 0;
        QTest::newRow("png") << encoded(colour, "png") << QSize() << 0;
        // Thirty bytes end before the frame header that holds the size and the component count.
        QTest::newRow("cut inside the headers") << jpeg.left(30) << QSize() << 0;
        QTest::newRow("empty") << QByteArray() << QSize() << 0;
    }
    void jpegHeaders() {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, size);
        QFETCH(int, components);
        const auto frame = pdfjpeg::embeddableJpeg(bytes);
        // QSize() is -1 by -1 and so invalid, which marks the rows where no frame is expected;
        // their component count is never read.
        QCOMPARE(frame.has_value(), size.isValid());
        if (frame) {
            QCOMPARE(frame->size, size);
            QCOMPARE(frame->components, components);
        }
    }

    // The album embeds the photograph's JPEG as given; any other encoding is converted once, and
    // every photograph shows where it belongs.
    void photographsAreEmbeddedAsGiven() {
        // The payload goes straight to the document builder, without the service's file reading
        // and scaling, so the bytes passed in can be compared with those in the PDF.
        const QByteArray jpeg = encoded(quadrants({400, 300}), "jpeg");
        PdfAlbumPayload payload;
        payload.clientName = "Анна";
        payload.regularFont = readAll(PdfAlbumService::kRegularFontPath);
        payload.boldFont = readAll(PdfAlbumService::kBoldFontPath);
        payload.sessions = {{"2024-03-01", std::nullopt,
                             {{jpeg, "10:00", std::nullopt, 0},
                              {encoded(quadrants({300, 400}), "png"), "11:00", std::nullopt, 0},
                              {encoded(quadrants({300, 200}), "jpeg", true), "12:00", std::nullopt, 0}}}};
        const QString pdf = m_home->path() + "/album.pdf";
        QFile out(pdf);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(buildAlbumDocument(payload));
        // Closing flushes the buffered bytes; the tools below read the file from disk.
        out.close();

        QCOMPARE(images(pdf), QStringList({"2 400x300", "3 300x400", "4 300x200"}));
        QVERIFY(crossReferencesHit(pdf));
        // Byte for byte the same JPEG, so it was not encoded again.
        QCOMPARE(jpegStreams(pdf, 2), QList<QByteArray>{jpeg});
        for (int page : {3, 4}) {
            const QList<QByteArray> streams = jpegStreams(pdf, page);
            // The PNG and the progressive JPEG must each have become one JPEG of the embeddable
            // kind.
            QCOMPARE(streams.size(), 1);
            QVERIFY(pdfjpeg::embeddableJpeg(streams.first()).has_value());
        }

        // The portrait PNG on page 3: red at its top left, yellow at its bottom right.
        const QString prefix = m_home->path() + "/page";
        // -singlefile keeps the page number out of the name, so the picture is exactly the prefix
        // plus ".png".
        tool("pdftoppm", {"-f", "3", "-l", "3", "-r", "36", "-png", "-singlefile", pdf, prefix});
        const QImage page(prefix + ".png");
        QVERIFY(!page.isNull());
        // Pixels per point, about 0.5 at 36 dpi, as an A4 page is 595.28 points wide.
        const qreal k = page.width() / 595.28;
        // A 3:4 portrait 509.95 points high is about 382.5 wide. Centred on 297.64, half the page
        // width, it begins near 106.4.
        const qreal w = 509.95 * 3 / 4, left = 297.64 - w / 2;
        qreal top = -1;
        for (qreal y = 80; y < 300 && top < 0; y += 1)
            if (near(page.pixelColor(int((left + 40) * k), int(y * k)), Qt::red))
                top = y;
        QVERIFY2(top > 0, "no photograph found");
        QVERIFY(near(page.pixelColor(int((left + w - 40) * k), int((top + 509.95 - 40) * k)), Qt::yellow));
    }

    // A quarter turn shows the photograph turned clockwise, still fitted into the same block.
    void quarterTurnRendersClockwise() {
        const GeneratedAlbum album = generate(false, {{session(1, "2024-03-01"), {photo(1, "media/small.jpg", "x", 1)}}});
        QCOMPARE(album.leftOut, 0);
        const QString pdf = album.path;
        QCOMPARE(images(pdf), QStringList({"2 400x300"})); // embedded unturned, never enlarged
        // The process id keeps test runs at the same time from overwriting each other's picture,
        // as this one lies in the shared temporary folder.
        const QString prefix = QDir::temp().filePath("tz_album_render_%1").arg(QCoreApplication::applicationPid());
        tool("pdftoppm", {"-f", "2", "-l", "2", "-r", "36", "-png", "-singlefile", pdf, prefix});
        const QImage page(prefix + ".png");
        QFile::remove(prefix + ".png");
        QVERIFY(!page.isNull());

        // The turned 4:3 photo is 382 by 510 points, centred across the 515-point column, below
        // the header and the heading.
        const qreal k = page.width() / 595.28;
        auto colourAt = [&](qreal xPt, qreal yPt) { return page.pixelColor(int(xPt * k), int(yPt * k)); };
        qreal top = -1;
        // At x = 200 the line runs between the photo's left edge, near 106, and its middle at
        // 297.64, so the first photo colour it meets is that of the top left quadrant.
        for (qreal y = 80; y < 300 && top < 0; y += 1)
            if (near(colourAt(200, y), Qt::blue))
                top = y;
        QVERIFY2(top > 0, "no photograph found");
        const qreal left = 297.64 - 382.4 / 2, mid = top + 509.95 / 2;
        QVERIFY(near(colourAt(left + 60, top + 60), Qt::blue));          // top left: was bottom left
        QVERIFY(near(colourAt(left + 382.4 - 60, top + 60), Qt::red));   // top right: was top left
        QVERIFY(near(colourAt(left + 60, mid + 100), Qt::yellow));       // bottom left: was bottom right
        QVERIFY(near(colourAt(left + 382.4 - 60, mid + 100), Qt::green)); // bottom right: was top right
        // This point, at about x = 86, lies inside the column, where an unturned photo about 510
        // points wide would cover it.
        QVERIFY(colourAt(left - 20, mid) == QColor(Qt::white));          // nothing beside the turned photo
    }
};

// The class with Q_OBJECT is defined in this source file, so its moc code has to be included after
// it for the test to link.
QTEST_MAIN(PdfAlbumTest)
#include "tst_pdfalbum.moc"
