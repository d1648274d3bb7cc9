#pragma once

#include <QString>
#include <exception>
#include <string>

namespace tz {

// Every failure the system raises itself carries a display text; message bars show text().
class Error : public std::exception {
public:
    explicit Error(QString text) : m_text(std::move(text)), m_utf8(m_text.toStdString()) {}
    const char *what() const noexcept override { return m_utf8.c_str(); }
    const QString &text() const { return m_text; }

private:
    QString m_text;
    std::string m_utf8;
};

// A failure with a message of the program's own: text is "Exception: " + message.
class AppException : public Error {
public:
    explicit AppException(const QString &message)
        : Error(QStringLiteral("Exception: ") + message), m_message(message) {}
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

// A change set refused by the integrity check before any SQL ran.
class InvalidDataException : public Error {
public:
    explicit InvalidDataException(const QString &message)
        : Error(QStringLiteral("InvalidDataException: ") + message), m_message(message) {}
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

// An error reported by SQLite, with its extended result code.
class SqliteException : public Error {
public:
    SqliteException(int extendedCode, const QString &message, const QString &sql = {});
    int extendedCode() const { return m_code; }
    int primaryCode() const { return m_code & 0xff; }
    const QString &message() const { return m_message; }
    const QString &sql() const { return m_sql; }

private:
    int m_code;
    QString m_message;
    QString m_sql;
};

// A write that found no live row to change: the row was deleted (or never was) meanwhile. Its
// text is the whole message a screen shows.
class NotFoundError : public Error {
public:
    using Error::Error;
};

inline const QString kSessionNotFoundText = QStringLiteral("Сеанс не найден");
inline const QString kClientNotFoundText = QStringLiteral("Клиент не найден");

// A refusal of the platform (notifications, devices), with its code, e.g. "exact_alarms_not_permitted".
class PlatformException : public Error {
public:
    PlatformException(QString code, const QString &message)
        : Error(QStringLiteral("PlatformException(%1): %2").arg(code, message)), m_code(std::move(code)) {}
    const QString &code() const { return m_code; }

private:
    QString m_code;
};

// The text of any exception, as a message bar would show it after its prefix.
QString errorText(const std::exception &e);
QString errorText(std::exception_ptr e);

} // namespace tz
