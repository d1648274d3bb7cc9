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

// Lets the user pick the end-of-session sound through channel (the desktop's: the file dialog of
// ringtonedialog.h): {"uri": ..., "name": ...}, or none when nothing was picked. A platform error
// is logged ("Error picking ringtone: ...") and gives none; other failures reach the caller, and
// without a channel the method is unhandled (MissingChannelHandler).
QCoro::Task<std::optional<QMap<QString, QString>>> pickSessionEndSound(std::shared_ptr<MethodChannel> channel,
                                                                       std::optional<QString> currentUri);

} // namespace tz::schedule
