#include "schedule/ringtone.h"

#include "core/logging.h"

#include <QMutex>

namespace tz::schedule {

PlatformChannelError::PlatformChannelError(const QString &code, const QString &message)
    : Error(QStringLiteral("PlatformException(") + code + QStringLiteral(", ") + message + QLatin1Char(')')) {}

MissingChannelHandler::MissingChannelHandler(const QString &method, const QString &channel)
    : Error(QStringLiteral("MissingPluginException(No implementation found for method ") + method +
            QStringLiteral(" on channel ") + channel + QLatin1Char(')')) {}

namespace {
QMutex g_channelMutex;
std::shared_ptr<MethodChannel> g_channel;

// Until the window installs its picker, the platform side has no handler.
class UnhandledChannel : public MethodChannel {
public:
    QString name() const override { return kRingtoneChannelName; }
    QCoro::Task<std::optional<QVariantMap>> invokeMethod(QString method, QVariantMap) override {
        throw MissingChannelHandler(method, kRingtoneChannelName);
        co_return std::nullopt;
    }
};
} // namespace

std::shared_ptr<MethodChannel> ringtoneChannel() {
    QMutexLocker lock(&g_channelMutex);
    if (!g_channel)
        g_channel = std::make_shared<UnhandledChannel>();
    return g_channel;
}

void setRingtoneChannel(std::shared_ptr<MethodChannel> channel) {
    QMutexLocker lock(&g_channelMutex);
    g_channel = std::move(channel);
}

QCoro::Task<std::optional<QMap<QString, QString>>> pickSessionEndSound(std::optional<QString> currentUri) {
    const std::shared_ptr<MethodChannel> channel = ringtoneChannel();
    QVariantMap arguments;
    arguments.insert(QStringLiteral("currentUri"), currentUri ? QVariant(*currentUri) : QVariant());
    const QString method = kPickRingtoneMethod;
    std::optional<QVariantMap> answer;
    try {
        auto picking = channel->invokeMethod(method, arguments);
        answer = co_await picking;
    } catch (const PlatformChannelError &e) {
        logLine(lcSchedule, QStringLiteral("Error picking ringtone: ") + e.text());
        co_return std::nullopt;
    }
    if (!answer)
        co_return std::nullopt;
    QMap<QString, QString> out;
    for (auto it = answer->cbegin(); it != answer->cend(); ++it)
        out.insert(it.key(), it.value().toString());
    co_return out;
}

} // namespace tz::schedule
