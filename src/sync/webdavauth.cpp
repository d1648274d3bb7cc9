/*
 * Reads a server's login challenges and computes the Authorization header that answers them.
 * takeChallenge parses the header value, picks a scheme and stores its parameters; authorization
 * then builds each request's header from that state. For Digest it also advances a counter, so it
 * must be called once per request sent.
 */
#include "sync/webdavauth.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace tz::sync {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// An RFC 7230 token character.
bool isTokenChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           QByteArrayView("!#$%&'*+-.^_`|~/").contains(c);
}

// Puts a backslash before quotes and backslashes, the reverse of what parseChallenges undoes. Only
// the header uses this form; the hashes take the bare values.
QByteArray quoted(const QByteArray &value) {
    QByteArray out = "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

} // namespace

// A word followed by an equals sign is a parameter of the latest scheme; any other word starts a
// new scheme. So Digest realm="a, b", Basic realm="c" gives two challenges, as the comma inside
// quotes does not separate.
QList<AuthChallenge> parseChallenges(const QByteArray &value) {
    QList<AuthChallenge> out;
    const qsizetype n = value.size();
    qsizetype i = 0;
    const auto skipSpaces = [&] {
        while (i < n && isSpace(value.at(i)))
            ++i;
    };
    const auto token = [&] {
        const qsizetype start = i;
        while (i < n && isTokenChar(value.at(i)))
            ++i;
        return value.mid(start, i - start);
    };
    while (i < n) {
        skipSpaces();
        if (i < n && value.at(i) == ',') {
            ++i;
            continue;
        }
        const QByteArray word = token();
        if (word.isEmpty()) {
            ++i; // a character no challenge may hold
            continue;
        }
        skipSpaces();
        if (i < n && value.at(i) == '=' && !out.isEmpty()) {
            // name=value of the current challenge
            ++i;
            skipSpaces();
            QByteArray v;
            // A backslash is dropped and the character after it kept. An unclosed quote runs to
            // the end of the value.
            if (i < n && value.at(i) == '"') {
                for (++i; i < n && value.at(i) != '"'; ++i) {
                    if (value.at(i) == '\\' && i + 1 < n)
                        ++i;
                    v += value.at(i);
                }
                ++i;
            } else {
                while (i < n && value.at(i) != ',' && !isSpace(value.at(i)))
                    v += value.at(i++);
            }
            out.last().params.insert(word.toLower(), v);
            continue;
        }
        if (i < n && value.at(i) == '=') {
            // token68 padding before any scheme: nothing this client reads
            while (i < n && value.at(i) != ',')
                ++i;
            continue;
        }
        out.append({word.toLower(), {}});
    }
    return out;
}

HttpCredentials::HttpCredentials(QString user, QString password)
    : m_user(user.toUtf8()), m_password(password.toUtf8()) {}

// Takes the first Digest challenge it can answer, wherever it stands, and Basic only if there is
// none. When it returns false, the state from an earlier challenge is unchanged.
bool HttpCredentials::takeChallenge(const QByteArray &wwwAuthenticate) {
    const QList<AuthChallenge> challenges = parseChallenges(wwwAuthenticate);
    for (const AuthChallenge &c : challenges) {
        if (c.scheme != "digest")
            continue;
        const QByteArray algorithm = c.params.value("algorithm", "MD5").toUpper();
        if (algorithm != "MD5" && algorithm != "MD5-SESS" && algorithm != "SHA-256")
            continue;
        // A list such as "auth,auth-int" is accepted for its first entry.
        const QList<QByteArray> qops = c.params.value("qop").split(',');
        bool auth = false;
        for (const QByteArray &q : qops)
            auth = auth || q.trimmed().toLower() == "auth";
        if (c.params.contains("qop") && !auth)
            continue; // only auth-int offered
        const QByteArray nonce = c.params.value("nonce");
        // The count belongs to one nonce: a new nonce starts again at 1, a repeated one goes on
        // counting.
        if (nonce != m_nonce)
            m_nonceCount = 0;
        m_scheme = Scheme::Digest;
        // Keeps the server's own spelling, or empty if it named none, so that the answer repeats
        // just what was sent.
        m_algorithm = c.params.value("algorithm");
        m_sha256 = algorithm == "SHA-256";
        m_session = algorithm == "MD5-SESS";
        m_qopAuth = auth;
        m_realm = c.params.value("realm");
        m_nonce = nonce;
        m_opaque = c.params.value("opaque");
        m_stale = c.params.value("stale").toLower() == "true";
        return true;
    }
    for (const AuthChallenge &c : challenges)
        if (c.scheme == "basic") {
            m_scheme = Scheme::Basic;
            m_stale = false;
            return true;
        }
    return false;
}

// Returns lower-case hex text, because Digest feeds the hex form, not the raw bytes, into the next
// hash.
QByteArray HttpCredentials::hash(const QByteArray &data) const {
    return QCryptographicHash::hash(data, m_sha256 ? QCryptographicHash::Sha256 : QCryptographicHash::Md5).toHex();
}

QByteArray HttpCredentials::authorization(const QByteArray &method, const QByteArray &uri) {
    if (m_scheme == Scheme::Basic)
        return "Basic " + (m_user + ':' + m_password).toBase64();
    if (m_scheme != Scheme::Digest)
        return {};
    QByteArray cnonce = m_fixedCnonce;
    if (cnonce.isEmpty()) {
        // Four 32-bit numbers make 16 random bytes, written as 32 hex digits.
        quint32 random[4];
        QRandomGenerator::system()->fillRange(random);
        cnonce = QByteArray(reinterpret_cast<const char *>(random), sizeof random).toHex();
    }
    // Eight hex digits, counted up before use: the first request with a nonce sends 00000001, the
    // 26th 0000001a.
    const QByteArray nc = QByteArray::number(++m_nonceCount, 16).rightJustified(8, '0');
    QByteArray ha1 = hash(m_user + ':' + m_realm + ':' + m_password);
    if (m_session)
        ha1 = hash(ha1 + ':' + m_nonce + ':' + cnonce);
    // The server repeats this hash from the request it receives, so method and uri must be exactly
    // those of the request line.
    const QByteArray ha2 = hash(method + ':' + uri);
    const QByteArray response = m_qopAuth ? hash(ha1 + ':' + m_nonce + ':' + nc + ':' + cnonce + ":auth:" + ha2)
                                          : hash(ha1 + ':' + m_nonce + ':' + ha2);
    QByteArray header = "Digest username=" + quoted(m_user) + ", realm=" + quoted(m_realm) +
                        ", nonce=" + quoted(m_nonce) + ", uri=" + quoted(uri) + ", response=" + quoted(response);
    if (!m_algorithm.isEmpty())
        header += ", algorithm=" + m_algorithm;
    if (!m_opaque.isEmpty())
        header += ", opaque=" + quoted(m_opaque);
    // Sent only with qop, whose response hash includes both values; the server needs them to
    // repeat it.
    if (m_qopAuth)
        header += ", qop=auth, nc=" + nc + ", cnonce=" + quoted(cnonce);
    return header;
}

} // namespace tz::sync
