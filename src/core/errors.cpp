/*
 * Builds the display text of SQLite errors and turns exceptions, held by reference or by pointer,
 * into text.
 */
#include "core/errors.h"

namespace tz {

SqliteException::SqliteException(int extendedCode, const QString &message, const QString &sql)
    : Error(QStringLiteral("SqliteException(%1): %2").arg(extendedCode).arg(message)),
      m_code(extendedCode), m_message(message), m_sql(sql) {}

QString errorText(const std::exception &e) {
    if (auto *err = dynamic_cast<const Error *>(&e))
        return err->text();
    return QString::fromUtf8(e.what());
}

QString errorText(std::exception_ptr e) {
    if (!e)
        return {};
    // An exception_ptr gives no direct access to its object, so it is rethrown and the other
    // overload picks the text.
    try {
        std::rethrow_exception(e);
    } catch (const std::exception &ex) {
        return errorText(ex);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace tz
