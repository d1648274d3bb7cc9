// Writes an album of 100 photographs of 4000x3000 pixels and reports how long it took and the
// longest time the window's event loop went without running.
//
//   pdf_album_bench [photos] [sessions] [cores] [copy]
//
// With `cores` the process runs on that many of its processors only (the last ones it may use),
// and the report pool sizes itself as on a machine of that many cores (0: all of them). With
// `copy` the album is kept there, to compare the pages of two builds (pdftoppm).

#include "database/records.h"
#include "reports/pdfalbumservice.h"
#include "reports/worker.h"

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtConcurrent>
#include <cstdio>
#include <algorithm>
#include <ctime>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sched.h>
#include <time.h>
#include <unistd.h>

namespace {

// A busy picture, so that the JPEG is as large and slow to decode as a real photograph.
QByteArray photoJpeg(int seed) {
    QImage img(4000, 3000, QImage::Format_RGB32);
    QRandomGenerator rng(seed);
    QPainter p(&img);
    QLinearGradient g(0, 0, 4000, 3000);
    g.setColorAt(0, QColor(230, 200, 150));
    g.setColorAt(1, QColor(120, 90, 60));
    p.fillRect(img.rect(), g);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 4000; ++i) {
        p.setBrush(QColor::fromRgb(rng.generate()));
        p.drawEllipse(QPointF(rng.bounded(4000), rng.bounded(3000)), rng.bounded(4, 120), rng.bounded(4, 120));
    }
    p.end();
    for (int y = 0; y < img.height(); y += 1) {
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            const int n = int(rng.bounded(24)) - 12;
            const QRgb c = line[x];
            line[x] = qRgb(qBound(0, qRed(c) + n, 255), qBound(0, qGreen(c) + n, 255), qBound(0, qBlue(c) + n, 255));
        }
    }
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "JPG", 92);
    return out;
}

// Keeps the process to the last `cores` processors of those it may use; before any thread starts,
// so every thread inherits it.
bool pinToCores(int cores) {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return false;
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    int taken = 0;
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && taken < cores; --cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &pinned);
            ++taken;
        }
    return taken == cores && sched_setaffinity(0, sizeof pinned, &pinned) == 0;
}

// Processor time of the whole process, in milliseconds.
double processCpuMs() { return double(std::clock()) * 1000.0 / CLOCKS_PER_SEC; }

// When the document build started: the photographs are read by then.
double g_buildStartCpuMs = -1;
qint64 g_buildStartMs = -1;

} // namespace

int main(int argc, char **argv) {
    const int cores = argc > 3 ? atoi(argv[3]) : 0;
    if (cores > 0 && !pinToCores(cores)) {
        std::printf("cannot keep to %d processors\n", cores);
        return 1;
    }
#ifdef __GLIBC__
    // As the program runs (main.cpp): every block above 128 KB has a mapping of its own.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
#endif
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const int photoCount = argc > 1 ? atoi(argv[1]) : 100;
    const int sessionCount = argc > 2 ? atoi(argv[2]) : 10;

    const QString data = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/TiderestZizoz";
    QDir().mkpath(data + "/media");
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));

    std::printf("preparing %d photographs of 4000x3000...\n", photoCount);
    const QList<int> seeds{1, 2, 3, 4, 5, 6, 7, 8};
    const QList<QByteArray> variants = QtConcurrent::blockingMapped(seeds, photoJpeg);
    qint64 photoBytes = 0;
    tz::reports::AlbumSelection selection;
    for (int s = 0; s < sessionCount; ++s) {
        tz::db::Session session;
        session.id = s + 1;
        session.sessionDate = QStringLiteral("2024-03-%1").arg(s + 1, 2, 10, QLatin1Char('0'));
        if (s % 2 == 0)
            session.therapyNotes = QStringLiteral("Заметки терапевта о сеансе %1: клиент строил дом у воды.").arg(s + 1);
        selection.append({session, {}});
    }
    for (int i = 0; i < photoCount; ++i) {
        const QString name = QStringLiteral("bench_%1.jpg").arg(i);
        const QString path = data + "/media/" + name;
        const qsizetype variant = i % variants.size();
        // The same photograph under another name is a hard link: half a gigabyte less on the disk,
        // and read the same way.
        if (i < variants.size()) {
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.write(variants.at(variant));
        } else if (::link(QFile::encodeName(data + QStringLiteral("/media/bench_%1.jpg").arg(variant)).constData(),
                          QFile::encodeName(path).constData()) != 0) {
            std::printf("cannot link %s\n", qPrintable(path));
            return 1;
        }
        photoBytes += variants.at(variant).size();
        tz::db::ImageItem img;
        img.id = i + 1;
        img.filePath = "media/" + name;
        img.createdAt = "2024-03-01T10:15:00.000";
        img.quarterTurns = i % 4;
        if (i % 3 == 0)
            img.analystComment = QStringLiteral("Комментарий к снимку %1").arg(i + 1);
        selection[i % sessionCount].second.append(img);
    }

    tz::db::Client client;
    client.id = 1;
    client.fullName = "Анна Петрова";
    tz::db::TherapistProfileData profile;
    profile.fullName = "Мария Иванова";
    profile.specialization = "Песочный терапевт";

    // The window's side: a timer that should tick every 5 ms all the time.
    static QElapsedTimer clock;
    clock.start();
    // The album's own log lines, with the time they came.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &line) {
        if (line.startsWith(u"PDF: Запуск сборки")) {
            g_buildStartCpuMs = processCpuMs();
            g_buildStartMs = clock.elapsed();
        }
        if (line.startsWith(QLatin1String("PDF")))
            std::printf("%6lld ms  %s\n", clock.elapsed(), qPrintable(line));
    });
    qint64 lastTick = 0, longestStall = 0, longestStallAt = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (now - lastTick > longestStall) {
            longestStall = now - lastTick;
            longestStallAt = now;
        }
        lastTick = now;
    });

    QEventLoop loop;
    QString path, failure;
    auto run = [&]() -> QCoro::Task<> {
        try {
            auto generating = tz::reports::PdfAlbumService().generateAlbum(false, client, profile, selection);
            const tz::reports::GeneratedAlbum album = co_await std::move(generating);
            path = album.path;
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        loop.quit();
    };
    // Processor time of the whole process while the album is made: on a machine shared with
    // other work, the wall time alone says little.
    double cpuStart = 0;
    const auto threadCpuMs = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
    };
    double windowCpuStart = 0;
    QTimer::singleShot(0, [&] {
        cpuStart = processCpuMs();
        windowCpuStart = threadCpuMs();
        lastTick = clock.elapsed();
        ticker.start(5);
        clock.restart();
        lastTick = 0;
        run();
        std::printf("%6lld ms  (the export is under way; the window's side is free again)\n", clock.elapsed());
    });
    loop.exec();
    const qint64 total = clock.elapsed();
    const double cpuMs = processCpuMs() - cpuStart;
    const double windowCpuMs = threadCpuMs() - windowCpuStart;
    if (!failure.isEmpty()) {
        std::printf("failed: %s\n", qPrintable(failure));
        return 1;
    }
    std::printf("photographs:            %d (%.1f MB of JPEG) in %d sessions\n", photoCount, photoBytes / 1e6, sessionCount);
    std::printf("processors:             %d, %d report threads\n", QThread::idealThreadCount(),
                tz::reports::reportPool()->maxThreadCount());
    std::printf("album written in:       %lld ms (limit 5000)\n", total);
    std::printf("processor time:         %.0f ms over all threads, %.0f ms of them on the window's thread\n", cpuMs,
                windowCpuMs);
    // On two cores the pool's threads share the reading of the photographs (the window's thread
    // needs little beside them); the build and the write after it run one after another, as here.
    const int twoCoreThreads = tz::reports::reportThreadCount(2);
    const double readingCpuMs = g_buildStartCpuMs - cpuStart - windowCpuMs;
    std::printf("estimate for 2 cores:   %.0f ms (the reading's %.0f ms of processor time on %d threads, then the "
                "build and the write: %lld ms)\n",
                readingCpuMs / twoCoreThreads + double(total - g_buildStartMs), readingCpuMs, twoCoreThreads,
                total - g_buildStartMs);
    std::printf("longest event-loop gap: %lld ms (limit 50), ending at %lld ms\n", longestStall, longestStallAt);
    std::printf("file:                   %.1f MB\n", QFileInfo(path).size() / 1e6);
    if (argc > 4) {
        QFile::remove(QString::fromLocal8Bit(argv[4]));
        if (!QFile::copy(path, QString::fromLocal8Bit(argv[4])))
            std::printf("cannot copy the album to %s\n", argv[4]);
    }
    // The machine's load: the figures above mean little without it.
    QFile loadavg(QStringLiteral("/proc/loadavg"));
    if (loadavg.open(QIODevice::ReadOnly))
        std::printf("load (1 minute):        %s\n", loadavg.readAll().split(' ').value(0).constData());
    return total < 5000 && longestStall <= 50 ? 0 : 2;
}
