#include "sync/cloudlayout.h"

#include "sync/webdavclient.h"

namespace tz::sync {

namespace {

// The longest file name the usual file systems take (ext4, NTFS, APFS count about this much).
constexpr qsizetype kMaxNameBytes = 255;

} // namespace

QString cloudMediaPath(const QString &fileName) {
    return kCloudMediaFolder + QLatin1Char('/') + encodeUriComponent(fileName);
}

std::optional<QString> cloudNameProblem(const QString &name) {
    if (name.isEmpty())
        return QStringLiteral("пустое имя");
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("не имя файла");
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':'))
            return QStringLiteral("в имени есть «%1»").arg(c);
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return QStringLiteral("в имени есть управляющий символ");
    }
    // No UTF-16 unit takes more than three bytes: a short name needs no conversion.
    if (name.size() * 3 <= kMaxNameBytes)
        return std::nullopt;
    const qsizetype bytes = name.toUtf8().size();
    if (bytes > kMaxNameBytes)
        return QStringLiteral("имя длиннее %1 байт (%2)").arg(kMaxNameBytes).arg(bytes);
    return std::nullopt;
}

bool isTemporaryMediaName(const QString &name) {
    return name.startsWith(QLatin1Char('.')) || name.endsWith(QLatin1String(".part"));
}

QString shortenedName(const QString &name, qsizetype maxChars) {
    if (name.size() <= maxChars || maxChars < 5)
        return name;
    // Whole characters only: a surrogate pair is never cut in two.
    qsizetype tail = std::min<qsizetype>(16, (maxChars - 1) / 3);
    qsizetype head = maxChars - 1 - tail;
    if (name.at(head - 1).isHighSurrogate())
        --head;
    if (name.at(name.size() - tail).isLowSurrogate())
        --tail;
    return name.left(head) + QChar(0x2026) + name.right(tail);
}

} // namespace tz::sync
