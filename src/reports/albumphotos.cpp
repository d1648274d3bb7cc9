#include "reports/albumphotos.h"

#include "core/errors.h"
#include "reports/albumlayout.h"
#include "reports/jpegscale.h"
#include "reports/pdfjpeg.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

namespace tz::reports {

namespace {

constexpr int kPrintJpegQuality = 95;
// A photograph decoded up to 1/50 larger than its print size is embedded at that size.
constexpr int kPrintSlack = 50;
const QString kNoTime = QStringLiteral("--:--");

bool turnsSideways(QImageIOHandler::Transformations t) { return t.testFlag(QImageIOHandler::TransformationRotate90); }

// A side that the divisor does not divide ends in a part of a decoded pixel, which the reduced
// picture stretches to a whole one: up to half a pixel of it stays within the print size's own
// rounding, more shifts the picture's far edge visibly against a picture scaled exactly.
bool paddedByAtMostHalf(const QSize &stored, int divisor) {
    const QSize padding = jpegscale::reducedSize(stored, divisor) * divisor - stored;
    return padding.width() <= divisor / 2 && padding.height() <= divisor / 2;
}

// The clockwise quarter turns that show a file upright; -1 when it is also mirrored.
int clockwiseTurnsOf(QImageIOHandler::Transformations t) {
    switch (t.toInt()) {
    case QImageIOHandler::TransformationNone:
        return 0;
    case QImageIOHandler::TransformationRotate90:
        return 1;
    case QImageIOHandler::TransformationRotate180:
        return 2;
    case QImageIOHandler::TransformationRotate270:
        return 3;
    default:
        return -1;
    }
}

// A worker reads file after file into the same buffer, and decodes into the same image while the
// sizes agree: fresh pages for every photograph (each one faulted in and zeroed) cost the album's
// workers about a sixth of their processor time. Both go with the worker's thread, 10 s after
// its last task.
thread_local QByteArray t_fileBuffer;
thread_local QImage t_decoded;

// Transparent parts print as paper. Anything else goes to the JPEG writer in its own format (a
// grey photograph stays one grey channel): a converted copy would only cost time.
QImage opaque(const QImage &image) {
    if (!image.hasAlphaChannel())
        return image;
    QImage out(image.size(), QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter p(&out);
    p.drawImage(0, 0, image);
    return out;
}

} // namespace

QString photoTimeOf(const QString &createdAt) {
    const qsizetype t = createdAt.indexOf(QLatin1Char('T'));
    if (t < 0)
        return kNoTime;
    const QString time = createdAt.mid(t + 1, 5);
    return time.size() == 5 ? time : kNoTime;
}

QString sessionDayOf(const QString &sessionDate) { return sessionDate.section(QLatin1Char('T'), 0, 0); }

QString storedFileName(const QString &storedPath) {
    const qsizetype cut = std::max(storedPath.lastIndexOf(QLatin1Char('/')), storedPath.lastIndexOf(QLatin1Char('\\')));
    return storedPath.mid(cut + 1);
}

QByteArray preparePhotoForPrint(const QByteArray &fileBytes, qint64 quarterTurns) {
    QBuffer buffer;
    buffer.setData(fileBytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    if (!reader.canRead())
        throw AppException(QStringLiteral("Файл не является изображением"));

    // JPEG decodes straight to a fraction of its size, so large photographs are never decoded whole.
    const QSize stored = reader.size();
    const bool sideways = turnsSideways(reader.transformation());
    QSize target;
    if (stored.isValid()) {
        const QSize upright = sideways ? stored.transposed() : stored;
        target = layout::printPixelSize(upright, quarterTurns);
        // A JPEG that already fits its print size, stands upright in its file and that every
        // reader shows is embedded as it is: decoding and encoding it again would change nothing
        // but its quality.
        if (target == upright && !sideways && reader.transformation() == QImageIOHandler::TransformationNone &&
            pdfjpeg::embeddableJpeg(fileBytes))
            return fileBytes;
        if (target != upright) {
            const QSize decoded = layout::decodeSize(upright, target);
            // Reduced by a power of two and at most a little larger than printed (a phone's
            // 4032x3024 is 0.4% over at a half; the page shrinks it that much, which no eye
            // sees): the JPEG's own planes are scaled, turned upright as its file asks, and
            // encoded again, without a detour through RGB pixels and a second scaling.
            const auto nearPrint = [&](int printed, int side) { return side <= printed + printed / kPrintSlack; };
            const int turns = clockwiseTurnsOf(reader.transformation());
            if (turns >= 0 && reader.format() == "jpeg" && nearPrint(target.width(), decoded.width()) &&
                nearPrint(target.height(), decoded.height()))
                for (const int divisor : {2, 4, 8})
                    if (jpegscale::reducedSize(stored, divisor) == (sideways ? decoded.transposed() : decoded) &&
                        paddedByAtMostHalf(stored, divisor))
                        if (auto reduced = jpegscale::reduce(fileBytes, divisor, kPrintJpegQuality, turns))
                            return *std::move(reduced);
            reader.setScaledSize(sideways ? decoded.transposed() : decoded);
        }
    }
    if (!reader.read(&t_decoded))
        throw AppException(QStringLiteral("Не удалось прочитать изображение: ") + reader.errorString());
    QImage image = t_decoded;
    if (!stored.isValid())
        target = layout::printPixelSize(image.size(), quarterTurns);
    if (image.width() > target.width() || image.height() > target.height())
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    return encodePrintJpeg(image);
}

QByteArray encodePrintJpeg(const QImage &image) {
    QByteArray out;
    QBuffer sink(&out);
    sink.open(QIODevice::WriteOnly);
    QImageWriter writer(&sink, "jpeg");
    writer.setQuality(kPrintJpegQuality);
    if (!writer.write(opaque(image)))
        throw AppException(QStringLiteral("Не удалось сжать изображение: ") + writer.errorString());
    return out;
}

std::optional<pdfjpeg::Replacement> embeddablePhoto(const QByteArray &bytes) {
    if (const auto frame = pdfjpeg::embeddableJpeg(bytes))
        return pdfjpeg::Replacement{bytes, *frame};
    const QImage image = QImage::fromData(bytes);
    if (image.isNull())
        return std::nullopt;
    QByteArray jpeg;
    try {
        jpeg = encodePrintJpeg(image);
    } catch (const AppException &) {
        return std::nullopt;
    }
    if (const auto frame = pdfjpeg::embeddableJpeg(jpeg))
        return pdfjpeg::Replacement{jpeg, *frame};
    return std::nullopt;
}

PrintPhoto readPhotoForPrint(const QString &path, qint64 quarterTurns) {
    PrintPhoto out;
    if (!QFileInfo(path).isFile())
        return out;
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw AppException(QStringLiteral("Не удалось открыть файл: ") + file.errorString());
        t_fileBuffer.resize(file.size());
        const qint64 read = file.read(t_fileBuffer.data(), t_fileBuffer.size());
        if (read < 0 || file.error() != QFileDevice::NoError)
            throw AppException(QStringLiteral("Не удалось прочитать файл: ") + file.errorString());
        t_fileBuffer.resize(read);
        out.bytes = preparePhotoForPrint(t_fileBuffer, quarterTurns);
        if (out.bytes.isSharedWith(t_fileBuffer)) // embedded as it is: the result keeps the buffer
            t_fileBuffer = QByteArray();
        out.state = PrintPhoto::State::Ready;
    } catch (const std::exception &e) {
        out.state = PrintPhoto::State::Failed;
        out.error = errorText(e);
    }
    return out;
}

} // namespace tz::reports
