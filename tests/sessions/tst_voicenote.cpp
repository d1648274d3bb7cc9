// The voice note card on a real database, with a recorder and player in memory and the AI
// service pointed at the tests' own HTTP server.

#include "fakehttpserver.h"
#include "taskwait.h"
#include "ui/memoryvoicemedia.h"
#include "ui/viewfixture.h"

#include "ai/aiservice.h"
#include "core/logging.h"
#include "core/preferences.h"
#include "core/tasks.h"
#include "sessions/qtvoicemedia.h"
#include "sessions/voice/qtvoicedevices.h"
#include "sessions/ui/sessionsparts.h"
#include "sessions/ui/voicenotepanel.h"
#include "sessions/voicenotes.h"

#include <QAudioDevice>
#include <QAudioInput>
#include <QFile>
#include <QJsonArray>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QMediaRecorder>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace tz;
using namespace tz::sessions;
using test::FakeHttpResponse;

namespace {

// The fixture stores this value and the first test expects the same bytes in the request header,
// so both sides have to use this one constant.
const QString kKey = QStringLiteral("AIzaVoiceKey-0123456789");

// Builds the smallest reply these tests need: one candidate with one text part and the finish
// reason STOP. The text goes in unchanged, so spaces around it reach the service and a test can
// see that they are trimmed.
QByteArray textReply(const QString &text) {
    const QJsonObject part{{"text", text}};
    const QJsonObject candidate{{"content", QJsonObject{{"parts", QJsonArray{part}}}}, {"finishReason", "STOP"}};
    return QJsonDocument(QJsonObject{{"candidates", QJsonArray{candidate}}}).toJson(QJsonDocument::Compact);
}

// Wires the real database repositories to an in-memory recorder and player and a local HTTP
// server, then puts one client with one session in place. The constructor body may use the
// recorder, player and server although they are declared at the end, because members are
// initialised before it runs.
struct VoiceFixture : test::ViewFixture {
    explicit VoiceFixture(bool withKey = true) {
        // Copied to a local so that the factories below capture the handle itself and not the
        // fixture.
        auto handle = repo.db;
        registry.provide<db::SessionRepository>(
            [handle](app::ServiceRegistry &) { return std::make_shared<db::SessionRepository>(handle); });
        registry.provide<db::ProfileRepository>(
            [handle](app::ServiceRegistry &) { return std::make_shared<db::ProfileRepository>(handle); });
        // Whatever recorder or player the factories make is given these same scripts. A test can
        // therefore set an error before the panel exists and still read what happened after the
        // panel has taken its device.
        auto rec = recorder;
        auto play = player;
        registry.provide<VoiceNoteMedia>([rec, play](app::ServiceRegistry &) {
            return std::make_shared<VoiceNoteMedia>(VoiceNoteMedia{
                [rec] { return std::unique_ptr<VoiceRecorder>(std::make_unique<test::MemoryVoiceRecorder>(rec)); },
                [play] { return std::unique_ptr<VoicePlayer>(std::make_unique<test::MemoryVoicePlayer>(play)); }});
        });
        QVERIFY(server.listen());
        // Sends the service to the local server, where requestCount() can also prove that no
        // request was made.
        userPreferences()->setValue(ai::AiService::kBaseUrlKey, server.baseUrl().toString());
        if (withKey)
            store->put(ai::AiApiKeyStore::kStoreKey, kKey);
        sessionId = repo.session(repo.client(QStringLiteral("Анна")));
    }
    // Pages close and pending events run in the destructor body, while the server, the scripts and
    // the database are still alive; the members are destroyed only after it.
    ~VoiceFixture() {
        nav()->closeAllAboveFirst();
        test::settle();
    }

    QString dataFolder() const { return home.documents() + QStringLiteral("/TiderestZizoz"); }

    // The card under a notes field, as the session page holds them.
    VoiceNotePanel *open(const QString &notesText = {}) {
        auto *page = new QWidget;
        auto *col = new QVBoxLayout(page);
        // The page's layout takes over the field and the panel, so neither is deleted by hand.
        // Each open() points notes at the newest page's field, and a test that opens twice no
        // longer reaches the first one through it.
        notes = new QPlainTextEdit(notesText);
        auto *panel =
            new VoiceNotePanel(sessionServices(registry, repo.clock()), repo.row<db::Session>(sessionId), notes);
        col->addWidget(panel);
        col->addWidget(notes);
        col->addStretch();
        push(page);
        return panel;
    }
    template <class F>
    void run(F task) {
        // The task is waited for to its end, so this suits only steps that need no click or
        // release from the test meanwhile. Those are started with startDetached instead.
        test::runTask(task());
        test::settle();
    }
    // Records and stops; the transcription the stop starts is left running.
    void record(VoiceNotePanel *panel) {
        // Nothing is checked after the stop, so a test whose stop yields no recording can use this
        // helper too.
        run([&] { return panel->startVoiceRecording(); });
        QVERIFY(panel->isRecording());
        run([&] { return panel->stopVoiceRecording(); });
    }
    // Reads the database anew on each call. A row kept in a local is a snapshot and has to be
    // fetched again after the next step.
    db::Session row() { return repo.row<db::Session>(sessionId); }
    QString lastText() const { return lastBar() ? lastBar()->text : QString(); }
    template <class W>
    W *visible(VoiceNotePanel *panel, const QString &name) {
        // isVisibleTo() asks whether the widget would show if the panel did, so the page need not
        // be on top. Null stands for both a hidden and an absent widget; a negative check
        // therefore also passes on a misspelt name.
        auto *w = panel->findChild<W *>(name);
        return w && w->isVisibleTo(panel) ? w : nullptr;
    }

    // Shared ownership keeps the script readable for the test whether or not the recorder that
    // uses it still exists.
    std::shared_ptr<test::MemoryVoiceRecorder::Script> recorder = std::make_shared<test::MemoryVoiceRecorder::Script>();
    std::shared_ptr<test::MemoryVoicePlayer::Script> player = std::make_shared<test::MemoryVoicePlayer::Script>();
    test::FakeHttpServer server;
    QPlainTextEdit *notes = nullptr;
    qint64 sessionId = 0;
};

} // namespace

// Qt Test runs the private slots one by one, and a slot ending in _data supplies the rows for the
// slot of the same name. Tests of the card build their own VoiceFixture, so each starts with a
// fresh session row.
class TestVoiceNote : public QObject {
    Q_OBJECT
private slots:
    void recordTranscribeMoveAndReopen();
    void notesText_data();
    void notesText();
    void noKey();
    void startFailureAndRefusal();
    void stopWithoutFile();
    void pageClosedWhileStopIsStored();
    void playback();
    void deleteClearsColumnsAndFile();
    void deleteRemovesOnlyInsideVoiceNotes();
    void failedStoreAtTheStop_data();
    void failedStoreAtTheStop();
    void lateResultDropped_data();
    void lateResultDropped();
    void windowsFormTranscribed();
    void pathOutsideVoiceNotesRefused_data();
    void pathOutsideVoiceNotesRefused();
    void qtRecorderFormat();
    void realPlayerReportsUnplayableFile();
    void recordingIsOwnerOnly();
};

// Follows one recording through its whole life: stored at the stop, transcribed, moved to the
// notes, then shown by a second panel built from the row alone.
void TestVoiceNote::recordTranscribeMoveAndReopen() {
    VoiceFixture f;
    f.server.enqueue(FakeHttpResponse::json(200, textReply("  Клиент рассказал о сне. ")));
    auto *panel = f.open(QStringLiteral("Первые наблюдения"));
    QVERIFY(f.visible<QPushButton>(panel, "startRecording"));
    f.run([&] { return panel->startVoiceRecording(); });
    QVERIFY(f.visible<QPushButton>(panel, "stopRecording"));
    QVERIFY(!f.visible<QToolButton>(panel, "deleteVoiceNote"));

    // Stopping stores the relative path with the flag 0 and no transcript.
    f.run([&] { return panel->stopVoiceRecording(); });
    // The name joins the session id and the clock's time in milliseconds. The time text carries no
    // zone and is read as local time, so the number differs between machines and is computed here
    // instead of written out.
    const QString name = QStringLiteral("session_%1_%2.m4a")
                             .arg(f.sessionId)
                             .arg(QDateTime::fromString("2024-05-15T10:00:00.000", Qt::ISODateWithMs).toMSecsSinceEpoch());
    QCOMPARE(f.recorder->started, QStringList{f.dataFolder() + "/voice_notes/" + name});
    db::Session row = f.row();
    QCOMPARE(row.voiceNotePath, std::optional<QString>("voice_notes/" + name));
    QCOMPARE(row.isVoiceNoteTransferred, 0);

    // The transcription started by the stop stores its text beside the path.
    QVERIFY(test::waitUntil([&] { return !panel->isTranscribing(); }));
    row = f.row();
    QCOMPARE(row.voiceNoteTranscript, std::optional<QString>("Клиент рассказал о сне."));
    QCOMPARE(row.voiceNotePath, std::optional<QString>("voice_notes/" + name));
    QCOMPARE(f.server.requestCount(), 1);
    const auto request = f.server.lastRequest();
    QCOMPARE(request.header("x-goog-api-key"), kKey.toUtf8());
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    // The audio is the second part of the request. A missing step on this JSON path gives an empty
    // string, so a changed body fails the comparison and does not crash.
    QCOMPARE(body["contents"][0]["parts"][1]["inline_data"]["mime_type"].toString(), QStringLiteral("audio/mp4"));
    QCOMPARE(panel->findChild<QLabel *>("transcriptBox")->text(), QStringLiteral("Клиент рассказал о сне."));
    QVERIFY(f.visible<QToolButton>(panel, "moveToNotes"));

    // The move appends under a dated line, stores the notes and the flag.
    f.repo.setNow(QStringLiteral("2024-05-16T09:05:00.000"));
    // The clock now stands a day after the recording, so the dated line proves that the time of
    // the move is used and not the time in the file name.
    f.run([&] { return panel->moveTranscriptToNotes(); });
    const QString expected = QStringLiteral("Первые наблюдения\n\n--- Расшифровка аудио (16.05.2024, 09:05) ---\n"
                                            "Клиент рассказал о сне.");
    QCOMPARE(f.notes->toPlainText(), expected);
    row = f.row();
    QCOMPARE(row.therapyNotes, std::optional<QString>(expected));
    QCOMPARE(row.isVoiceNoteTransferred, 1);
    QCOMPARE(f.lastText(), QStringLiteral("Расшифровка добавлена в заметки"));
    QVERIFY(f.visible<QLabel>(panel, "transferredCheck"));
    QVERIFY(!f.visible<QToolButton>(panel, "moveToNotes"));

    // A panel opened again from the row shows the recorded note as it was left.
    auto *again = f.open();
    // This panel has seen none of the steps above; what it shows can come only from the stored
    // columns.
    QVERIFY(f.visible<QPushButton>(again, "playToggle"));
    QVERIFY(f.visible<QLabel>(again, "transferredCheck"));
    QCOMPARE(again->transcript(), std::optional<QString>("Клиент рассказал о сне."));
    const QString dir = qEnvironmentVariable("TZ_SCREENSHOT_DIR");
    // Takes a picture only when the variable names a folder; mkpath() also succeeds when the
    // folder is already there.
    if (!dir.isEmpty() && QDir().mkpath(dir))
        f.shown.root.grab().save(dir + QStringLiteral("/voice-note-recorded.png"));
    again->toggleVoicePlayback();
    QCOMPARE(f.player->played, QStringList{f.dataFolder() + "/voice_notes/" + name});
}

void TestVoiceNote::notesText_data() {
    QTest::addColumn<QString>("notes");
    QTest::addColumn<QString>("expected");
    // Even with no notes before it, the heading keeps its two leading line breaks.
    QTest::newRow("empty notes") << "" << "\n\n--- Расшифровка аудио (01.02.2025, 23:59) ---\nТекст";
    QTest::newRow("notes kept as typed") << "Запись  " << "Запись  \n\n--- Расшифровка аудио (01.02.2025, 23:59) ---\nТекст";
}

void TestVoiceNote::notesText() {
    QFETCH(QString, notes);
    QFETCH(QString, expected);
    // The 40 seconds show that the time is cut to the minute: 23:59:40 gives 23:59, where rounding
    // would give 00:00 of the next day.
    QCOMPARE(notesWithTranscript(notes, "Текст", QDateTime(QDate(2025, 2, 1), QTime(23, 59, 40))), expected);
}

void TestVoiceNote::noKey() {
    VoiceFixture f(false);
    auto *panel = f.open();
    f.record(panel);
    // The stop starts a transcription here as well; it ends with the error before any request is
    // sent.
    QVERIFY(test::waitUntil([&] { return !panel->isTranscribing(); }));
    QCOMPARE(f.lastText(), QStringLiteral("Ошибка расшифровки: API ключ Gemini не настроен"));
    QCOMPARE(f.lastBar()->color, app::BarColors::error);
    QCOMPARE(f.server.requestCount(), 0);
    QVERIFY(f.visible<QToolButton>(panel, "transcribe"));
    // The failed transcription leaves the recording stored, so the transcribe button still has
    // something to work on.
    QVERIFY(f.row().voiceNotePath.has_value());
}

void TestVoiceNote::startFailureAndRefusal() {
    VoiceFixture f;
    test::LogCapture log;
    f.recorder->startError = QStringLiteral("микрофон не найден");
    auto *panel = f.open();
    f.run([&] { return panel->startVoiceRecording(); });
    QVERIFY(!panel->isRecording());
    QCOMPARE(f.lastText(), QStringLiteral("Ошибка записи: микрофон не найден"));
    QCOMPARE(f.lastBar()->color, app::BarColors::error);
    QVERIFY(log.contains(QStringLiteral("Error starting record: микрофон не найден")));
    QVERIFY(f.visible<QPushButton>(panel, "startRecording")->isEnabled());

    // A refused microphone changes nothing and says nothing.
    f.recorder->startError.clear();
    f.recorder->permitted = false;
    // The bar of the first failure is still the last one, so its text could not show that nothing
    // new was said. The length of the history can.
    const int bars = int(f.shown.root.messageBars()->history().size());
    f.run([&] { return panel->startVoiceRecording(); });
    QVERIFY(!panel->isRecording());
    // Covers both attempts: the start that failed above is not listed by the script either.
    QVERIFY(f.recorder->started.isEmpty());
    QCOMPARE(int(f.shown.root.messageBars()->history().size()), bars);
}

void TestVoiceNote::stopWithoutFile() {
    VoiceFixture f;
    f.recorder->stopWithoutFile = true;
    auto *panel = f.open();
    f.record(panel);
    // With no file there is no path to store, so the card returns to its first state and the
    // transcription that normally follows a stop does not begin.
    QVERIFY(!panel->voicePath());
    QVERIFY(f.visible<QPushButton>(panel, "startRecording"));
    QVERIFY(!f.row().voiceNotePath);
    QCOMPARE(f.server.requestCount(), 0);
}

void TestVoiceNote::pageClosedWhileStopIsStored() {
    // The database worker is held while the stop stores the recording; the page is closed and
    // deleted meanwhile. The stored path stays, and no transcription is started for the gone page.
    VoiceFixture f;
    auto *panel = f.open();
    f.run([&] { return panel->startVoiceRecording(); });
    QVERIFY(panel->isRecording());
    // The semaphore starts at zero, so the job that acquires it blocks the worker until the test
    // releases it.
    auto gate = std::make_shared<QSemaphore>();
    // A failed check returns from the test early. This guard then frees the worker, and since it
    // is declared after the fixture it does so before the fixture is destroyed.
    auto held = qScopeGuard([gate] { gate->release(); });
    f.repo.db->run([gate](db::SqlExecutor &) { gate->acquire(); });
    QPointer<VoiceNotePanel> watched(panel);
    // Started without waiting, because the stop cannot finish while the worker is held and run()
    // would never return.
    tz::startDetached(lcApp, panel->stopVoiceRecording(), QStringLiteral("test: "));
    // The page may close only after the recorder has stopped; otherwise the test would cover
    // closing during a recording and not during the store.
    QVERIFY(test::waitUntil([&] { return f.recorder->stops == 1; }));
    f.nav()->pop();
    QVERIFY(test::waitUntil([&] {
        test::settle();
        return watched.isNull();
    }));
    // The guard is dismissed so that the gate is released once, here, and not again at the end of
    // the test.
    held.dismiss();
    gate->release();
    // An empty request queued behind the store: once it is answered, the store before it has been
    // carried out.
    test::await(f.repo.db->run([](db::SqlExecutor &) {}));
    test::settle();
    QVERIFY(f.row().voiceNotePath.has_value());
    QCOMPARE(f.server.requestCount(), 0);
}

void TestVoiceNote::playback() {
    VoiceFixture f;
    QDir().mkpath(f.dataFolder() + "/voice_notes");
    // No audio file is created, since the player in memory only notes the path it was asked to
    // play.
    f.repo.sql(QStringLiteral("UPDATE sessions SET voice_note_path = 'voice_notes/a.m4a' WHERE id = %1").arg(f.sessionId));
    auto *panel = f.open();
    QCOMPARE(f.visible<QLabel>(panel, "voiceStatus")->text(), QStringLiteral("Аудиозаметка готова к прослушиванию"));
    panel->toggleVoicePlayback();
    QVERIFY(panel->isPlaying());
    QCOMPARE(f.player->played, QStringList{f.dataFolder() + "/voice_notes/a.m4a"});
    // Plays the part of a recording that runs to its end, after which the next toggle has to start
    // it again.
    f.player->alive->reachEnd();
    QVERIFY(!panel->isPlaying());
    panel->toggleVoicePlayback();
    panel->toggleVoicePlayback();
    QVERIFY(!panel->isPlaying());
    QCOMPARE(f.player->pauses, 1);
    // The first toggle played, the second played again after the end and the third paused: two
    // plays and one pause.
    QCOMPARE(f.player->played.size(), 2);
}

void TestVoiceNote::deleteClearsColumnsAndFile() {
    VoiceFixture f;
    const QString file = f.dataFolder() + "/voice_notes/session_1_5.m4a";
    QDir().mkpath(f.dataFolder() + "/voice_notes");
    QFile(file).open(QIODevice::WriteOnly);
    // All three columns get a value, so the checks after the deletion can tell a cleared column
    // from one that was never set.
    f.repo.sql(QStringLiteral("UPDATE sessions SET voice_note_path = 'voice_notes/session_1_5.m4a', "
                              "voice_note_transcript = 'т', is_voice_note_transferred = 1 WHERE id = %1")
                   .arg(f.sessionId));
    auto *panel = f.open();
    QVERIFY(f.visible<QLabel>(panel, "transferredCheck"));

    // "Отмена" keeps everything.
    tz::startDetached(lcApp, panel->deleteVoiceNote(), QStringLiteral("test: "));
    test::settle();
    auto *dialog = f.nav()->topContent();
    QCOMPARE(dialog->objectName(), QStringLiteral("deleteVoiceNoteDialog"));
    test::findButton(dialog, QStringLiteral("Отмена"))->click();
    test::settle();
    QVERIFY(f.row().voiceNotePath.has_value());
    QVERIFY(QFile::exists(file));

    tz::startDetached(lcApp, panel->deleteVoiceNote(), QStringLiteral("test: "));
    test::settle();
    test::findButton(f.nav()->topContent(), QStringLiteral("Удалить"))->click();
    QVERIFY(test::waitUntil([&] { return !panel->voicePath(); }));
    test::settle();
    const db::Session row = f.row();
    QVERIFY(!row.voiceNotePath);
    QVERIFY(!row.voiceNoteTranscript);
    QCOMPARE(row.isVoiceNoteTransferred, 0);
    QVERIFY(!QFile::exists(file)); // the therapy recording goes with its note
    QVERIFY(f.visible<QPushButton>(panel, "startRecording"));
    QVERIFY(!f.visible<QLabel>(panel, "transcriptBox"));
    // The page made by open() has no object name, so an empty name means that it is on top again.
    QCOMPARE(f.nav()->topContent()->objectName(), QString()); // the dialog has closed
}

void TestVoiceNote::deleteRemovesOnlyInsideVoiceNotes() {
    // A stored path from elsewhere (another computer, an import) never removes that file.
    VoiceFixture f;
    const QString photo = f.media() + QStringLiteral("/p.jpg");
    // The file has to exist beforehand, or its survival at the end would prove nothing.
    QVERIFY(QFile::exists(photo));
    f.repo.sql(QStringLiteral("UPDATE sessions SET voice_note_path = 'media/p.jpg' WHERE id = %1").arg(f.sessionId));
    auto *panel = f.open();
    tz::startDetached(lcApp, panel->deleteVoiceNote(), QStringLiteral("test: "));
    test::settle();
    test::findButton(f.nav()->topContent(), QStringLiteral("Удалить"))->click();
    QVERIFY(test::waitUntil([&] { return !panel->voicePath(); }));
    QVERIFY(!f.row().voiceNotePath);
    QVERIFY(QFile::exists(photo));
}

void TestVoiceNote::failedStoreAtTheStop_data() {
    QTest::addColumn<QString>("breakage"); // SQL that makes the write fail
    QTest::addColumn<QString>("message"); // its start
    QTest::addColumn<QString>("reason");
    // The trigger fires only when voice_note_path is updated, so opening the card and starting to
    // record still work and just the store is refused.
    QTest::newRow("write refused") << QStringLiteral("CREATE TRIGGER no_voice BEFORE UPDATE OF voice_note_path ON "
                                                     "sessions BEGIN SELECT RAISE(ABORT, 'диск полон'); END;")
                                   << QStringLiteral("Ошибка сохранения записи: ") << QStringLiteral("диск полон");
    QTest::newRow("session deleted meanwhile") << QStringLiteral("UPDATE sessions SET is_deleted = 1")
                                               << QStringLiteral("Сеанс не найден") << QStringLiteral("Сеанс не найден");
}

void TestVoiceNote::failedStoreAtTheStop() {
    // The recording that cannot be stored is said in red, leaves the card empty and leaves no
    // file that nothing refers to.
    QFETCH(QString, breakage);
    QFETCH(QString, message);
    QFETCH(QString, reason);
    VoiceFixture f;
    auto *panel = f.open();
    const db::Session before = f.row();
    f.run([&] { return panel->startVoiceRecording(); });
    f.repo.sql(breakage);
    // Taken after the breakage, because one of the rows changes the session itself. Comparing with
    // it later shows that the failed stop wrote nothing.
    const db::Session broken = f.row();
    f.run([&] { return panel->stopVoiceRecording(); });
    QVERIFY2(f.lastText().startsWith(message) && f.lastText().contains(reason), qPrintable(f.lastText()));
    QCOMPARE(f.lastBar()->color, app::BarColors::error);
    QVERIFY(!panel->voicePath() && !panel->isRecording());
    QVERIFY(f.visible<QPushButton>(panel, "startRecording"));
    QVERIFY(!f.visible<QToolButton>(panel, "deleteVoiceNote"));
    QCOMPARE(f.row(), broken);
    QCOMPARE(f.row().voiceNotePath, before.voiceNotePath);
    QCOMPARE(QDir(f.dataFolder() + "/voice_notes").entryList(QDir::Files), QStringList());
    QCOMPARE(f.server.requestCount(), 0);
}

void TestVoiceNote::lateResultDropped_data() {
    QTest::addColumn<bool>("newRecording");
    QTest::newRow("note deleted meanwhile") << false;
    QTest::newRow("newer recording meanwhile") << true;
}

void TestVoiceNote::lateResultDropped() {
    QFETCH(bool, newRecording);
    VoiceFixture f;
    test::LogCapture log;
    // The first answer comes late; the second (for a newer recording) at once.
    f.server.enqueue([] {
        auto r = FakeHttpResponse::json(200, textReply("старый текст"));
        r.delayMs = 1500;
        return r;
    }());
    f.server.enqueue(FakeHttpResponse::json(200, textReply("новый текст")));
    auto *panel = f.open();
    f.record(panel);
    QVERIFY(panel->isTranscribing());
    // The first request has to reach the server before the note is deleted, so that the delayed
    // answer belongs to the old recording and the quick one to the newer.
    QVERIFY(test::waitUntil([&] { return f.server.requestCount() == 1; }));

    tz::startDetached(lcApp, panel->deleteVoiceNote(), QStringLiteral("test: "));
    test::settle();
    test::findButton(f.nav()->topContent(), QStringLiteral("Удалить"))->click();
    QVERIFY(test::waitUntil([&] { return !panel->voicePath(); }));
    std::optional<QString> newer;
    if (newRecording) {
        // Five minutes later on the clock gives the second recording a file name of its own, which
        // is how the two can be told apart.
        f.repo.setNow(QStringLiteral("2024-05-15T10:05:00.000"));
        f.record(panel);
        newer = f.row().voiceNotePath;
        QVERIFY(newer && newer != f.recorder->started.first());
        QVERIFY(test::waitUntil([&] { return f.row().voiceNoteTranscript.has_value(); }));
    }
    // The log line proves that the late answer has arrived and been turned away. Without this wait
    // the checks below could pass before it came.
    QVERIFY(test::waitUntil(
        [&] { return log.contains(QStringLiteral("Transcription dropped: the voice note changed meanwhile")); }));
    test::settle();
    QVERIFY(!panel->isTranscribing());
    const db::Session row = f.row();
    QCOMPARE(row.voiceNotePath, newer);
    QCOMPARE(row.voiceNoteTranscript, newRecording ? std::optional<QString>("новый текст") : std::nullopt);
    QCOMPARE(panel->transcript(), row.voiceNoteTranscript);
}

void TestVoiceNote::windowsFormTranscribed() {
    // A row written on Windows names the same recording with "\\"; the result is kept.
    VoiceFixture f;
    f.server.enqueue(FakeHttpResponse::json(200, textReply("текст")));
    QDir().mkpath(f.dataFolder() + "/voice_notes");
    QFile audio(f.dataFolder() + "/voice_notes/w.m4a");
    QVERIFY(audio.open(QIODevice::WriteOnly));
    audio.write("m4a");
    audio.close();
    // The doubled backslash is C++ spelling; SQLite has no backslash escapes, so the column holds
    // a single one.
    f.repo.sql(QStringLiteral("UPDATE sessions SET voice_note_path = 'voice_notes\\w.m4a' WHERE id = %1").arg(f.sessionId));
    auto *panel = f.open();
    f.visible<QToolButton>(panel, "transcribe")->click();
    QVERIFY(test::waitUntil([&] { return f.row().voiceNoteTranscript.has_value(); }));
    // Storing the transcript also rewrites the path with a forward slash.
    QCOMPARE(f.row().voiceNotePath, std::optional<QString>("voice_notes/w.m4a"));
    QVERIFY(test::waitUntil([&] { return !panel->isTranscribing(); }));
    QCOMPARE(panel->transcript(), std::optional<QString>("текст"));
}

void TestVoiceNote::pathOutsideVoiceNotesRefused_data() {
    QTest::addColumn<QString>("stored");
    // Begins with the right folder but climbs out of it, so a check of the beginning alone would
    // let it through.
    QTest::newRow("database beside") << "voice_notes/../practice.db";
    QTest::newRow("parent folder") << "../secret.m4a";
    QTest::newRow("media") << "media/p.jpg";
    QTest::newRow("absolute elsewhere") << "/etc/hostname";
    QTest::newRow("name that only begins alike") << "voice_notes2/a.m4a";
}

void TestVoiceNote::pathOutsideVoiceNotesRefused() {
    QFETCH(QString, stored);
    VoiceFixture f;
    QVERIFY(!resolveVoiceNotePathIn(f.dataFolder(), stored));
    // The counterpart to the refusal: a path inside the folder resolves, with its backslash turned
    // into a slash.
    QCOMPARE(resolveVoiceNotePathIn(f.dataFolder(), "voice_notes\\x.m4a"),
             std::optional<QString>(f.dataFolder() + "/voice_notes/x.m4a"));
    f.repo.sql(QStringLiteral("UPDATE sessions SET voice_note_path = '%1' WHERE id = %2").arg(stored).arg(f.sessionId));
    auto *panel = f.open();
    f.visible<QToolButton>(panel, "transcribe")->click();
    QVERIFY(test::waitUntil([&] { return f.lastBar().has_value(); }));
    QVERIFY(!panel->isTranscribing());
    QVERIFY(f.lastText().startsWith(QStringLiteral("Ошибка расшифровки: файл записи находится вне папки")));
    // Playback has to refuse the path as well, not only the transcription.
    panel->toggleVoicePlayback();
    QVERIFY(!panel->isPlaying());
    QVERIFY(f.player->played.isEmpty());
    QCOMPARE(f.server.requestCount(), 0);
}

void TestVoiceNote::qtRecorderFormat() {
    QMediaCaptureSession session;
    QMediaRecorder recorder;
    // The recorder is attached to a capture session before it is configured, as Qt expects of a
    // recorder in use.
    session.setRecorder(&recorder);
    configureVoiceRecorder(recorder, "/tmp/v/session_3_9.m4a", VoiceRecordingSettings());
    QCOMPARE(recorder.mediaFormat().fileFormat(), QMediaFormat::MPEG4);
    QCOMPARE(recorder.mediaFormat().audioCodec(), QMediaFormat::AudioCodec::AAC);
    QCOMPARE(recorder.audioBitRate(), 128000);
    QCOMPARE(recorder.audioSampleRate(), 44100);
    QCOMPARE(recorder.audioChannelCount(), 2);
    QCOMPARE(recorder.encodingMode(), QMediaRecorder::ConstantBitRateEncoding);
    QCOMPARE(recorder.outputLocation(), QUrl::fromLocalFile("/tmp/v/session_3_9.m4a"));

    // Without a microphone the real recorder fails with a text instead of waiting.
    if (!QMediaDevices::audioInputs().isEmpty())
        return;
    QtVoiceRecorder real;
    QString error;
    bool done = false;
    // The pointers are passed as parameters because a coroutine copies its parameters into its own
    // frame, while a lambda's captures stay in the lambda object.
    auto attempt = [](QtVoiceRecorder *r, QString *out, bool *d) -> QCoro::Task<void> {
        try {
            auto starting = r->start(QDir::tempPath() + "/tz_voice_probe.m4a", VoiceRecordingSettings());
            co_await starting;
        } catch (const std::exception &e) {
            *out = errorText(e);
        }
        *d = true;
    };
    // The returned task is dropped: a QCoro task starts at once and runs on by itself. The flag is
    // set after success and failure alike, so an unexpected success shows as an empty error and
    // not as a timeout.
    attempt(&real, &error, &done);
    QVERIFY(test::waitUntil([&] { return done; }));
    QCOMPARE(error, QStringLiteral("микрофон не найден"));
}

// The machine's player, made in its module, says why a file cannot be played; Qt's player crashes
// in its constructor when GStreamer lacks its base elements, so this also guards the set-up.
void TestVoiceNote::realPlayerReportsUnplayableFile() {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("session_1_1.m4a"));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    // Only the name says m4a; the content is one repeated letter that no decoder can open.
    out.write(QByteArray(4096, 'x'));
    out.close();

    // Declared before the player, which may still report while it is destroyed.
    QString error;
    bool finished = false;
    QtVoicePlayer player;
    connect(&player, &VoicePlayer::failed, this, [&](const QString &text) { error = text; });
    connect(&player, &VoicePlayer::finished, this, [&] { finished = true; });
    player.play(file);
    QVERIFY(test::waitUntil([&] { return !error.isEmpty(); }, 10000));
    // A file that cannot be played must not also be reported as played to its end.
    QVERIFY(!finished);
}

// A therapy recording is for the therapist alone: other accounts on the computer cannot list the
// folder or read the file.
void TestVoiceNote::recordingIsOwnerOnly() {
    // Set before the fixture, since the umask acts only when files and folders are created.
    test::useUsualUmask();
    // No key is needed, because the permissions are settled by the recording and not by the
    // transcription.
    VoiceFixture f(false);
    auto *panel = f.open();
    f.record(panel);
    QCOMPARE(f.recorder->started.size(), 1);
    const QString file = f.recorder->started.first();
    QVERIFY(QFileInfo(file).isFile());
    // 0700 lets only the owner list or enter the folder, and 0600 below lets only the owner read
    // or write the file.
    QCOMPARE(test::permissionBits(f.dataFolder() + QStringLiteral("/voice_notes")), QStringLiteral("0700"));
    QCOMPARE(test::permissionBits(file), QStringLiteral("0600"));
}

// The macro creates the application object that the widgets need. The moc file is included after
// it because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestVoiceNote)
#include "tst_voicenote.moc"
