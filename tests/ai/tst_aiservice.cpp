/*
 * Runs the AI service against a local fake HTTP server and checks both what it sent and what it
 * made of the answer. A test queues answers with enqueue, or repeats one with setFallback, drives
 * the coroutine to its end with runTask, then reads the recorded requests. Photo analysis and
 * transcription report failures as exceptions, which two helpers turn into text for comparison;
 * listing models instead logs the cause and gives a fixed list. The captured log lines and the
 * server's request list are shared state, rebuilt for each test and searched for the key when it
 * ends.
 */
#include "ai/aiservice.h"
#include "core/errors.h"
#include "core/preferences.h"
#include "fakehttpserver.h"
#include "taskwait.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace tz;
using namespace tz::ai;
using tz::test::FakeHttpResponse;
using tz::test::FakeHttpServer;
using tz::test::runTask;

namespace {

// A distinctive text, so that finding it in a log line, a request target or an error message can
// only mean that the key leaked there.
const QString kKey = QStringLiteral("AIzaTestKey-0123456789abcdef");
const QString kModel = QStringLiteral("gemini-1.5-flash");

// Every log line of the running test; QtTest's own handler still sees them.
QStringList g_logLines;
// The handler that was installed before captureMessage; it stays null until qInstallMessageHandler
// has returned.
QtMessageHandler g_previousHandler = nullptr;

// Forwarding is required, not a courtesy: QTest::ignoreMessage is served by QtTest's handler, so
// the tests that expect a log message would fail if the chain ended here.
void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    g_logLines << message;
    // A message logged between the installation and the assignment of the pointer finds it null
    // and is only recorded.
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// Wraps a model's text in the smallest successful answer: one candidate with one text part, ended
// by STOP. The JSON writer escapes quotes and line breaks, so `text` may itself be JSON or a
// fenced code block.
QByteArray textReply(const QString &text) {
    const QJsonObject part{{"text", text}};
    const QJsonObject candidate{{"content", QJsonObject{{"role", "model"}, {"parts", QJsonArray{part}}}},
                                {"finishReason", "STOP"}};
    return QJsonDocument(QJsonObject{{"candidates", QJsonArray{candidate}}}).toJson(QJsonDocument::Compact);
}

// An empty array gives an answer with a "models" list that has no entries, which differs from an
// answer without the field.
QByteArray modelsReply(const QJsonArray &models) {
    return QJsonDocument(QJsonObject{{"models", models}}).toJson(QJsonDocument::Compact);
}

// One entry of the model list. The methods field is written even when `methods` is empty; a test
// that needs the field absent builds its object by hand.
QJsonObject model(const QString &name, const QStringList &methods) {
    return QJsonObject{{"name", name}, {"supportedGenerationMethods", QJsonArray::fromStringList(methods)}};
}

// Lower-case hexadecimal, as toHex writes it, so the expected digests must be in lower case too.
QString sha256(const QByteArray &data) {
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

} // namespace

// QtTest calls initTestCase once, and init and cleanup around each test and each row of a
// data-driven test. A slot ending in _data fills the table that the slot of the same name fetches
// row by row.
class AiServiceTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void promptsAreExact();
    void baseUrlSetting();
    void plainHttpOnlyToThisComputer_data();
    void plainHttpOnlyToThisComputer();

    void listModelsFiltersAndStripsNames();
    void listModelsWithoutModelsIsEmpty();
    void listModelsFallback_data();
    void listModelsFallback();
    void listModelsUnderBasePath();

    void analyzeSendsPhotoRequest();
    void analyzeJoinsTextPartsOfFirstCandidate();
    void analyzeEmptyReply_data();
    void analyzeEmptyReply();
    void finishReasonsWithoutText_data();
    void finishReasonsWithoutText();
    void analyzeFailures_data();
    void analyzeFailures();
    void analyzeMissingFileSendsNothing();
    void modelNameStaysOnePathSegment();
    void keyStaysWithItsHost();

    void transcribeSendsAudioRequest();
    void transcribeResults_data();
    void transcribeResults();
    void transcribeFailures_data();
    void transcribeFailures();
    void transcribeMissingFileSendsNothing();

    void hungServerTimesOut();

private:
    QString errorOf(QCoro::Task<QList<QJsonObject>> task);
    QString transcribeError(const QString &path, const AiService &ai = AiService());
    void checkKeyNotLeaked(const QString &errorText);

    // Holds the sample files and the settings; QTemporaryDir deletes it all when the test object
    // is destroyed.
    QTemporaryDir m_dir;
    QString m_imagePath;
    QString m_audioPath;
    QByteArray m_imageBytes;
    QByteArray m_audioBytes;
    // Replaced before every test or row, so queued answers and request counts do not carry over to
    // the next.
    std::unique_ptr<FakeHttpServer> m_server;
};

void AiServiceTest::initTestCase() {
    QVERIFY(m_dir.isValid());
    QStandardPaths::setTestModeEnabled(true);
    // QSettings applies a new path only to objects created afterwards, so this has to run before
    // the first use of the preferences, which comes in init. It keeps INI settings of the user
    // scope inside the temporary directory.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.filePath(QStringLiteral("settings")));

    // The explicit length is needed because the data holds a zero byte: without it the array would
    // end after 22 bytes. The 4 leading bytes, 18 characters of text and 3 trailing bytes make 25;
    // a change to the text must change the number.
    m_imageBytes = QByteArray("\xff\xd8\xff\xe0 not quite a jpeg \x00\x01\x02", 25);
    // 3008 bytes in all: 3000 filler bytes and an 8-byte tail, its closing space included.
    m_audioBytes = QByteArray(3000, '\x7f') + QByteArray("ftypM4A ");
    m_imagePath = m_dir.filePath(QStringLiteral("tray photo.jpg"));
    m_audioPath = m_dir.filePath(QStringLiteral("session_1_1.m4a"));
    for (const auto &[path, bytes] : {std::pair{m_imagePath, m_imageBytes}, std::pair{m_audioPath, m_audioBytes}}) {
        // The file object lives for one pass of the loop; its destructor flushes and closes it, so
        // the bytes are on disk before a test reads them.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // Installed during the run, not before it, so that the handler it returns is the one QtTest is
    // using.
    g_previousHandler = qInstallMessageHandler(captureMessage);
}

void AiServiceTest::init() {
    g_logLines.clear();
    m_server = std::make_unique<FakeHttpServer>();
    QVERIFY(m_server->listen());
    // Set anew each time because several tests remove or overwrite this preference. Tests that
    // create an AiService without further setup reach the fake server through it.
    userPreferences()->setValue(AiService::kBaseUrlKey, m_server->baseUrl().toString());
}

// Checks the key after every test, whatever the test itself was about. A failed check returns
// before the reset; the next init then replaces the server.
void AiServiceTest::cleanup() {
    for (const QString &line : std::as_const(g_logLines))
        QVERIFY2(!line.contains(kKey), qPrintable(line));
    // The key belongs in the x-goog-api-key header. Looking for "key=" as well catches a query
    // parameter even if its value was escaped or altered.
    for (const auto &request : m_server->requests())
        QVERIFY2(!request.target.contains(kKey.toUtf8()) && !request.target.contains("key="), request.target.constData());
    m_server.reset();
}

// Callers pass a task made by a temporary AiService. That temporary lives until the end of the
// calling expression, so it is still there while runTask waits. An exception that is not an
// AppException passes through and is not turned into text.
QString AiServiceTest::errorOf(QCoro::Task<QList<QJsonObject>> task) {
    try {
        runTask(std::move(task));
    } catch (const AppException &e) {
        return e.text();
    }
    // A marker that matches none of the expected errors, so an unexpected success shows up as a
    // failed comparison.
    return QStringLiteral("<no error>");
}

// Like errorOf, but it starts the transcription itself and catches Error, the type in which that
// call reports its failures. A default `ai` reads the preferences of the moment;
// hungServerTimesOut passes its own to get a short timeout.
QString AiServiceTest::transcribeError(const QString &path, const AiService &ai) {
    try {
        runTask(ai.transcribeAudio(kKey, path, kModel));
    } catch (const Error &e) {
        return e.text();
    }
    return QStringLiteral("<no error>");
}

void AiServiceTest::checkKeyNotLeaked(const QString &errorText) {
    // A failing check returns from this helper only: the test is marked as failed, but the caller
    // carries on.
    QVERIFY2(!errorText.contains(kKey), qPrintable(errorText));
}

void AiServiceTest::promptsAreExact() {
    QFile tagging(QStringLiteral(":/ai/prompts/tagging.txt"));
    QFile transcription(QStringLiteral(":/ai/prompts/transcription.txt"));
    QVERIFY(tagging.open(QIODevice::ReadOnly));
    QVERIFY(transcription.open(QIODevice::ReadOnly));
    // The digest covers the raw bytes of the resource, so even a changed line ending or trailing
    // space fails. An intended edit of a prompt needs a new digest here.
    QCOMPARE(sha256(tagging.readAll()), QStringLiteral("722a8e28d953560edf4400d2e1de10abd11d243390fccf311d5f7a5cb68858f9"));
    QCOMPARE(sha256(transcription.readAll()),
             QStringLiteral("28057e087ed926818ef40701d412bbac9d23e3c12e78ac5324b9190ae068d877"));
    // The digests cover the resources; these two checks cover the accessors, which must hand the
    // text over untrimmed: the first line ends in a space before its line break, and the last one
    // keeps its line break.
    QVERIFY(AiService::taggingPrompt().startsWith(QStringLiteral("Вы — ассистент психолога в песочной терапии. \n")));
    QVERIFY(AiService::transcriptionPrompt().endsWith(QStringLiteral("комментариев.\n")));
}

void AiServiceTest::baseUrlSetting() {
    // init has stored the fake server's address, so the built-in default appears only once the
    // preference is removed.
    userPreferences()->remove(AiService::kBaseUrlKey);
    QCOMPARE(AiService::baseUrl(), QUrl(QStringLiteral("https://generativelanguage.googleapis.com/")));
    userPreferences()->setValue(AiService::kBaseUrlKey, QStringLiteral("http://127.0.0.1:9/"));
    QCOMPARE(AiService::baseUrl(), QUrl(QStringLiteral("http://127.0.0.1:9/")));
}

// The key must not cross the network in the clear: plain http only to this computer.
void AiServiceTest::plainHttpOnlyToThisComputer_data() {
    QTest::addColumn<QString>("base");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("127.0.0.2") << "http://127.0.0.2:1/" << true;
    QTest::newRow("127.255.0.9") << "http://127.255.0.9:1/" << true;
    QTest::newRow("::1") << "http://[::1]:1/" << true;
    QTest::newRow("localhost") << "http://LocalHost:1/" << true;
    QTest::newRow("::1 written out") << "http://[0:0:0:0:0:0:0:1]:1/" << true;
    QTest::newRow("mapped 127.0.0.1") << "http://[::ffff:127.0.0.1]:1/" << true;
    QTest::newRow("::2") << "http://[::2]:1/" << false;
    QTest::newRow("local network") << "http://192.168.1.20:8080/" << false;
    QTest::newRow("public host") << "http://generativelanguage.googleapis.com/" << false;
    QTest::newRow("any address") << "http://0.0.0.0:1/" << false;
    // This name and the next begin like a loopback host but belong to another domain; a check by
    // prefix would let them through.
    QTest::newRow("loopback-looking name") << "http://127.0.0.1.example.com/" << false;
    QTest::newRow("localhost subdomain") << "http://localhost.example.com/" << false;
}

// An allowed address must get past the scheme check and fail later for another reason; a refused
// one must be turned down by all three operations, each in its own way: an exception, the fallback
// list, and an exception with a prefix.
void AiServiceTest::plainHttpOnlyToThisComputer() {
    QFETCH(QString, base);
    QFETCH(bool, allowed);
    userPreferences()->setValue(AiService::kBaseUrlKey, base);
    const QString text = errorOf(AiService().analyzeTrayPhoto(kKey, m_imagePath, kModel));
    const QString refused = QStringLiteral("Exception: Адрес сервера ИИ должен начинаться с https://");
    if (allowed) {
        // Past the check: the connection itself fails (nothing listens there).
        QVERIFY2(!text.startsWith(refused) && text.startsWith(QStringLiteral("Exception: ")), qPrintable(text));
    } else {
        QVERIFY2(text.startsWith(refused) && text.endsWith(base), qPrintable(text));
        // ignoreMessage also demands the message: if it does not appear, QtTest fails the test.
        // The refusal text is escaped because the pattern is a regular expression.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^AiService: Ошибка получения списка моделей: ") +
                                                            QRegularExpression::escape(refused)));
        QCOMPARE(runTask(AiService().listModels(kKey)), AiService::fallbackModels());
        // Transcription puts its own prefix in front of the same cause, hence the comparison of
        // the end only.
        QVERIFY(transcribeError(m_audioPath).endsWith(text));
    }
}

void AiServiceTest::listModelsFiltersAndStripsNames() {
    // Two of the four entries should survive. text-bison-001 can generate content but is no gemini
    // model, and gemini-embedding-001 is one but lacks generateContent. gemini-2.0-pro names that
    // method second, so its position must not matter.
    QJsonObject reply{{"models", QJsonArray{model("models/gemini-1.5-flash", {"generateContent", "countTokens"}),
                                            model("models/text-bison-001", {"generateContent"}),
                                            model("models/gemini-embedding-001", {"embedContent"}),
                                            model("models/gemini-2.0-pro", {"countTokens", "generateContent"})}},
                      {"nextPageToken", "page-2"}};
    m_server->enqueue(FakeHttpResponse::json(200, QJsonDocument(reply).toJson()));

    const QStringList names = runTask(AiService().listModels(kKey));
    // The "models/" prefix is gone and the server's order is kept.
    QCOMPARE(names, (QStringList{"gemini-1.5-flash", "gemini-2.0-pro"}));

    QCOMPARE(m_server->requestCount(), 1); // no further pages
    const auto request = m_server->lastRequest();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.target, QByteArray("/v1beta/models"));
    QCOMPARE(request.header("x-goog-api-key"), kKey.toUtf8());
}

// A well-formed answer that offers no models is a result, not a failure: the list is empty and the
// fallback list is not used.
void AiServiceTest::listModelsWithoutModelsIsEmpty() {
    m_server->enqueue(FakeHttpResponse::json(200, "{}"));
    QCOMPARE(runTask(AiService().listModels(kKey)), QStringList());
    m_server->enqueue(FakeHttpResponse::json(200, modelsReply({})));
    QCOMPARE(runTask(AiService().listModels(kKey)), QStringList());
}

void AiServiceTest::listModelsFallback_data() {
    QTest::addColumn<FakeHttpResponse>("response");
    QTest::addColumn<QString>("logged");

    // The logged cause quotes the body of the answer, which is why the row expects the JSON text
    // after the status.
    QTest::newRow("status 400") << FakeHttpResponse::json(400, R"({"error":{"message":"API key not valid."}})")
                                << QStringLiteral("Ошибка API (400): {\"error\":{\"message\":\"API key not valid.\"}}");
    QTest::newRow("dropped connection") << FakeHttpResponse::drop() << QStringLiteral("закрыл соединение");
    QTest::newRow("garbage JSON") << FakeHttpResponse::json(200, "{models: oops") << QStringLiteral("разобрать");
    QTest::newRow("models not a list") << FakeHttpResponse::json(200, R"({"models": 3})") << QStringLiteral("разобрать");
    // One malformed entry discards the whole answer: the valid gemini-1.5-pro beside it does not
    // rescue the list, and the fallback is given.
    QTest::newRow("model without methods")
        << FakeHttpResponse::json(200, modelsReply({model("models/gemini-1.5-pro", {"generateContent"}),
                                                    QJsonObject{{"name", "models/gemini-x"}}}))
        << QStringLiteral("методов");
    // A server may repeat the key in its error text; the service must replace it with *** before
    // the text reaches the log.
    QTest::newRow("key echoed in the body") << FakeHttpResponse::json(403, ("bad key " + kKey).toUtf8())
                                            << QStringLiteral("Ошибка API (403): bad key ***");
}

void AiServiceTest::listModelsFallback() {
    QFETCH(FakeHttpResponse, response);
    QFETCH(QString, logged);
    m_server->setFallback(response); // a dropped connection may be retried by the network stack

    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^AiService: Ошибка получения списка моделей: .*") +
                                                        QRegularExpression::escape(logged)));
    // Spelled out instead of calling fallbackModels(), so this test pins the content of the list
    // that other tests only refer to.
    QCOMPARE(runTask(AiService().listModels(kKey)), (QStringList{"gemini-1.5-flash", "gemini-1.5-pro"}));
    // A lower bound, since a retried connection may add requests.
    QVERIFY(m_server->requestCount() >= 1);
}

void AiServiceTest::listModelsUnderBasePath() {
    // The base has a path without a trailing slash and a query. The API path must be appended
    // below /proxy, not replace it, and the query must be dropped.
    QUrl base = m_server->baseUrl();
    base.setPath(QStringLiteral("/proxy"));
    base.setQuery(QStringLiteral("ignored=1"));
    userPreferences()->setValue(AiService::kBaseUrlKey, base.toString());
    m_server->enqueue(FakeHttpResponse::json(200, modelsReply({model("models/gemini-1.5-pro", {"generateContent"})})));

    QCOMPARE(runTask(AiService().listModels(kKey)), QStringList{"gemini-1.5-pro"});
    QCOMPARE(m_server->lastRequest().target, QByteArray("/proxy/v1beta/models"));
}

void AiServiceTest::analyzeSendsPhotoRequest() {
    // The reply is wrapped in a Markdown code fence, so this also checks that the fence is removed
    // before the JSON is read.
    m_server->enqueue(FakeHttpResponse::json(
        200, textReply("```json\n[{\"tag\": \"Король\", \"cat\": \"Люди\", \"confidence\": 0.8}]\n```")));

    const QList<QJsonObject> tags = runTask(AiService().analyzeTrayPhoto(kKey, m_imagePath, kModel));
    QCOMPARE(tags.size(), 1);
    QCOMPARE(tags[0], (QJsonObject{{"tag", "Король"}, {"cat", "Люди"}, {"confidence", 0.8}}));

    QCOMPARE(m_server->requestCount(), 1);
    const auto request = m_server->lastRequest();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.target, QByteArray("/v1beta/models/gemini-1.5-flash:generateContent"));
    QCOMPARE(request.header("x-goog-api-key"), kKey.toUtf8());
    QVERIFY(request.header("Content-Type").startsWith("application/json"));

    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    // QJsonObject::keys() is sorted, so the comparison does not depend on the order in which the
    // fields were written. It also fails on any additional top-level field.
    QCOMPARE(body.keys(), (QStringList{"contents", "generationConfig"}));
    QCOMPARE(body["generationConfig"].toObject(), (QJsonObject{{"responseMimeType", "application/json"}}));
    const QJsonArray contents = body["contents"].toArray();
    QCOMPARE(contents.size(), 1);
    QCOMPARE(contents[0]["role"].toString(), QStringLiteral("user"));
    const QJsonArray parts = contents[0]["parts"].toArray();
    QCOMPARE(parts.size(), 2);
    // The prompt comes first and the picture second; the whole-object comparison allows no other
    // field beside the text.
    QCOMPARE(parts[0].toObject(), (QJsonObject{{"text", AiService::taggingPrompt()}}));
    const QJsonObject inlineData = parts[1]["inline_data"].toObject();
    QCOMPARE(inlineData["mime_type"].toString(), QStringLiteral("image/jpeg"));
    // Decoding and comparing every byte, the zero byte included, shows that the file was sent
    // unchanged.
    QCOMPARE(QByteArray::fromBase64(inlineData["data"].toString().toLatin1()), m_imageBytes);
}

void AiServiceTest::analyzeJoinsTextPartsOfFirstCandidate() {
    // Neither text part is valid JSON alone: the first opens the array and ends in a comma, the
    // second closes it. Joined without a separator they give two objects. The part between them
    // has no text and must be skipped.
    const QJsonArray parts{QJsonObject{{"text", "[{\"tag\":\"Кот\",\"cat\":\"Животные\"},"}},
                           QJsonObject{{"inline_data", QJsonObject{}}},
                           QJsonObject{{"text", "{\"tag\":\"Дракон\",\"cat\":\"Мистика\"}]"}}};
    const QJsonObject first{{"content", QJsonObject{{"parts", parts}}}, {"finishReason", "STOP"}};
    // The second candidate holds an empty list. Were it read in place of the first, or joined to
    // it, the result would not be the two tags expected below.
    const QJsonObject second{{"content", QJsonObject{{"parts", QJsonArray{QJsonObject{{"text", "[]"}}}}}}};
    m_server->enqueue(FakeHttpResponse::json(
        200, QJsonDocument(QJsonObject{{"candidates", QJsonArray{first, second}}}).toJson()));

    const QList<QJsonObject> tags = runTask(AiService().analyzeTrayPhoto(kKey, m_imagePath, kModel));
    QCOMPARE(tags.size(), 2);
    QCOMPARE(tags[0]["tag"].toString(), QStringLiteral("Кот"));
    QCOMPARE(tags[1]["cat"].toString(), QStringLiteral("Мистика"));
}

// Each of these answers means "no tags" and must give an empty list without an exception, whether
// the text is an empty array, blank or missing altogether.
void AiServiceTest::analyzeEmptyReply_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("empty array") << textReply("[]");
    QTest::newRow("empty text") << textReply("");
    QTest::newRow("white space") << textReply("  \n ");
    QTest::newRow("no candidates") << QByteArray("{}");
    QTest::newRow("candidate without parts") << QByteArray(R"({"candidates":[{"finishReason":"MAX_TOKENS"}]})");
}

void AiServiceTest::analyzeEmptyReply() {
    QFETCH(QByteArray, reply);
    m_server->enqueue(FakeHttpResponse::json(200, reply));
    QCOMPARE(runTask(AiService().analyzeTrayPhoto(kKey, m_imagePath, kModel)), QList<QJsonObject>());
}

// A reply without text is an empty tag list only when the model ended normally; any other end
// must not pass for "nothing in the tray", or automatic tagging would store "[]" over the tags.
void AiServiceTest::finishReasonsWithoutText_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("error"); // empty: an empty tag list

    // Without `text` the candidate has no content at all; with it, the content has one text part.
    // Both forms are needed, as blank text must be treated like missing text.
    auto candidate = [](const char *reason, std::optional<QString> text = std::nullopt) {
        QJsonObject c{{"finishReason", reason}};
        if (text)
            c.insert("content", QJsonObject{{"parts", QJsonArray{QJsonObject{{"text", *text}}}}});
        return QJsonDocument(QJsonObject{{"candidates", QJsonArray{c}}}).toJson(QJsonDocument::Compact);
    };
    QTest::newRow("STOP") << candidate("STOP") << QString();
    QTest::newRow("MAX_TOKENS") << candidate("MAX_TOKENS") << QString();
    QTest::newRow("STOP, blank text") << candidate("STOP", " ") << QString();
    // Only STOP and MAX_TOKENS count as a normal end in this table. The invented last reason shows
    // that an unknown one must be an error too, so the service has to list the accepted reasons
    // and not the refused ones.
    for (const char *reason : {"SAFETY", "RECITATION", "SPII", "IMAGE_SAFETY", "OTHER", "BLOCKLIST",
                               "PROHIBITED_CONTENT", "LANGUAGE", "FINISH_REASON_UNSPECIFIED", "A_REASON_ADDED_LATER"})
        QTest::newRow(reason) << candidate(reason)
                              << QStringLiteral("Exception: ИИ не дал ответа (причина: %1)").arg(QLatin1String(reason));
    QTest::newRow("RECITATION, blank text") << candidate("RECITATION", "\n")
                                            << "Exception: ИИ не дал ответа (причина: RECITATION)";
}

void AiServiceTest::finishReasonsWithoutText() {
    QFETCH(QByteArray, reply);
    QFETCH(QString, error);
    m_server->enqueue(FakeHttpResponse::json(200, reply));
    if (error.isEmpty()) {
        QCOMPARE(runTask(AiService().analyzeTrayPhoto(kKey, m_imagePath, kModel)), QList<QJsonObject>());
        return;
    }
    QCOMPARE(errorOf(AiService().analyzeTrayPhoto(kKey, m_imagePath, kModel)), error);
    // QStringList::contains compares whole lines, so the log must hold exactly the prefix and the
    // error text.
    QVERIFY(g_logLines.contains(QStringLiteral("AiService Error: ") + error));
}

// The error column holds a fragment, as the test looks for it anywhere in the message; some rows
// give the full text.
void AiServiceTest::analyzeFailures_data() {
    QTest::addColumn<FakeHttpResponse>("response");
    QTest::addColumn<QString>("error");

    QTest::newRow("api error") << FakeHttpResponse::json(500, "boom") << "Exception: Ошибка API (500): boom";
    QTest::newRow("key echoed") << FakeHttpResponse::json(400, ("invalid " + kKey).toUtf8())
                                << "Exception: Ошибка API (400): invalid ***";
    QTest::newRow("prompt blocked")
        << FakeHttpResponse::json(200, R"({"promptFeedback":{"blockReason":"SAFETY"}})") << "(причина: SAFETY)";
    // Valid JSON and a list, but of strings. The message is expected to name the first element
    // that is not an object.
    QTest::newRow("array of texts") << FakeHttpResponse::json(200, textReply(R"(["Король", "Меч"])"))
                                    << "не является объектом: Король";
    QTest::newRow("reply without a list") << FakeHttpResponse::json(200, textReply("Я вижу короля и меч."))
                                          << "Ответ ИИ не удалось разобрать как список объектов";
    // A reply that is a bare number gets the same error as prose: what counts is a list of
    // objects, not just readable JSON.
    QTest::newRow("reply of a number") << FakeHttpResponse::json(200, textReply("7"))
                                       << "Ответ ИИ не удалось разобрать как список объектов";
    QTest::newRow("body not JSON") << FakeHttpResponse::json(200, "<html>") << "Ответ API не удалось разобрать";
    QTest::newRow("dropped connection") << FakeHttpResponse::drop() << "закрыл соединение";
}

void AiServiceTest::analyzeFailures() {
    QFETCH(FakeHttpResponse, response);
    QFETCH(QString, error);
    // Repeats the answer for every request, so that a retry after a dropped connection is dropped
    // as well.
    m_server->setFallback(response);

    const QString text = errorOf(AiService().analyzeTrayPhoto(kKey, m_imagePath, kModel));
    QVERIFY2(text.startsWith(QStringLiteral("Exception: ")) && text.contains(error), qPrintable(text));
    checkKeyNotLeaked(text);
    QVERIFY(g_logLines.contains(QStringLiteral("AiService Error: ") + text));
}

void AiServiceTest::analyzeMissingFileSendsNothing() {
    const QString missing = m_dir.filePath(QStringLiteral("gone.jpg"));
    const QString text = errorOf(AiService().analyzeTrayPhoto(kKey, missing, kModel));
    QCOMPARE(text, QStringLiteral("Exception: Файл не найден: ") + missing);
    QVERIFY(g_logLines.contains(QStringLiteral("AiService Error: ") + text));
    // A path that exists but is a folder is refused with a different message from that of a
    // missing file.
    QVERIFY(errorOf(AiService().analyzeTrayPhoto(kKey, m_dir.path(), kModel)).contains(QStringLiteral("не файл")));
    // Covers both calls above: the file is checked before any network traffic.
    QCOMPARE(m_server->requestCount(), 0);
}

// A model name goes into the URL path and must not change its structure. In "../files?name=x#y"
// the slash becomes %2F, the question mark %3F, the equals sign %3D and the hash %23, so the dots
// cannot climb a level and no query or fragment begins.
void AiServiceTest::modelNameStaysOnePathSegment() {
    m_server->enqueue(FakeHttpResponse::json(200, textReply("[]")));
    runTask(AiService().analyzeTrayPhoto(kKey, m_imagePath, QStringLiteral("../files?name=x#y")));
    QCOMPARE(m_server->lastRequest().target, QByteArray("/v1beta/models/..%2Ffiles%3Fname%3Dx%23y:generateContent"));
}

void AiServiceTest::keyStaysWithItsHost() {
    // A key that would break its header line is refused before anything is sent.
    const QString text = errorOf(AiService().analyzeTrayPhoto(QStringLiteral("abc\r\nX-Evil: 1"), m_imagePath, kModel));
    QCOMPARE(text, QStringLiteral("Exception: Ключ API содержит недопустимые символы"));
    QCOMPARE(m_server->requestCount(), 0);

    // A redirect to another host is not followed with the key.
    FakeHttpServer other;
    QVERIFY(other.listen());
    // 307 asks the client to repeat the request at the new address, where a client that follows it
    // would send its headers again.
    FakeHttpResponse redirect = FakeHttpResponse::text(307, {});
    redirect.headers.append({"Location", other.baseUrl().resolved(QUrl("v1beta/models")).toEncoded()});
    m_server->enqueue(redirect);
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("перенаправил запрос")));
    QCOMPARE(runTask(AiService().listModels(kKey)), AiService::fallbackModels());
    // No request at all may arrive at the second server, not even one without the key. The listing
    // reports the redirect in the log and gives the fallback list.
    QCOMPARE(other.requestCount(), 0);
}

void AiServiceTest::transcribeSendsAudioRequest() {
    m_server->enqueue(FakeHttpResponse::json(200, textReply("  Клиент рассказал о сне.\n")));
    // The blanks and the line break around the text are trimmed. The model differs from kModel so
    // that the target below shows that the argument is used.
    QCOMPARE(runTask(AiService().transcribeAudio(kKey, m_audioPath, QStringLiteral("gemini-2.0-flash"))),
             QStringLiteral("Клиент рассказал о сне."));

    const auto request = m_server->lastRequest();
    QCOMPARE(request.target, QByteArray("/v1beta/models/gemini-2.0-flash:generateContent"));
    QCOMPARE(request.header("x-goog-api-key"), kKey.toUtf8());
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    // Unlike the photo request, this one has no generationConfig: a transcript is plain text, not
    // JSON.
    QCOMPARE(body.keys(), QStringList{"contents"});
    const QJsonArray parts = body["contents"][0]["parts"].toArray();
    QCOMPARE(parts[0]["text"].toString(), AiService::transcriptionPrompt());
    QCOMPARE(parts[1]["inline_data"]["mime_type"].toString(), QStringLiteral("audio/mp4"));
    QCOMPARE(QByteArray::fromBase64(parts[1]["inline_data"]["data"].toString().toLatin1()), m_audioBytes);
}

// Two outcomes to keep apart: an answer without any text part gives a fixed sentence, while a part
// holding only white space is trimmed to an empty transcript. Both are returned values, not
// exceptions.
void AiServiceTest::transcribeResults_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("transcript");
    QTest::newRow("no candidates") << QByteArray("{}") << "Не удалось получить текст из аудио.";
    QTest::newRow("no text parts") << QByteArray(R"({"candidates":[{"content":{"parts":[]},"finishReason":"STOP"}]})")
                                   << "Не удалось получить текст из аудио.";
    QTest::newRow("white space only") << textReply(" \n ") << "";
}

void AiServiceTest::transcribeResults() {
    QFETCH(QByteArray, reply);
    QFETCH(QString, transcript);
    m_server->enqueue(FakeHttpResponse::json(200, reply));
    QCOMPARE(runTask(AiService().transcribeAudio(kKey, m_audioPath, kModel)), transcript);
}

// Full messages, because the test compares them exactly: the transcription prefix followed by the
// text of the underlying error.
void AiServiceTest::transcribeFailures_data() {
    QTest::addColumn<FakeHttpResponse>("response");
    QTest::addColumn<QString>("error");
    QTest::newRow("api error") << FakeHttpResponse::json(429, "quota")
                               << "Ошибка ИИ при расшифровке: Exception: Ошибка API (429): quota";
    QTest::newRow("blocked") << FakeHttpResponse::json(200, R"({"promptFeedback":{"blockReason":"OTHER"}})")
                             << "Ошибка ИИ при расшифровке: Exception: Запрос заблокирован ИИ (причина: OTHER)";
    QTest::newRow("answer withheld")
        << FakeHttpResponse::json(200, R"({"candidates":[{"finishReason":"RECITATION"}]})")
        << "Ошибка ИИ при расшифровке: Exception: ИИ не дал ответа (причина: RECITATION)";
}

void AiServiceTest::transcribeFailures() {
    QFETCH(FakeHttpResponse, response);
    QFETCH(QString, error);
    m_server->enqueue(response);
    QCOMPARE(transcribeError(m_audioPath), error);
    // The log line carries the cause without the prefix shown to the user. For the first row,
    // cutting it off leaves "Exception: Ошибка API (429): quota" after the log's own heading.
    QVERIFY(g_logLines.contains(QStringLiteral("AiService Transcription Error: ") +
                                error.mid(QStringLiteral("Ошибка ИИ при расшифровке: ").size())));
}

void AiServiceTest::hungServerTimesOut() {
    // The 300 ms timeout keeps the test short; the message is expected to state it in seconds with
    // a decimal comma, as 0,3.
    const AiService ai(std::chrono::milliseconds(300));
    m_server->setFallback(FakeHttpResponse::hang());
    QElapsedTimer timer;
    timer.start();

    const QString text = errorOf(ai.analyzeTrayPhoto(kKey, m_imagePath, kModel));
    QVERIFY2(text.contains(QStringLiteral("Сервер ИИ не ответил за 0,3 с")), qPrintable(text));
    QVERIFY(transcribeError(m_audioPath, ai)
                .startsWith(QStringLiteral("Ошибка ИИ при расшифровке: Exception: Сервер ИИ не ответил")));
    QCOMPARE(runTask(ai.listModels(kKey)), AiService::fallbackModels());
    // Three timeouts of 300 ms take about a second; the wide margin allows for slow machines and
    // still catches a call that ignores its timeout.
    QVERIFY(timer.elapsed() < 10000);
    // One request for each of the three calls: a timeout must not lead to another attempt.
    QCOMPARE(m_server->requestCount(), 3);
}

// The counterpart of analyzeMissingFileSendsNothing: the same cause, here with the transcription
// prefix in the exception and the transcription heading in the log.
void AiServiceTest::transcribeMissingFileSendsNothing() {
    const QString missing = m_dir.filePath(QStringLiteral("session_9_9.m4a"));
    QCOMPARE(transcribeError(missing), QStringLiteral("Ошибка ИИ при расшифровке: Exception: Файл не найден: ") + missing);
    QVERIFY(g_logLines.contains(QStringLiteral("AiService Transcription Error: Exception: Файл не найден: ") + missing));
    QCOMPARE(m_server->requestCount(), 0);
}

// Creates a QCoreApplication, which networking needs, without requiring a display. The moc output
// is included below because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(AiServiceTest)
#include "tst_aiservice.moc"
