/*
 * Checks how a session-end sound is picked, from two sides. A fake channel first drives
 * pickSessionEndSound through a sound, no answer, a platform error and another error, and records
 * what it was asked. The desktop channel then runs with its real file dialog inside a shown
 * window, where the pick is started as a coroutine that nobody awaits and the test polls a flag
 * for its end.
 */
#include "schedule/ui/ringtonedialog.h"
#include "taskwait.h"
#include "testsupport.h"
#include "ui/uitest.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace tz::schedule;
using tz::test::runTask;

namespace {

class FakeChannel : public MethodChannel {
public:
    enum class Answer { Pick, None, PlatformError, OtherError };
    Answer answer = Answer::Pick;
    QString method;
    QVariantMap arguments;

    QString name() const override { return kRingtoneChannelName; }
    QCoro::Task<std::optional<QVariantMap>> invokeMethod(QString m, QVariantMap args) override {
        // The call is recorded before the answer is chosen, so method and arguments can be read
        // after a failing call as well.
        method = m;
        arguments = args;
        // invokeMethod is a coroutine, so this exception is kept in its task and comes out where
        // the caller awaits it.
        if (answer == Answer::PlatformError)
            throw PlatformChannelError(QStringLiteral("NO_ACTIVITY"), QStringLiteral("нет окна"));
        if (answer == Answer::OtherError)
            throw MissingChannelHandler(m, kRingtoneChannelName);
        if (answer == Answer::None)
            co_return std::nullopt;
        co_return QVariantMap{{QStringLiteral("uri"), QStringLiteral("content://bell")},
                              {QStringLiteral("name"), QStringLiteral("Колокол")}};
    }
};

// The result goes through raw pointers after the dialog closes, so the variables behind out and
// done must outlive the pick. done is set last: once it is true, *out already holds the answer.
QCoro::Task<void> pickInto(std::shared_ptr<MethodChannel> channel, std::optional<QMap<QString, QString>> *out,
                           bool *done, std::optional<QString> current) {
    *out = co_await pickSessionEndSound(channel, current);
    *done = true;
}

} // namespace

class RingtoneTest : public QObject {
    Q_OBJECT

private slots:
    void channelAnswers() {
        auto channel = std::make_shared<FakeChannel>();
        const auto picked = runTask(pickSessionEndSound(channel, QStringLiteral("content://old")));
        QCOMPARE(channel->method, QStringLiteral("pickRingtone"));
        QCOMPARE(channel->arguments.value(QStringLiteral("currentUri")).toString(), QStringLiteral("content://old"));
        QVERIFY(picked);
        QCOMPARE(picked->value(QStringLiteral("name")), QStringLiteral("Колокол"));

        // Without a current sound the key is still sent, with a null value, rather than left out
        // of the map.
        runTask(pickSessionEndSound(channel, std::nullopt));
        QVERIFY(channel->arguments.contains(QStringLiteral("currentUri")));
        QVERIFY(channel->arguments.value(QStringLiteral("currentUri")).isNull());

        channel->answer = FakeChannel::Answer::None;
        QCOMPARE(runTask(pickSessionEndSound(channel, std::nullopt)), std::nullopt);

        // The capture has to exist before the failing call, whose log line is checked below.
        tz::test::LogCapture log;
        channel->answer = FakeChannel::Answer::PlatformError;
        QCOMPARE(runTask(pickSessionEndSound(channel, std::nullopt)), std::nullopt);
        QVERIFY(log.contains(QStringLiteral("Error picking ringtone: PlatformException(NO_ACTIVITY, нет окна)")));

        // A platform error ends as an empty result and a log line; this one passes through
        // pickSessionEndSound to the caller.
        channel->answer = FakeChannel::Answer::OtherError;
        QVERIFY(tz::test::thrownText([&] {
                    runTask(pickSessionEndSound(channel, std::nullopt));
                }).startsWith(QLatin1String("MissingPluginException")));
    }

    void desktopDialogPicksWithoutBlocking() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("звонок.mp3"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();

        // Declared before the channel, because the channel's lambda keeps a reference to r.
        tz::test::ShownRoot r;
        auto channel = std::make_shared<DesktopRingtoneChannel>([&r] { return &r.root; });

        std::optional<QMap<QString, QString>> picked;
        bool done = false;
        pickInto(channel, &picked, &done, QUrl::fromLocalFile(file).toString());
        // The call has returned to the event loop with the picker open inside the window.
        QVERIFY(!done);
        QVERIFY(channel->openDialog());
        QCOMPARE(r.nav()->depth(), 2);
        QVERIFY(r.nav()->topContent()->isAncestorOf(channel->openDialog()));
        QCOMPARE(channel->openDialog()->directory().absolutePath(), QDir(dir.path()).absolutePath());
        channel->openDialog()->selectFile(file);
        // accept() is protected in QFileDialog but public in QDialog; the call is virtual, so the
        // file dialog's own version still runs.
        static_cast<QDialog *>(channel->openDialog())->accept();
        QVERIFY(tz::test::waitUntil([&] { return done; }));
        QVERIFY(picked);
        QCOMPARE(picked->value(QStringLiteral("uri")), QUrl::fromLocalFile(file).toString());
        QCOMPARE(picked->value(QStringLiteral("name")), QStringLiteral("звонок"));

        done = false;
        // picked still holds the first choice here, so the empty value below proves that the
        // cancelled pick overwrote it.
        pickInto(channel, &picked, &done, std::nullopt);
        QVERIFY(channel->openDialog());
        channel->openDialog()->reject();
        QVERIFY(tz::test::waitUntil([&] { return done; }));
        QCOMPARE(picked, std::nullopt);

        QVERIFY(!tz::test::thrownText([&] { runTask(channel->invokeMethod(QStringLiteral("other"), {})); }).isEmpty());
    }
};

QTEST_MAIN(RingtoneTest)
#include "tst_ringtone.moc"
