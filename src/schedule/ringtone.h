#pragma once

#include "core/errors.h"

#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QVariantMap>
#include <memory>
#include <optional>

namespace tz::schedule {

// Our own stand-in for a platform method channel: named methods with an argument map and a map
// (or none) as the answer.
class MethodChannel {
public:
    virtual ~MethodChannel() = default;
    virtual QString name() const = 0;
    // Throws PlatformChannelError for an error the platform side reports and
    // MissingChannelHandler for a method without a handler.
    virtual QCoro::Task<std::optional<QVariantMap>> invokeMethod(QString method, QVariantMap arguments) = 0;
};

// Its text: "PlatformException(<code>, <message>)".
class PlatformChannelError : public Error {
public:
    PlatformChannelError(const QString &code, const QString &message);
};

class MissingChannelHandler : public Error {
public:
    MissingChannelHandler(const QString &method, const QString &channel);
};

inline const QString kRingtoneChannelName = QStringLiteral("tiderest/ringtone");
inline const QString kPickRingtoneMethod = QStringLiteral("pickRingtone");

// The channel the sound picker uses: the desktop file dialog (ringtonedialog.h) once the schedule
// part is installed (installScheduleParts); before that every method is unhandled.
std::shared_ptr<MethodChannel> ringtoneChannel();
void setRingtoneChannel(std::shared_ptr<MethodChannel> channel);

// Lets the user pick the end-of-session sound: {"uri": ..., "name": ...}, or none when nothing
// was picked. A platform error is logged ("Error picking ringtone: ...") and gives none; other
// failures reach the caller.
QCoro::Task<std::optional<QMap<QString, QString>>> pickSessionEndSound(std::optional<QString> currentUri);

} // namespace tz::schedule
