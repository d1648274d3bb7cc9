/*
 * Asks a method channel for a sound and turns its answer into a map of strings. The channel and
 * the current URI are taken by value, so both stay alive in the coroutine while the user is
 * choosing.
 */
#include "schedule/ringtone.h"

#include "core/logging.h"

namespace tz::schedule {

PlatformChannelError::PlatformChannelError(const QString &code, const QString &message)
    : Error(QStringLiteral("PlatformException(") + code + QStringLiteral(", ") + message + QLatin1Char(')')) {}

MissingChannelHandler::MissingChannelHandler(const QString &method, const QString &channel)
    : Error(QStringLiteral("MissingPluginException(No implementation found for method ") + method +
            QStringLiteral(" on channel ") + channel + QLatin1Char(')')) {}

QCoro::Task<std::optional<QMap<QString, QString>>> pickSessionEndSound(std::shared_ptr<MethodChannel> channel,
                                                                       std::optional<QString> currentUri) {
    // Thrown inside the coroutine, so the caller meets it when awaiting the task.
    if (!channel)
        throw MissingChannelHandler(kPickRingtoneMethod, kRingtoneChannelName);
    QVariantMap arguments;
    // The key is present even without a current sound, then holding a null value.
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
