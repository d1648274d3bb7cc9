#include "webdavclient.h"

#include "database/filesystem.h"
#include "database/loopback.h"

#include <QAuthenticator>
#include <QCoroNetworkReply>
#include <QFile>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringDecoder>
#include <QXmlStreamReader>

namespace tz::sync {

namespace {

const char *const kTriedProperty = "tzCredentialsGiven";
const char *const kRefusedProperty = "tzCredentialsRefused";
const char *const kProbeProperty = "tzChallengeProbe";


struct ReplyDeleter {
    void operator()(QNetworkReply *reply) const {
        reply->disconnect();
        reply->deleteLater();
    }
};

bool isUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           QByteArrayView("-_.!~*'()").contains(c);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A path's segments, each decoded where it decodes, and its raw form otherwise.
struct Segment {
    QString raw;
    QString decoded;
    bool decodes = true;
};

QList<Segment> segmentsOf(const QString &encodedPath) {
    QList<Segment> out;
    for (const QString &raw : encodedPath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const std::optional<QString> decoded = decodeUriComponent(raw);
        out.append({raw, decoded.value_or(raw), decoded.has_value()});
    }
    return out;
}

bool sameSegments(const QList<Segment> &a, qsizetype count, const QList<Segment> &b) {
    if (a.size() < count || b.size() < count)
        return false;
    for (qsizetype i = 0; i < count; ++i)
        if (a.at(i).decoded != b.at(i).decoded)
            return false;
    return true;
}

// An HTTP date ("Wed, 16 Dec 2026 13:37:32 GMT") as local time; invalid when unreadable. Read
// by hand: Qt's pattern parser costs about a millisecond a call, too much for a long listing.
QDateTime httpDate(const QString &text) {
    static const QStringList months{QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"),
                                    QStringLiteral("Apr"), QStringLiteral("May"), QStringLiteral("Jun"),
                                    QStringLiteral("Jul"), QStringLiteral("Aug"), QStringLiteral("Sep"),
                                    QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec")};
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() == 6 && parts.at(5) == QLatin1String("GMT")) {
        const QStringList hms = parts.at(4).split(QLatin1Char(':'));
        const QDate date(parts.at(3).toInt(), int(months.indexOf(parts.at(2))) + 1, parts.at(1).toInt());
        const QTime time = hms.size() == 3 ? QTime(hms.at(0).toInt(), hms.at(1).toInt(), hms.at(2).toInt()) : QTime();
        if (date.isValid() && time.isValid())
            return QDateTime(date, time, Qt::UTC).toLocalTime();
    }
    return QDateTime::fromString(text, Qt::RFC2822Date).toLocalTime();
}

QString describe(const QByteArray &verb, const QUrl &url) { return QString::fromLatin1(verb) + QLatin1Char(' ') + url.path(); }

WebDavError loginRefused(const QString &what) {
    return WebDavError(WebDavError::Kind::Authentication, 401,
                       QStringLiteral("Сервер WebDAV не принял логин или пароль (%1)").arg(what));
}

bool isTransportFailure(QNetworkReply::NetworkError error) {
    const int code = int(error);
    return (code > 0 && code < 200) || error == QNetworkReply::ProtocolFailure ||
           error == QNetworkReply::ProtocolUnknownError || error == QNetworkReply::ProtocolInvalidOperationError;
}

} // namespace

QString encodeUriComponent(const QString &text) {
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    QString out;
    out.reserve(utf8.size() * 3);
    for (const char c : utf8) {
        if (isUnreserved(c)) {
            out += QLatin1Char(c);
        } else {
            const auto b = static_cast<unsigned char>(c);
            out += QLatin1Char('%');
            out += QLatin1Char(hex[b >> 4]);
            out += QLatin1Char(hex[b & 0xF]);
        }
    }
    return out;
}

std::optional<QString> decodeUriComponent(const QString &text) {
    const QByteArray in = text.toUtf8();
    QByteArray bytes;
    bytes.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in.at(i) != '%') {
            bytes += in.at(i);
            continue;
        }
        if (i + 2 >= in.size())
            return std::nullopt;
        const int hi = hexValue(in.at(i + 1)), lo = hexValue(in.at(i + 2));
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes += char(hi * 16 + lo);
        i += 2;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

QList<WebDavEntry> parseFolderListing(const QByteArray &body, const QUrl &serverUrl, const QUrl &folderUrl) {
    const QList<Segment> base = segmentsOf(serverUrl.path(QUrl::FullyEncoded));
    const QList<Segment> folder = segmentsOf(folderUrl.path(QUrl::FullyEncoded));
    QList<WebDavEntry> entries;
    QXmlStreamReader xml(body);
    WebDavEntry entry;
    QString href;
    bool inResponse = false;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token != QXmlStreamReader::StartElement && token != QXmlStreamReader::EndElement)
            continue;
        if (xml.namespaceUri() != QLatin1String("DAV:") && !xml.namespaceUri().isEmpty())
            continue;
        const QStringView name = xml.name();
        if (token == QXmlStreamReader::EndElement) {
            if (name != QLatin1String("response") || !inResponse)
                continue;
            inResponse = false;
            const QUrl resolved = folderUrl.resolved(QUrl::fromEncoded(href.toUtf8(), QUrl::TolerantMode));
            const QList<Segment> segments = segmentsOf(resolved.path(QUrl::FullyEncoded));
            if (href.isEmpty() || (segments.size() == folder.size() && sameSegments(segments, folder.size(), folder)))
                continue; // the folder itself
            const qsizetype skip = sameSegments(segments, base.size(), base) ? base.size() : 0;
            for (qsizetype i = skip; i < segments.size(); ++i) {
                const Segment &s = segments.at(i);
                entry.path += QLatin1Char('/') + (s.decodes ? encodeUriComponent(s.decoded) : s.raw);
            }
            if (entry.path.isEmpty())
                entry.path = QStringLiteral("/");
            if (!segments.isEmpty())
                entry.name = segments.last().decoded;
            entries.append(entry);
            continue;
        }
        if (name == QLatin1String("response")) {
            entry = WebDavEntry();
            href.clear();
            inResponse = true;
        } else if (!inResponse) {
            continue;
        } else if (name == QLatin1String("href")) {
            if (href.isEmpty())
                href = xml.readElementText().trimmed();
        } else if (name == QLatin1String("collection")) {
            entry.isFolder = true;
        } else if (name == QLatin1String("displayname")) {
            entry.displayName = xml.readElementText();
        } else if (name == QLatin1String("getcontentlength")) {
            bool ok = false;
            const qint64 size = xml.readElementText().trimmed().toLongLong(&ok);
            if (ok)
                entry.size = size;
        } else if (name == QLatin1String("getcontenttype")) {
            entry.contentType = xml.readElementText().trimmed();
        } else if (name == QLatin1String("getetag")) {
            entry.etag = xml.readElementText().trimmed();
        } else if (name == QLatin1String("getlastmodified")) {
            const QString text = xml.readElementText().trimmed();
            if (!text.isEmpty())
                entry.lastModified = httpDate(text);
        }
    }
    if (xml.hasError())
        throw WebDavError(WebDavError::Kind::Protocol, 207,
                          QStringLiteral("Не удалось прочитать список файлов с сервера WebDAV: ") + xml.errorString());
    return entries;
}

WebDavClient::WebDavClient(const QString &serverUrl, QString user, QString password)
    : m_user(std::move(user)), m_password(std::move(password)), m_nam(new QNetworkAccessManager(this)) {
    QUrl url(serverUrl.trimmed(), QUrl::TolerantMode);
    // Credentials travel only as answers to the server's challenge, never inside the address.
    url.setUserInfo(QString());
    url.setQuery(QString());
    url.setFragment(QString());
    m_server = url;
    connect(m_nam, &QNetworkAccessManager::authenticationRequired, this, &WebDavClient::onAuthenticationRequired);
}

WebDavClient::~WebDavClient() = default;

QUrl WebDavClient::urlOf(const QString &path) const {
    QString relative = path;
    if (!relative.startsWith(QLatin1Char('/')))
        relative.prepend(QLatin1Char('/'));
    for (const Segment &s : segmentsOf(relative))
        if (s.decoded == QLatin1String(".") || s.decoded == QLatin1String(".."))
            throw WebDavError(WebDavError::Kind::Protocol, 0, QStringLiteral("Недопустимый путь на сервере: ") + path);
    const QByteArray base = m_server.toEncoded(QUrl::StripTrailingSlash);
    return QUrl::fromEncoded(base + relative.toUtf8(), QUrl::TolerantMode);
}

bool WebDavClient::sameOrigin(const QUrl &url) const {
    const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : 80;
    const int serverDefault = m_server.scheme() == QLatin1String("https") ? 443 : 80;
    return url.scheme() == m_server.scheme() && url.host() == m_server.host() &&
           url.port(defaultPort) == m_server.port(serverDefault);
}

void WebDavClient::onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator) {
    if (!sameOrigin(reply->url()) || reply->property(kProbeProperty).toBool())
        return;
    // A second challenge for the same request, or one after the network layer already tried these
    // credentials from its cache, means they are wrong: no further attempt.
    const bool alreadyTried = !authenticator->user().isEmpty() && authenticator->user() == m_user &&
                              authenticator->password() == m_password;
    if (reply->property(kTriedProperty).toBool() || alreadyTried) {
        reply->setProperty(kRefusedProperty, true);
        return;
    }
    reply->setProperty(kTriedProperty, true);
    authenticator->setUser(m_user);
    authenticator->setPassword(m_password);
}

QCoro::Task<void> WebDavClient::probeChallenge() {
    // The network layer does not tell which scheme it answers, so ask once without credentials
    // and read the challenge. Only plain http to another computer needs to know.
    m_probed = true;
    if (m_server.scheme() != QLatin1String("http") || db::isLoopbackHost(m_server.host()))
        co_return;
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(m_nam->sendCustomRequest(networkRequest(m_server), "OPTIONS"));
    reply->setProperty(kProbeProperty, true);
    QNetworkReply *raw = reply.get();
    co_await raw;
    const QByteArray challenge = raw->rawHeader("WWW-Authenticate").toLower();
    // The strongest scheme offered is the one used: Basic only when it is alone.
    if (raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 401 && challenge.contains("basic") &&
        !challenge.contains("digest") && !challenge.contains("negotiate") && !challenge.contains("ntlm")) {
        m_unencrypted = true;
        emit unencryptedPasswordRequested();
    }
}

QNetworkRequest WebDavClient::networkRequest(const QUrl &url) const {
    QNetworkRequest req(url);
    req.setTransferTimeout(m_timeoutMs);
    // Redirects are followed by hand, where an operation allows one.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return req;
}

QCoro::Task<WebDavClient::Answer> WebDavClient::send(Request request) {
    if (!m_probed) {
        auto probing = probeChallenge();
        co_await probing;
    }
    QNetworkRequest req = networkRequest(request.url);
    for (const auto &[name, value] : std::as_const(request.headers))
        req.setRawHeader(name, value);

    QNetworkReply *raw = nullptr;
    if (request.verb == "GET")
        raw = m_nam->get(req);
    else if (request.device)
        raw = m_nam->sendCustomRequest(req, request.verb, request.device);
    else if (!request.bytes.isNull())
        raw = m_nam->sendCustomRequest(req, request.verb, request.bytes);
    else
        raw = m_nam->sendCustomRequest(req, request.verb);
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(raw);

    auto sinkFailed = std::make_shared<bool>(false);
    auto isOk = [raw] { return raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200; };
    auto drain = [raw, sink = request.sink, sinkFailed, isOk] {
        const QByteArray chunk = raw->readAll();
        if (!*sinkFailed && isOk() && sink->write(chunk) != chunk.size())
            *sinkFailed = true;
    };
    if (request.sink)
        connect(raw, &QNetworkReply::readyRead, raw, drain);

    co_await raw;

    Answer answer;
    answer.url = request.url;
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = raw->error();
    const QString what = describe(request.verb, request.url);
    if (raw->property(kRefusedProperty).toBool())
        throw loginRefused(what);
    if (isTransportFailure(error) || !status.isValid()) {
        if (error == QNetworkReply::TimeoutError || error == QNetworkReply::OperationCanceledError)
            throw WebDavError(WebDavError::Kind::Timeout, 0,
                              QStringLiteral("Сервер WebDAV не ответил за %1 с (%2)")
                                  .arg(QLocale(QLocale::Russian).toString(m_timeoutMs / 1000.0), what));
        throw WebDavError(WebDavError::Kind::Network, 0,
                          QStringLiteral("Нет связи с сервером WebDAV (%1): %2").arg(what, raw->errorString()));
    }
    answer.status = status.toInt();
    answer.location = raw->rawHeader("Location");
    if (request.sink) {
        drain();
        if (*sinkFailed)
            throw AppException(QStringLiteral("Не удалось записать файл %1: %2")
                                   .arg(request.sink->fileName(), request.sink->errorString()));
    } else {
        answer.body = raw->readAll();
    }
    co_return answer;
}

void WebDavClient::fail(const Answer &answer, const QByteArray &verb) const {
    const QString what = describe(verb, answer.url);
    if (answer.status == 401)
        throw loginRefused(what);
    if (answer.status >= 300 && answer.status < 400)
        throw WebDavError(WebDavError::Kind::Redirect, answer.status,
                          QStringLiteral("Сервер WebDAV перенаправил запрос (%1, %2)").arg(answer.status).arg(what));
    throw WebDavError(WebDavError::Kind::Status, answer.status,
                      QStringLiteral("Сервер WebDAV ответил %1 (%2)").arg(answer.status).arg(what));
}

QCoro::Task<void> WebDavClient::requireOptions(QUrl url) {
    const Request request("OPTIONS", url);
    auto sending = send(request);
    const Answer answer = co_await sending;
    if (answer.status != 200)
        fail(answer, "OPTIONS");
}

QCoro::Task<void> WebDavClient::createFolder(QString path) {
    const auto self = shared_from_this();
    const Request request("MKCOL", urlOf(path));
    auto sending = send(request);
    const Answer answer = co_await sending;
    if (answer.status != 201 && answer.status != 405)
        fail(answer, "MKCOL");
    m_knownFolders.insert(request.url.path(QUrl::FullyEncoded));
}

QCoro::Task<void> WebDavClient::ensureParents(QString path) {
    QString prefix;
    const QStringList segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i + 1 < segments.size(); ++i) {
        prefix += QLatin1Char('/') + segments.at(i);
        const QUrl url = urlOf(prefix);
        const QString key = url.path(QUrl::FullyEncoded);
        if (m_knownFolders.contains(key))
            continue;
        const Request request("MKCOL", url);
        auto sending = send(request);
        const Answer answer = co_await sending;
        if (answer.status == 201 || answer.status == 405)
            m_knownFolders.insert(key);
        else if (answer.status == 401 || answer.status == 403)
            fail(answer, "MKCOL");
        // Any other answer: the PUT's own answer tells whether the folder is there.
    }
}

QCoro::Task<void> WebDavClient::put(QString path, QByteArray bytes, QIODevice *device) {
    const QUrl url = urlOf(path);
    auto asking = requireOptions(url);
    co_await asking;
    auto making = ensureParents(path);
    co_await making;
    Request request("PUT", url);
    request.headers.emplace_back("Content-Type", "application/octet-stream");
    if (device) {
        request.headers.emplace_back("Content-Length", QByteArray::number(device->size()));
        request.device = device;
    } else {
        request.bytes = bytes.isNull() ? QByteArray("") : bytes;
    }
    auto sending = send(request);
    const Answer answer = co_await sending;
    if (answer.status != 200 && answer.status != 201 && answer.status != 204)
        fail(answer, "PUT");
}

QCoro::Task<void> WebDavClient::writeBytes(QString path, QByteArray bytes) {
    const auto self = shared_from_this();
    auto putting = put(path, bytes, nullptr);
    co_await putting;
}

QCoro::Task<void> WebDavClient::uploadFile(QString localFile, QString path) {
    const auto self = shared_from_this();
    QFile file(localFile);
    if (!file.open(QIODevice::ReadOnly))
        throw AppException(QStringLiteral("Не удалось открыть файл %1: %2").arg(localFile, file.errorString()));
    const QByteArray streamed;
    auto putting = put(path, streamed, &file);
    co_await putting;
}

QCoro::Task<QByteArray> WebDavClient::readBytes(QString path) {
    const auto self = shared_from_this();
    const QUrl url = urlOf(path);
    auto asking = requireOptions(url);
    co_await asking;
    const Request get("GET", url);
    auto sending = send(get);
    Answer answer = co_await sending;
    if (answer.status >= 300 && answer.status <= 399) {
        if (answer.location.isEmpty())
            throw WebDavError(WebDavError::Kind::Redirect, answer.status,
                              QStringLiteral("Сервер WebDAV перенаправил запрос без адреса (GET %1)").arg(url.path()));
        const QUrl target = url.resolved(QUrl::fromEncoded(answer.location, QUrl::TolerantMode));
        if (!sameOrigin(target))
            throw WebDavError(WebDavError::Kind::Redirect, answer.status,
                              QStringLiteral("Сервер WebDAV перенаправил запрос на другой сервер (%1)")
                                  .arg(target.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery |
                                                       QUrl::RemoveFragment)
                                           .toDisplayString()));
        const Request again("GET", target);
        auto resending = send(again);
        answer = co_await resending;
    }
    if (answer.status != 200)
        fail(answer, "GET");
    co_return answer.body;
}

QCoro::Task<void> WebDavClient::downloadFile(QString path, QString localFile) {
    const auto self = shared_from_this();
    const QUrl url = urlOf(path);
    auto asking = requireOptions(url);
    co_await asking;
    const QString partial = localFile + db::kPartialCopySuffix;
    QFile sink(partial);
    if (!db::openPrivately(sink, QIODevice::WriteOnly | QIODevice::Truncate))
        throw AppException(QStringLiteral("Не удалось создать файл %1: %2").arg(partial, sink.errorString()));
    std::optional<Answer> answer;
    std::exception_ptr failure;
    try {
        Request request("GET", url);
        request.sink = &sink;
        auto sending = send(request);
        answer = co_await sending;
        if (answer->status != 200)
            fail(*answer, "GET");
        if (!sink.flush())
            throw AppException(QStringLiteral("Не удалось записать файл %1: %2").arg(partial, sink.errorString()));
        sink.close();
        db::realFileSystem()->rename(partial, localFile);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        sink.close();
        QFile::remove(partial);
        std::rethrow_exception(failure);
    }
}

QCoro::Task<QList<WebDavEntry>> WebDavClient::listFolder(QString path) {
    const auto self = shared_from_this();
    QString folder = path;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    Request request("PROPFIND", urlOf(folder));
    request.headers.emplace_back("Depth", "1");
    request.headers.emplace_back("Content-Type", "application/xml; charset=utf-8");
    request.bytes = kPropfindRequestBody;
    auto sending = send(request);
    const Answer answer = co_await sending;
    if (answer.status != 207)
        fail(answer, "PROPFIND");
    co_return parseFolderListing(answer.body, m_server, request.url);
}

} // namespace tz::sync
