#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <utility>

namespace tz::sync {

// One challenge of a WWW-Authenticate answer: the scheme in lower case and its parameters (names
// in lower case, values unquoted).
struct AuthChallenge {
    QByteArray scheme;
    QHash<QByteArray, QByteArray> params;
};
// Every challenge of a WWW-Authenticate value (several may share one header, separated by commas).
QList<AuthChallenge> parseChallenges(const QByteArray &value);

// The login and password as HTTP Basic or Digest credentials, both with the UTF-8 bytes of the
// texts (what htpasswd and htdigest store, and what every common server compares). Learns the
// scheme from the server's first challenge and then answers every request at once, so that no
// later request is refused before it logs in.
class HttpCredentials {
public:
    HttpCredentials(QString user, QString password);

    // Takes a 401's challenges: Digest (MD5, MD5-sess or SHA-256, qop "auth" or none) before
    // Basic. False when none of them is one this client speaks.
    bool takeChallenge(const QByteArray &wwwAuthenticate);
    bool known() const { return m_scheme != Scheme::None; }
    bool isBasic() const { return m_scheme == Scheme::Basic; }
    // The last challenge said that only the nonce had expired: the same password, with the new
    // nonce, may be tried again.
    bool nonceWasStale() const { return m_stale; }
    // The Authorization header of one request (`uri` as in its request line); empty before a
    // challenge was taken.
    QByteArray authorization(const QByteArray &method, const QByteArray &uri);

    // Tests fix the client nonce that Digest would draw at random.
    void setClientNonce(QByteArray cnonce) { m_fixedCnonce = std::move(cnonce); }

private:
    enum class Scheme { None, Basic, Digest };
    QByteArray hash(const QByteArray &data) const;

    QByteArray m_user;
    QByteArray m_password;
    Scheme m_scheme = Scheme::None;
    bool m_stale = false;
    bool m_sha256 = false;
    bool m_session = false; // MD5-sess
    bool m_qopAuth = false;
    QByteArray m_realm;
    QByteArray m_nonce;
    QByteArray m_opaque;
    QByteArray m_algorithm;
    quint32 m_nonceCount = 0;
    QByteArray m_fixedCnonce;
};

} // namespace tz::sync
