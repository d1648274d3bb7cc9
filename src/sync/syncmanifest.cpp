/*
 * Turns a manifest into JSON bytes and back, and reads the one held in the cloud. Writing builds
 * the text by hand in a fixed order of keys. Reading goes from bytes through a strict UTF-8 decode
 * and the JSON parser to a check of each known field, where absent fields get defaults and wrong
 * types end in an AppException from refuse. The coroutines at the end pass this conversion to
 * runFileWork and collect the result through a shared pointer.
 */
#include "sync/syncmanifest.h"

#include "core/filesystem.h"
#include "database/practicedatabase.h"

#include <QCoroFuture>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>

namespace tz::sync {

namespace {

// Copies stretches of ordinary characters whole and breaks them just where JSON demands an escape.
// For a"b the quote at index 1 flushes a, moves plain to 2 and adds the escaped quote; the last
// flush then copies b. Breaks fall on ASCII characters, so a surrogate pair is not split before
// toUtf8.
void appendJsonString(QByteArray &out, const QString &text) {
    out += '"';
    qsizetype plain = 0; // start of the run of characters copied as they are
    auto flush = [&](qsizetype upTo) {
        out += QStringView(text).mid(plain, upTo - plain).toUtf8();
        plain = upTo + 1;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        const char *escaped = nullptr;
        switch (c) {
        case u'"':
            escaped = "\\\"";
            break;
        case u'\\':
            escaped = "\\\\";
            break;
        case u'\n':
            escaped = "\\n";
            break;
        case u'\r':
            escaped = "\\r";
            break;
        case u'\t':
            escaped = "\\t";
            break;
        case u'\b':
            escaped = "\\b";
            break;
        case u'\f':
            escaped = "\\f";
            break;
        default:
            if (c >= 0x20)
                continue;
        }
        flush(i);
        // Control characters without a short escape are padded to four hex digits: 0x1 ends in
        // 0001, 0x1f in 001f.
        if (escaped)
            out += escaped;
        else
            out += QByteArray("\\u00") + QByteArray::number(c, 16).rightJustified(2, '0');
    }
    flush(text.size());
    out += '"';
}

[[noreturn]] void refuse(const QString &why) {
    throw AppException(QStringLiteral("Манифест синхронизации не прочитан: ") + why);
}

// A missing key and a JSON null both give the fallback, while an empty string is returned as it
// stands. Any other type is refused rather than converted.
QString textOr(const QJsonObject &object, const QString &key, const QString &fallback) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return fallback;
    if (!value.isString())
        refuse(QStringLiteral("поле «%1» не текст").arg(key));
    return value.toString();
}

} // namespace

QByteArray SyncManifest::toJson() const {
    QByteArray out("{\"deviceName\":");
    appendJsonString(out, deviceName);
    out += ",\"dbHash\":";
    appendJsonString(out, dbHash);
    out += ",\"dbTime\":";
    // The Z is appended as plain text, so the conversion to UTC has to come first: 15:00 at +03:00
    // is written as 12:00:00.000Z.
    appendJsonString(out, dbTime.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")) + QLatin1Char('Z'));
    out += ",\"mediaHashes\":{";
    bool first = true;
    for (auto it = mediaHashes.cbegin(); it != mediaHashes.cend(); ++it) {
        if (!first)
            out += ',';
        first = false;
        appendJsonString(out, it.key());
        out += ':';
        appendJsonString(out, it.value());
    }
    out += '}';
    // Unset optional fields are left out altogether, which fromJson reads back as unset.
    if (restoreId) {
        out += ",\"restoreId\":";
        appendJsonString(out, *restoreId);
    }
    if (dbTag) {
        out += ",\"dbTag\":";
        appendJsonString(out, *dbTag);
    }
    if (!damagedMedia.isEmpty()) {
        out += ",\"damagedMedia\":[";
        // Sorting a copy leaves this const object alone and makes the same names give the same
        // bytes whatever order they were gathered in.
        QStringList names = damagedMedia;
        names.sort();
        for (qsizetype i = 0; i < names.size(); ++i) {
            if (i > 0)
                out += ',';
            appendJsonString(out, names.at(i));
        }
        out += ']';
    }
    out += '}';
    return out;
}

// The given time stands in for an absent or null dbTime; text that does not parse as a date is
// refused instead of being replaced by it.
SyncManifest SyncManifest::fromJson(const QJsonObject &object, const QDateTime &timeWhenMissing) {
    SyncManifest m;
    m.deviceName = textOr(object, QStringLiteral("deviceName"), QStringLiteral("Unknown"));
    m.dbHash = textOr(object, QStringLiteral("dbHash"), QString());
    const QJsonValue time = object.value(QStringLiteral("dbTime"));
    if (time.isUndefined() || time.isNull()) {
        m.dbTime = timeWhenMissing.toUTC();
    } else {
        if (!time.isString())
            refuse(QStringLiteral("поле «dbTime» не текст"));
        const std::optional<QDateTime> parsed = db::tryParseDateTime(time.toString());
        if (!parsed)
            refuse(QStringLiteral("«dbTime» не дата и время: ") + time.toString());
        m.dbTime = parsed->toUTC();
    }
    const QJsonValue media = object.value(QStringLiteral("mediaHashes"));
    if (!media.isUndefined() && !media.isNull()) {
        if (!media.isObject())
            refuse(QStringLiteral("поле «mediaHashes» не объект"));
        const QJsonObject hashes = media.toObject();
        for (auto it = hashes.begin(); it != hashes.end(); ++it) {
            if (!it.value().isString())
                refuse(QStringLiteral("хэш файла «%1» не текст").arg(it.key()));
            m.mediaHashes.insert(it.key(), it.value().toString());
        }
    }
    const QString restore = textOr(object, QStringLiteral("restoreId"), QString());
    // An empty string counts as no identifier, so the optional, once set, holds some text. The
    // same holds for dbTag below.
    if (!restore.isEmpty())
        m.restoreId = restore;
    const QString tag = textOr(object, QStringLiteral("dbTag"), QString());
    if (!tag.isEmpty())
        m.dbTag = tag;
    const QJsonValue damaged = object.value(QStringLiteral("damagedMedia"));
    if (!damaged.isUndefined() && !damaged.isNull()) {
        if (!damaged.isArray())
            refuse(QStringLiteral("поле «damagedMedia» не список"));
        for (const QJsonValue &name : damaged.toArray()) {
            if (!name.isString())
                refuse(QStringLiteral("имя в «damagedMedia» не текст"));
            m.damagedMedia << name.toString();
        }
        // Brings the list to one form: b, a, b becomes a, b.
        m.damagedMedia.sort();
        m.damagedMedia.removeDuplicates();
    }
    return m;
}

SyncManifest SyncManifest::fromBytes(const QByteArray &bytes, const QDateTime &timeWhenMissing) {
    // Stateless makes a multi-byte character cut off at the end of the file an error, where a
    // stateful decoder would wait for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        refuse(QStringLiteral("файл не в кодировке UTF-8"));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        refuse(QStringLiteral("ошибка JSON: ") + error.errorString());
    if (!document.isObject())
        refuse(QStringLiteral("в файле не объект JSON"));
    return fromJson(document.object(), timeWhenMissing);
}

// The arguments are taken by value so that they outlive the suspension. The work holds its own
// reference to the result, so its target stays valid even if this coroutine is destroyed while
// waiting.
QCoro::Task<SyncManifest> decodeManifest(QByteArray bytes, QDateTime timeWhenMissing) {
    auto decoded = std::make_shared<SyncManifest>();
    QFuture<void> decoding =
        runFileWork([decoded, bytes, timeWhenMissing] { *decoded = SyncManifest::fromBytes(bytes, timeWhenMissing); });
    co_await decoding;
    co_return std::move(*decoded);
}

// The manifest is moved into the work, so later changes by the caller cannot reach the bytes being
// written.
QCoro::Task<QByteArray> encodeManifest(SyncManifest manifest) {
    auto json = std::make_shared<QByteArray>();
    QFuture<void> encoding = runFileWork([json, manifest = std::move(manifest)] { *json = manifest.toJson(); });
    co_await encoding;
    co_return std::move(*json);
}

// Holding the client by shared pointer keeps it alive across the request. A failed download is not
// caught here, so the caller can tell an absent manifest from an unreadable one.
QCoro::Task<SyncManifest> readRemoteManifest(std::shared_ptr<WebDavClient> client, QDateTime timeWhenMissing) {
    QCoro::Task<QByteArray> reading = client->readBytes(kCloudManifest);
    const QByteArray bytes = co_await reading;
    QCoro::Task<SyncManifest> decoding = decodeManifest(bytes, timeWhenMissing);
    SyncManifest manifest = co_await decoding;
    co_return manifest;
}

} // namespace tz::sync
