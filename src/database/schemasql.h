#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace tz::db {

// The schema statements SQLite keeps in sqlite_master, reduced to what they mean, so that a file
// written by another tool (other quoting, spacing, letter case, comments) compares equal to the
// program's own statements and any other difference (a default, a conflict clause, a key order,
// WITHOUT ROWID) does not.

// The tokens of SQL text: keywords and identifiers in upper case without their quotes, string
// and blob literals as written, numbers as written; comments and blanks dropped.
QStringList sqlTokens(const QString &sql);

// A CREATE TABLE statement taken apart.
struct TableStatement {
    QString name;                   // upper case
    QList<QStringList> columns;     // each column definition's tokens; a bare NULL constraint dropped
    QList<QStringList> constraints; // table constraints (PRIMARY KEY, UNIQUE, CHECK, FOREIGN KEY)
    QStringList options;            // what follows the closing parenthesis (WITHOUT ROWID, STRICT)
};
// None when the text is no CREATE TABLE statement with a column list.
std::optional<TableStatement> parseTableStatement(const QString &sql);
// One column definition or table constraint as parseTableStatement gives it.
QStringList definitionTokens(const QString &definition);

// A CREATE INDEX statement without IF NOT EXISTS and a closing semicolon, as tokens joined by
// one blank.
QString normalisedIndexStatement(const QString &sql);

} // namespace tz::db
