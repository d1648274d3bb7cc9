/*
 * Sends photographs, recordings and model queries to a generative AI service over HTTP and turns
 * its JSON replies into tag objects, plain text or model names. The public calls start free
 * coroutines; those for photographs and recordings read the file, build one request and interpret
 * the reply, while failures travel as exceptions with the key masked in the logged text. A failed
 * model listing ends in a built-in list instead, whereas the other two calls throw. Requests share
 * no connection or reply, and the server address is read from the preferences again for each one.
 */
#include "ai/aiservice.h"

#include "ai/taglist.h"
#include "core/errors.h"
#include "core/logging.h"
#include "core/loopback.h"
#include "core/preferences.h"

#include <QCoroNetworkReply>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <memory>

namespace tz::ai {

namespace {

// Network objects are released through the event loop: a coroutine resumes inside the reply's
// finished signal, where deleting the reply or its manager at once would pull the sender away.
struct LaterDeleter {
    void operator()(QObject *object) const {
        if (object)
            object->deleteLater();
    }
};

// Keeps the key out of every text that may reach a log line or the screen, even when a server
// echoes it back.
QString withoutKey(QString text, const QString &apiKey) {
    // The length check keeps the replacement meaningful: replacing an empty key would insert
    // asterisks between all characters, and a very short one would match ordinary words.
    if (apiKey.size() >= 8)
        text.replace(apiKey, QStringLiteral("***"));
    return text;
}

// A control character would break the header it travels in.
void checkKey(const QString &apiKey) {
    // The refused codes are 0 to 31 and 127, so a key pasted with its line break fails here,
    // before a request exists. A space and letters beyond ASCII pass, and so does an empty key.
    for (const QChar c : apiKey) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            throw AppException(QStringLiteral("Ключ API содержит недопустимые символы"));
    }
}

// The address of an API path below the configured base; `encodedPath` is already percent-encoded.
QUrl apiUrl(const QString &encodedPath) {
    // The comparison can use lower case only, because QUrl lowers the scheme while parsing. Both
    // error texts drop the user part of the address, since a password could be written there.
    QUrl url = AiService::baseUrl();
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        throw AppException(QStringLiteral("Неверный адрес сервера ИИ: ") +
                           url.toDisplayString(QUrl::RemoveUserInfo));
    // The key travels in a header: in the clear only to a server on this computer.
    if (scheme == QLatin1String("http") && !isLoopbackHost(url.host()))
        throw AppException(QStringLiteral("Адрес сервера ИИ должен начинаться с https:// (без шифрования ключ API "
                                          "можно отправлять только на этот компьютер): ") +
                           url.toDisplayString(QUrl::RemoveUserInfo));
    QString path = url.path(QUrl::FullyEncoded);
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setQuery(QString());
    url.setFragment(QString());
    url.setPath(path + encodedPath, QUrl::TolerantMode);
    return url;
}

QNetworkRequest apiRequest(const QUrl &url, const QString &apiKey, std::chrono::milliseconds timeout) {
    QNetworkRequest request(url);
    // The key goes in a header only: URLs end up in logs and error texts.
    request.setRawHeader("x-goog-api-key", apiKey.toUtf8());
    // Qt applies this limit to the silence between transferred bytes, not to the whole exchange,
    // so a long upload that keeps moving is not cut off.
    request.setTransferTimeout(int(timeout.count()));
    // A redirect to another host would carry the key header along.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    return request;
}

// timeoutMs: the request's transfer timeout.
QString networkErrorText(QNetworkReply::NetworkError error, int timeoutMs) {
    // Gives the user a message for the failures that have a plain explanation and the numeric code
    // for the rest. The Russian locale writes the timeout with a decimal comma: 1500 ms becomes
    // 1,5.
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("Сервер ИИ недоступен (соединение отклонено)");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("Сервер ИИ закрыл соединение, не ответив");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("Сервер ИИ не найден");
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError: // we never cancel: only the transfer timeout does
        return QStringLiteral("Сервер ИИ не ответил за %1 с")
            .arg(QLocale(QLocale::Russian, QLocale::Russia).toString(double(timeoutMs) / 1000.0));
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("Не удалось установить защищённое соединение с сервером ИИ");
    case QNetworkReply::InsecureRedirectError:
    case QNetworkReply::TooManyRedirectsError:
        return QStringLiteral("Сервер ИИ перенаправил запрос на другой адрес");
    case QNetworkReply::ProtocolFailure:
        return QStringLiteral("Сервер ИИ прислал некорректный ответ");
    default:
        break;
    }
    return QStringLiteral("Ошибка сети (код %1)").arg(int(error));
}

// Holds copies, so it stays valid after the network reply is gone. The status can be an HTTP
// error; callers have to check it before they use the body.
struct HttpReply {
    int status = 0;
    QByteArray body;
};

// Sends one request and gives its status and body; a transfer that produced no HTTP reply fails.
QCoro::Task<HttpReply> send(QNetworkRequest request, QByteArray body, bool post) {
    // The manager is the parent of the reply it creates, so releasing the manager also releases
    // the reply, and the raw pointer needs no owner. It must live in the coroutine until the body
    // has been read, because destroying it earlier would end the transfer.
    std::unique_ptr<QNetworkAccessManager, LaterDeleter> manager(new QNetworkAccessManager);
    QNetworkReply *reply = post ? manager->post(request, body) : manager->get(request);
    co_await reply;

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A 404 is also a network error for Qt, numbered above 200, and is passed on so that the
    // caller can show the server's text. ProtocolFailure is numbered above 200 as well, although
    // no usable reply came, and therefore needs its own test. A missing status without an error is
    // reported as a protocol failure.
    const QNetworkReply::NetworkError error = reply->error();
    // Codes below 200 are transport and proxy failures; HTTP statuses map to codes above.
    if (!status.isValid() || (error != QNetworkReply::NoError && int(error) < 200) ||
        error == QNetworkReply::ProtocolFailure)
        throw AppException(networkErrorText(error == QNetworkReply::NoError ? QNetworkReply::ProtocolFailure : error,
                                            request.transferTimeout()));
    co_return HttpReply{status.toInt(), reply->readAll()};
}

// The server's text goes in with the last arg call, so percent signs inside it are not taken for
// placeholders. The key is masked after the whole message is assembled, which covers a body that
// repeats it.
[[noreturn]] void throwApiError(const HttpReply &reply, const QString &apiKey) {
    throw AppException(withoutKey(
        QStringLiteral("Ошибка API (%1): %2").arg(reply.status).arg(QString::fromUtf8(reply.body)), apiKey));
}

QJsonObject decodeReplyObject(const QByteArray &body) {
    // Valid JSON is not enough: an array, a string or a number at the top level is refused too, so
    // callers can look up fields directly.
    const auto value = decodeJsonValue(body);
    if (!value || !value->isObject())
        throw AppException(QStringLiteral("Ответ API не удалось разобрать"));
    return value->toObject();
}

// The text of a generate-content reply: all text parts of the first candidate joined, or none.
std::optional<QString> replyText(const QJsonObject &reply) {
    // This comes before the look at the candidates: a blocked prompt may bring none, and would
    // then pass for a reply without text.
    const QString blockReason = reply.value(QStringLiteral("promptFeedback")).toObject().value(QStringLiteral("blockReason")).toString();
    if (!blockReason.isEmpty())
        throw AppException(QStringLiteral("Запрос заблокирован ИИ (причина: %1)").arg(blockReason));

    const QJsonArray candidates = reply.value(QStringLiteral("candidates")).toArray();
    if (candidates.isEmpty())
        return std::nullopt;
    const QJsonObject candidate = candidates.first().toObject();
    const QJsonArray parts =
        candidate.value(QStringLiteral("content")).toObject().value(QStringLiteral("parts")).toArray();
    // The optional separates no text part at all from a text that is empty. Parts holding "Hel"
    // and "lo" give "Hello", and a part of another kind between them is skipped.
    std::optional<QString> text;
    for (const QJsonValue &part : parts) {
        const QJsonValue partText = part.toObject().value(QStringLiteral("text"));
        if (partText.isString())
            text = text.value_or(QString()) + partText.toString();
    }
    // Without text, only a normal end means "nothing to say": every other reason (a safety or
    // recitation block, a reason added to the API later) must not pass for an empty answer.
    const QString finishReason = candidate.value(QStringLiteral("finishReason")).toString();
    // Text wins over the reason: a reply stopped at the token limit or by a safety rule is
    // returned as far as it got. The same safety stop with only blanks throws, while STOP,
    // MAX_TOKENS or a missing reason lets the blank result through.
    const bool blank = !text || text->trimmed().isEmpty();
    if (blank && !finishReason.isEmpty() && finishReason != QLatin1String("STOP") &&
        finishReason != QLatin1String("MAX_TOKENS"))
        throw AppException(QStringLiteral("ИИ не дал ответа (причина: %1)").arg(finishReason));
    return text;
}

// One user message of the prompt and the data inline; the reply's text, or none.
QCoro::Task<std::optional<QString>> generateContent(QString apiKey, QString model, QString prompt, QByteArray data,
                                                    QString mimeType, bool jsonReply,
                                                    std::chrono::milliseconds timeout) {
    // The key and the prompt are checked before the address is built or anything is sent. An empty
    // prompt means that its resource could not be read or holds nothing.
    checkKey(apiKey);
    if (prompt.isEmpty())
        throw AppException(QStringLiteral("Не найден текст запроса к ИИ"));
    // The model name is one path segment, whatever it holds.
    const QUrl url = apiUrl(QStringLiteral("v1beta/models/") + QString::fromLatin1(QUrl::toPercentEncoding(model)) +
                            QStringLiteral(":generateContent"));
    QNetworkRequest request = apiRequest(url, apiKey, timeout);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));

    // Base64 turns three bytes into four characters, so a 3 MB file adds 4 MB to the request. The
    // file, its encoded text and the finished JSON are built in memory, which matters for long
    // recordings.
    const QJsonObject inlineData{{QStringLiteral("mime_type"), mimeType},
                                 {QStringLiteral("data"), QString::fromLatin1(data.toBase64())}};
    const QJsonArray parts{QJsonObject{{QStringLiteral("text"), prompt}},
                           QJsonObject{{QStringLiteral("inline_data"), inlineData}}};
    const QJsonObject content{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("parts"), parts}};
    QJsonObject body{{QStringLiteral("contents"), QJsonArray{content}}};
    // This asks the service for bare JSON. The tag parser still accepts fences and surrounding
    // prose, so it does not depend on the request being honoured.
    if (jsonReply)
        body.insert(QStringLiteral("generationConfig"),
                    QJsonObject{{QStringLiteral("responseMimeType"), QStringLiteral("application/json")}});

    auto posting = send(request, QJsonDocument(body).toJson(QJsonDocument::Compact), true);
    const HttpReply reply = co_await std::move(posting);
    // Only 200 counts as success; another status, even one from the 2xx range, is thrown with its
    // body as an API error.
    if (reply.status != 200)
        throwApiError(reply, apiKey);
    co_return replyText(decodeReplyObject(reply.body));
}

// The checks go from general to specific, so the user learns whether the path is missing, is a
// folder or cannot be opened.
QByteArray readWholeFile(const QString &path) {
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        throw AppException(QStringLiteral("Файл не найден: ") + path);
    if (!info.isFile())
        throw AppException(QStringLiteral("Это не файл: ") + path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppException(QStringLiteral("Не удалось открыть файл %1: %2").arg(path, file.errorString()));
    QByteArray data = file.readAll();
    // readAll has no failure result of its own: after a read error it returns what it got so far.
    // Without this test a truncated photograph or recording would be sent as if complete.
    if (file.error() != QFileDevice::NoError)
        throw AppException(QStringLiteral("Не удалось прочитать файл %1: %2").arg(path, file.errorString()));
    return data;
}

// A missing resource gives an empty string instead of an exception; generateContent then refuses
// the empty prompt.
QString resourceText(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// Whatever goes wrong, from a bad key or address to an unreadable reply, is logged and answered
// with the fallback list, so the caller sees no exception for it. A successful reply without
// matching models gives an empty list, not the fallback.
QCoro::Task<QStringList> listModelsTask(QString apiKey, std::chrono::milliseconds timeout) {
    QString failure;
    try {
        checkKey(apiKey);
        const QNetworkRequest request = apiRequest(apiUrl(QStringLiteral("v1beta/models")), apiKey, timeout);
        auto listing = send(request, QByteArray(), false);
        const HttpReply reply = co_await std::move(listing);
        if (reply.status != 200)
            throwApiError(reply, apiKey);
        const QJsonValue models = decodeReplyObject(reply.body).value(QStringLiteral("models"));
        // An absent or null list counts as no models, since toArray turns both into an empty
        // array. It would do the same to a string or an object, so those have to be refused first.
        if (!models.isUndefined() && !models.isNull() && !models.isArray())
            throw AppException(QStringLiteral("Ответ API не удалось разобрать"));
        QStringList names;
        // One malformed entry rejects the whole reply and leads to the fallback list; names
        // collected before it are dropped.
        for (const QJsonValue &entry : models.toArray()) {
            const QJsonValue methods = entry.toObject().value(QStringLiteral("supportedGenerationMethods"));
            if (!entry.isObject() || !methods.isArray())
                throw AppException(QStringLiteral("У модели нет списка поддерживаемых методов"));
            // The prefix is removed because generateContent puts models/ into the path itself:
            // models/gemini-x is stored as gemini-x. An entry without a name gives an empty
            // string, which fails the gemini test.
            QString name = entry.toObject().value(QStringLiteral("name")).toString();
            if (methods.toArray().contains(QStringLiteral("generateContent")) && name.contains(QStringLiteral("gemini")))
                names.append(name.remove(QStringLiteral("models/")));
        }
        co_return names;
    } catch (const std::exception &e) {
        failure = withoutKey(errorText(e), apiKey);
    }
    logLine(lcAi, QStringLiteral("AiService: Ошибка получения списка моделей: ") + failure);
    co_return AiService::fallbackModels();
}

QCoro::Task<QList<QJsonObject>> analyzeTrayPhotoTask(QString apiKey, QString imagePath, QString model,
                                                     std::chrono::milliseconds timeout) {
    // An empty result means that the model answered with nothing or with an empty list. Failures
    // are logged and rethrown with their original type, so the caller can keep the two apart.
    try {
        const QByteArray image = readWholeFile(imagePath);
        auto asking = generateContent(apiKey, model, AiService::taggingPrompt(), image, QStringLiteral("image/jpeg"),
                                      true, timeout);
        const std::optional<QString> text = co_await asking;
        QList<QJsonObject> tags;
        if (!text || text->trimmed().isEmpty())
            co_return tags;
        // Storing "[]" here would claim the photograph holds nothing.
        const std::optional<QJsonArray> list = AiService::tryExtractTagList(*text);
        if (!list)
            throw AppException(QStringLiteral("Ответ ИИ не удалось разобрать как список объектов"));
        // The list is returned whole or not at all: a single number or string among the objects
        // discards the tags already collected.
        for (const QJsonValue &element : *list) {
            if (!element.isObject())
                throw AppException(QStringLiteral("В ответе ИИ есть элемент, который не является объектом: ") +
                                   jsonTextForm(element));
            tags.append(element.toObject());
        }
        co_return tags;
    } catch (const std::exception &e) {
        logLine(lcAi, QStringLiteral("AiService Error: ") + withoutKey(errorText(e), apiKey));
        throw;
    }
}

// The recording's real type: the voice notes are MPEG-4 audio, which the API must not read as MP3.
QString audioMimeType(const QString &path) {
    // Only the file name decides, in either case: note.M4A is sent as audio/mp4, while a name with
    // another suffix or none is sent as audio/mpeg.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("m4a") || suffix == QLatin1String("mp4"))
        return QStringLiteral("audio/mp4");
    return QStringLiteral("audio/mpeg");
}

QCoro::Task<QString> transcribeAudioTask(QString apiKey, QString audioPath, QString model,
                                         std::chrono::milliseconds timeout) {
    try {
        const QByteArray audio = readWholeFile(audioPath);
        auto asking = generateContent(apiKey, model, AiService::transcriptionPrompt(), audio, audioMimeType(audioPath),
                                      false, timeout);
        const std::optional<QString> text = co_await asking;
        // A reply with no text part gives this fixed sentence as the result. A text part holding
        // only blanks is trimmed to an empty string instead.
        if (!text)
            co_return QStringLiteral("Не удалось получить текст из аудио.");
        co_return text->trimmed();
    } catch (const std::exception &e) {
        // The masked text is made once and used for both the log and the new exception. Unlike in
        // the photograph task, the caller gets an Error with a prefix instead of the original
        // exception.
        const QString message = withoutKey(errorText(e), apiKey);
        logLine(lcAi, QStringLiteral("AiService Transcription Error: ") + message);
        throw Error(QStringLiteral("Ошибка ИИ при расшифровке: ") + message);
    }
}

} // namespace

// The public calls hand over to free coroutines, so a task never refers to the AiService object
// that started it.
QCoro::Task<QStringList> AiService::listModels(QString apiKey) const {
    // The timeout is copied into the coroutine at the call, so a running request keeps the value
    // it started with.
    return listModelsTask(std::move(apiKey), m_transferTimeout);
}

QCoro::Task<QList<QJsonObject>> AiService::analyzeTrayPhoto(QString apiKey, QString imagePath, QString model) const {
    return analyzeTrayPhotoTask(std::move(apiKey), std::move(imagePath), std::move(model), m_transferTimeout);
}

QCoro::Task<QString> AiService::transcribeAudio(QString apiKey, QString audioPath, QString model) const {
    return transcribeAudioTask(std::move(apiKey), std::move(audioPath), std::move(model), m_transferTimeout);
}

// Accepts a fenced block, a list surrounded by prose, or a single object. When it returns nothing,
// the reason is written to error if the caller passed one; on success error is left untouched.
std::optional<QJsonArray> AiService::tryExtractTagList(const QString &replyText, QString *error) {
    QString text = replyText.trimmed();

    // The shortest match is taken, so of two fenced blocks the first one counts. The dot has to
    // match line breaks, because the JSON usually spans several lines. A fence without the json
    // label does not match and is left to the bracket search below.
    static const QRegularExpression fence(QStringLiteral("```json\\s*(.*?)\\s*```"),
                                          QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = fence.match(text);
    if (match.hasMatch())
        text = match.captured(1);

    // Text around the list is cut away: in Here: [{"a":1}] ok the bracket stands at 6, and after
    // the first cut the closing one is at 8, so nine characters remain. Searching for the last
    // closing bracket keeps nested lists whole.
    const qsizetype open = text.indexOf(QLatin1Char('['));
    if (open > 0)
        text = text.mid(open);
    const qsizetype close = text.lastIndexOf(QLatin1Char(']'));
    if (close >= 0 && close != text.size() - 1)
        text.truncate(close + 1);

    QString parseError;
    const std::optional<QJsonValue> value = decodeJsonValue(text.toUtf8(), &parseError);
    if (!value) {
        logLine(lcAi, QStringLiteral("AiService Parse Error: ") + parseError);
        if (error)
            *error = parseError;
        return std::nullopt;
    }
    if (value->isArray())
        return value->toArray();
    // A model that found one thing may send a bare object: {"name":"x"} has no brackets to cut and
    // becomes a list of one.
    if (value->isObject())
        return QJsonArray{*value};
    if (error)
        *error = QStringLiteral("the reply is neither a list nor an object");
    return std::nullopt;
}

// For callers that need no reason: an unreadable reply and an empty list both come back as an
// empty array, and exceptions are swallowed. Where the difference matters, tryExtractTagList has
// to be used, as the photograph task does.
QJsonArray AiService::extractTagList(const QString &replyText) {
    try {
        return tryExtractTagList(replyText).value_or(QJsonArray());
    } catch (...) {
        return {};
    }
}

// The names carry no models/ prefix, the same form in which listModelsTask returns the server's
// names, so either can be passed on as the model.
QStringList AiService::fallbackModels() {
    return {QStringLiteral("gemini-1.5-flash"), QStringLiteral("gemini-1.5-pro")};
}

QString AiService::taggingPrompt() { return resourceText(QStringLiteral(":/ai/prompts/tagging.txt")); }

QString AiService::transcriptionPrompt() { return resourceText(QStringLiteral(":/ai/prompts/transcription.txt")); }

QUrl AiService::baseUrl() {
    // The default is needed twice: value() supplies it only when the setting is absent, while a
    // stored blank text is trimmed to nothing and replaced afterwards. Strict mode leaves a
    // malformed address invalid instead of repairing it, and apiUrl then rejects it with a
    // message.
    const QString text = userPreferences()->value(kBaseUrlKey, kDefaultBaseUrl).toString().trimmed();
    return QUrl(text.isEmpty() ? kDefaultBaseUrl : text, QUrl::StrictMode);
}



} // namespace tz::ai
