/*
 * Talks to the desktop's Secret Service over the session D-Bus, without blocking the calling
 * thread while a reply is awaited. One part finds out whether a password store is running or can
 * be started, another picks a collection to write to when there is no usable default, and
 * storeItem writes one item into a given collection. Requests go through call, which turns an
 * error reply into an Error exception, so the helpers above it handle good replies only.
 */
#include "security/secretservice.h"

#include "core/errors.h"

#include <QCoroDBusPendingCall>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMap>
#include <mutex>

namespace tz::security::secretservice {

namespace detail {

// The Secret Service's secret: (session, parameters, value, content type).
struct Secret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

// The streaming order makes the D-Bus signature (oayays) that the service expects; the fields here
// and in operator>> must keep the same order.
QDBusArgument &operator<<(QDBusArgument &a, const Secret &s) {
    a.beginStructure();
    a << s.session << s.parameters << s.value << s.contentType;
    a.endStructure();
    return a;
}

const QDBusArgument &operator>>(const QDBusArgument &a, Secret &s) {
    a.beginStructure();
    a >> s.session >> s.parameters >> s.value >> s.contentType;
    a.endStructure();
    return a;
}

} // namespace detail

} // namespace tz::security::secretservice

// The macro specialises a Qt template and has to stand at global scope, which is why the namespace
// is closed and reopened around it. It must also precede the QVariant::fromValue of a Secret in
// storeItem.
Q_DECLARE_METATYPE(tz::security::secretservice::detail::Secret)

namespace tz::security::secretservice {

namespace {

using Attributes = QMap<QString, QString>;

const QString kBusName = QStringLiteral("org.freedesktop.secrets");
const QString kRoot = QStringLiteral("/org/freedesktop/secrets");
const QString kServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString kCollectionInterface = QStringLiteral("org.freedesktop.Secret.Collection");
const QString kSessionCollection = QStringLiteral("/org/freedesktop/secrets/collection/session");
// The Secret Service gives the path "/" where there is no object: an alias that points to nothing,
// or a call that needs no prompt.
const QString kNoObject = QStringLiteral("/");
// A store that does not answer within this is taken as failed; a write never waits on a prompt.
constexpr int kCallTimeoutMs = 10000;

// QtDBus can marshal a custom type only once it is registered, so storeItem calls this before it
// builds its messages.
void registerTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        qDBusRegisterMetaType<detail::Secret>();
        qDBusRegisterMetaType<Attributes>();
    });
}

// The timeout also arrives as an error reply, so a silent service ends in the same Error as a
// refusal. The message is taken by value to stay alive across the wait.
QCoro::Task<QDBusMessage> call(QDBusMessage message) {
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(message, kCallTimeoutMs);
    const QDBusMessage reply = co_await pending;
    if (reply.type() == QDBusMessage::ErrorMessage)
        throw Error(reply.errorMessage());
    co_return reply;
}

QDBusMessage method(const QString &path, const QString &interface, const QString &name) {
    return QDBusMessage::createMethodCall(kBusName, path, interface, name);
}

QCoro::Task<QVariant> property(QString path, QString interface, QString name) {
    QDBusMessage get = method(path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << interface << name;
    auto asking = call(get);
    const QDBusMessage reply = co_await asking;
    // Properties.Get wraps its result in a D-Bus variant, which is unwrapped here. value(0) gives
    // an invalid QVariant for a reply without arguments instead of reading out of range.
    co_return reply.arguments().value(0).value<QDBusVariant>().variant();
}

QCoro::Task<QStringList> collections() {
    auto reading = property(kRoot, kServiceInterface, QStringLiteral("Collections"));
    const QVariant value = co_await reading;
    QStringList out;
    // An array of object paths may still be an undecoded QDBusArgument inside the variant;
    // qdbus_cast decodes it.
    for (const QDBusObjectPath &p : qdbus_cast<QList<QDBusObjectPath>>(value))
        out << p.path();
    co_return out;
}

QCoro::Task<QString> readAlias(QString alias) {
    QDBusMessage read = method(kRoot, kServiceInterface, QStringLiteral("ReadAlias"));
    read << alias;
    auto asking = call(read);
    const QDBusMessage reply = co_await asking;
    co_return reply.arguments().value(0).value<QDBusObjectPath>().path();
}

QCoro::Task<bool> isUnlocked(QString collection) {
    auto reading = property(collection, kCollectionInterface, QStringLiteral("Locked"));
    const QVariant locked = co_await reading;
    co_return !locked.toBool();
}

// A store need not be running to be usable, since D-Bus can start it on the first call. So a name
// without an owner is looked up among the activatable names as well.
QCoro::Task<bool> nameOnBus(QString name) {
    const QString bus = QStringLiteral("org.freedesktop.DBus");
    QDBusMessage owner =
        QDBusMessage::createMethodCall(bus, QStringLiteral("/org/freedesktop/DBus"), bus, QStringLiteral("NameHasOwner"));
    owner << name;
    auto asking = call(owner);
    const QDBusMessage running = co_await asking;
    if (running.arguments().value(0).toBool())
        co_return true;
    QDBusMessage startable = QDBusMessage::createMethodCall(bus, QStringLiteral("/org/freedesktop/DBus"), bus,
                                                            QStringLiteral("ListActivatableNames"));
    auto listing = call(startable);
    const QDBusMessage names = co_await listing;
    co_return names.arguments().value(0).toStringList().contains(name);
}

} // namespace

bool sessionBusConnected() { return QDBusConnection::sessionBus().isConnected(); }

QCoro::Task<bool> passwordStoreAvailable() {
    if (!sessionBusConnected())
        co_return false;
    for (const QString &name : {kBusName, QStringLiteral("org.kde.kwalletd6"), QStringLiteral("org.kde.kwalletd5"),
                                QStringLiteral("org.kde.kwalletd")}) {
        // The try stands inside the loop so that a failed question about one name still lets the
        // next be asked.
        try {
            auto asking = nameOnBus(name);
            if (co_await asking)
                co_return true;
        } catch (const std::exception &) {
            // A bus that cannot say counts as one without the store.
        }
    }
    co_return false;
}

// An empty result means there is nothing to fall back on: either the default collection exists or
// no collection is unlocked. Errors from the service are not caught here and reach the caller.
QCoro::Task<QString> fallbackCollection() {
    auto listing = collections();
    const QStringList all = co_await listing;
    auto reading = readAlias(QStringLiteral("default"));
    const QString standard = co_await reading;
    // A default collection that exists takes the write itself; its failure is another one.
    if (standard != kNoObject && all.contains(standard))
        co_return QString();
    // The session collection goes last because it does not outlive the login session. With
    // session, A (locked) and B (unlocked) listed, the order is A, B, session and the answer is B.
    QStringList order;
    for (const QString &c : all) {
        if (c != kSessionCollection)
            order << c;
    }
    if (all.contains(kSessionCollection))
        order << kSessionCollection;
    for (const QString &c : order) {
        auto checking = isUnlocked(c);
        if (co_await checking)
            co_return c;
    }
    co_return QString();
}

bool isLasting(const QString &collection) { return collection != kSessionCollection; }

QCoro::Task<void> storeItem(QString collection, QString service, QString key, QString value) {
    registerTypes();
    QDBusMessage open = method(kRoot, kServiceInterface, QStringLiteral("OpenSession"));
    // The plain algorithm has no key exchange, so the Secret built below carries no parameters.
    open << QStringLiteral("plain") << QVariant::fromValue(QDBusVariant(QString()));
    auto opening = call(open);
    const QDBusMessage opened = co_await opening;
    // OpenSession answers with the algorithm's output first and the session path second, hence
    // index 1. Had the call failed, the exception would have left before there was a session to
    // close.
    const QDBusObjectPath session = opened.arguments().value(1).value<QDBusObjectPath>();

    // The session has to be closed after success and failure alike, and co_await is not allowed
    // inside a catch handler. So the exception is kept here, the session closed, and the exception
    // rethrown at the end.
    std::exception_ptr failure;
    try {
        // The attributes and label QtKeychain's Secret Service backend writes and looks up.
        const Attributes attributes{{QStringLiteral("user"), key},
                                    {QStringLiteral("server"), service},
                                    {QStringLiteral("type"), QStringLiteral("plaintext")},
                                    {QStringLiteral("xdg:schema"), QStringLiteral("org.qt.keychain")}};
        // The attributes are wrapped as their own registered map type so that they travel as a
        // string-to-string map, not as a map of variants.
        const QVariantMap properties{
            {QStringLiteral("org.freedesktop.Secret.Item.Label"), service},
            {QStringLiteral("org.freedesktop.Secret.Item.Attributes"), QVariant::fromValue(attributes)}};
        QDBusMessage create = method(collection, kCollectionInterface, QStringLiteral("CreateItem"));
        // The final true asks the service to replace an item with the same attributes: storing a
        // key twice for one service leaves one item with the later value.
        create << properties
               << QVariant::fromValue(detail::Secret{session, {}, value.toUtf8(), QStringLiteral("text/plain")})
               << true;
        auto creating = call(create);
        // CreateItem answers with the item path and a prompt path; the prompt is "/" when the item
        // was created at once.
        const QDBusMessage created = co_await creating;
        // A prompt means a locked collection: nothing was written.
        if (created.arguments().value(1).value<QDBusObjectPath>().path() != kNoObject)
            throw Error(QStringLiteral("связка ключей заблокирована"));
    } catch (...) {
        failure = std::current_exception();
    }
    // Closing has a catch of its own, so an error here can neither hide the one kept in failure
    // nor turn a completed write into a failed one.
    try {
        auto closing = call(method(session.path(), QStringLiteral("org.freedesktop.Secret.Session"), QStringLiteral("Close")));
        co_await closing;
    } catch (const std::exception &) {
        // The service ends the session with the connection anyway.
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace tz::security::secretservice
