/*
 * Breaks SQL text into normalised tokens and builds comparable forms of CREATE TABLE and CREATE
 * INDEX statements from them. sqlTokens does the reading; the other public functions work on its
 * list and never look at the raw text again. Keywords and names are therefore already in upper
 * case when they are compared, while string literals keep their quotes and cannot pass for either.
 * Text that does not fit a table statement gives none instead of an error.
 */
#include "database/schemasql.h"

namespace tz::db {

namespace {

bool isWordChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$'); }

// The text between `open` and its closing quote at `at`, a doubled quote standing for one; `at`
// ends behind the closing quote (or at the end of an unclosed one).
QString quoted(const QString &sql, qsizetype &at, QChar close) {
    QString out;
    // Steps over the opening quote, so the caller must pass the position of that quote.
    ++at;
    while (at < sql.size()) {
        const QChar c = sql.at(at++);
        if (c == close) {
            // Brackets have no doubled form, so the first ] ends the name.
            if (close != QLatin1Char(']') && at < sql.size() && sql.at(at) == close) {
                out += c;
                ++at;
                continue;
            }
            break;
        }
        out += c;
    }
    return out;
}

// Drops a bare NULL constraint (the column may hold NULL: the same as saying nothing).
QStringList withoutBareNull(QStringList tokens) {
    // Starting at 1 keeps the look at the token before in range, and i stays put after a removal
    // because the next token has moved into its place. NAME TEXT NULL becomes NAME TEXT, while NOT
    // NULL and DEFAULT NULL stay whole.
    for (qsizetype i = 1; i < tokens.size();) {
        const QString &before = tokens.at(i - 1);
        if (tokens.at(i) == QLatin1String("NULL") && before != QLatin1String("NOT") &&
            before != QLatin1String("DEFAULT") && before != QLatin1String("IS") && before != QLatin1String("("))
            tokens.removeAt(i);
        else
            ++i;
    }
    return tokens;
}

bool startsConstraint(const QStringList &tokens) {
    static const QStringList starts{QStringLiteral("CONSTRAINT"), QStringLiteral("PRIMARY"), QStringLiteral("UNIQUE"),
                                    QStringLiteral("CHECK"), QStringLiteral("FOREIGN")};
    return !tokens.isEmpty() && starts.contains(tokens.first());
}

// CREATE [TEMP] TABLE|INDEX [IF NOT EXISTS]: the position of the name, or -1.
qsizetype nameAfterCreate(const QStringList &t, const QString &what) {
    // QStringList::value gives an empty string past the end, so a short list fails the comparisons
    // without a range check. CREATE UNIQUE INDEX IF NOT EXISTS X gives 6, the position of X.
    qsizetype i = 0;
    if (t.value(i++) != QLatin1String("CREATE"))
        return -1;
    while (i < t.size() && (t.at(i) == QLatin1String("TEMP") || t.at(i) == QLatin1String("TEMPORARY") ||
                            t.at(i) == QLatin1String("UNIQUE")))
        ++i;
    if (t.value(i++) != what)
        return -1;
    if (t.value(i) == QLatin1String("IF") && t.value(i + 1) == QLatin1String("NOT") &&
        t.value(i + 2) == QLatin1String("EXISTS"))
        i += 3;
    return i < t.size() ? i : -1;
}

} // namespace

QStringList sqlTokens(const QString &sql) {
    QStringList out;
    qsizetype at = 0;
    const qsizetype n = sql.size();
    while (at < n) {
        const QChar c = sql.at(at);
        if (c.isSpace()) {
            ++at;
        } else if (c == QLatin1Char('-') && at + 1 < n && sql.at(at + 1) == QLatin1Char('-')) {
            // Stops at the line break, which the next round skips as a blank.
            while (at < n && sql.at(at) != QLatin1Char('\n'))
                ++at;
        } else if (c == QLatin1Char('/') && at + 1 < n && sql.at(at + 1) == QLatin1Char('*')) {
            const qsizetype end = sql.indexOf(QStringLiteral("*/"), at + 2);
            // An unclosed comment swallows the rest of the text.
            at = end < 0 ? n : end + 2;
        } else if (c == QLatin1Char('\'')) {
            const qsizetype start = at;
            // Called only to move at behind the literal; the token is cut from the source, so its
            // quotes, doubled quotes and letter case survive.
            quoted(sql, at, c);
            out << sql.mid(start, at - start);
        } else if ((c == QLatin1Char('x') || c == QLatin1Char('X')) && at + 1 < n &&
                   sql.at(at + 1) == QLatin1Char('\'')) {
            // This branch has to come before the one for words, which would take the X as a name.
            // Both x'0aff' and X'0AFF' give X'0AFF'.
            const qsizetype start = ++at;
            quoted(sql, at, QLatin1Char('\''));
            out << QLatin1Char('X') + sql.mid(start, at - start).toUpper();
        } else if (c == QLatin1Char('"') || c == QLatin1Char('`')) {
            out << quoted(sql, at, c).toUpper();
        } else if (c == QLatin1Char('[')) {
            out << quoted(sql, at, QLatin1Char(']')).toUpper();
        } else if (isWordChar(c)) {
            const qsizetype start = at;
            // Only a token that starts with a digit may hold a dot or a sign: 1.5e-3 is one token,
            // 1.5E-3, while a.b gives three.
            while (at < n && (isWordChar(sql.at(at)) ||
                              // 1.5e-3: the sign of an exponent belongs to the number
                              (sql.at(start).isDigit() &&
                               (sql.at(at) == QLatin1Char('.') ||
                                ((sql.at(at) == QLatin1Char('+') || sql.at(at) == QLatin1Char('-')) &&
                                 (sql.at(at - 1) == QLatin1Char('e') || sql.at(at - 1) == QLatin1Char('E')))))))
                ++at;
            out << sql.mid(start, at - start).toUpper();
        } else {
            static const QStringList pairs{QStringLiteral("||"), QStringLiteral("<="), QStringLiteral(">="),
                                           QStringLiteral("!="), QStringLiteral("<>"), QStringLiteral("=="),
                                           QStringLiteral("<<"), QStringLiteral(">>")};
            // Two-character operators are tried first, so <= does not fall apart into < and =. At
            // the end of the text mid returns one character, which matches no pair.
            const QString two = sql.mid(at, 2);
            if (pairs.contains(two)) {
                out << two;
                at += 2;
            } else {
                out << QString(c);
                ++at;
            }
        }
    }
    return out;
}

// Goes through the same two steps as the parts of a parsed table, so the results can be compared
// directly.
QStringList definitionTokens(const QString &definition) { return withoutBareNull(sqlTokens(definition)); }

std::optional<TableStatement> parseTableStatement(const QString &sql) {
    const QStringList t = sqlTokens(sql);
    qsizetype i = nameAfterCreate(t, QStringLiteral("TABLE"));
    if (i < 0)
        return std::nullopt;
    TableStatement out;
    out.name = t.at(i++);
    // A schema prefix is dropped: MAIN.T is kept as T.
    if (t.value(i) == QLatin1String(".")) {
        out.name = t.value(i + 1);
        i += 2;
    }
    // CREATE TABLE ... AS SELECT has no list here and gives none.
    if (t.value(i++) != QLatin1String("("))
        return std::nullopt;
    int depth = 1;
    QStringList part;
    // Files the collected tokens as a constraint or a column by their first word, then empties
    // part for the next definition.
    const auto finish = [&] {
        const QStringList tokens = withoutBareNull(part);
        (startsConstraint(tokens) ? out.constraints : out.columns).append(tokens);
        part.clear();
    };
    for (; i < t.size() && depth > 0; ++i) {
        // Only commas at depth 1 separate definitions. (A DECIMAL(10,2), PRIMARY KEY(A)) gives one
        // column, with the comma of 10,2 inside it, and one constraint.
        const QString &token = t.at(i);
        if (token == QLatin1String("(")) {
            ++depth;
        } else if (token == QLatin1String(")")) {
            // The last parenthesis closes the final definition and is not stored. The loop then
            // ends with i just behind it, where the options begin.
            if (--depth == 0) {
                finish();
                continue;
            }
        } else if (token == QLatin1String(",") && depth == 1) {
            finish();
            continue;
        }
        part << token;
    }
    // The text ended inside the list, so what was collected is incomplete.
    if (depth != 0)
        return std::nullopt;
    out.options = t.mid(i);
    if (!out.options.isEmpty() && out.options.last() == QLatin1String(";"))
        out.options.removeLast();
    return out;
}

QString normalisedIndexStatement(const QString &sql) {
    QStringList t = sqlTokens(sql);
    const qsizetype name = nameAfterCreate(t, QStringLiteral("INDEX"));
    // The name stands right behind the three words to remove: with the name at 6, tokens 3 to 5
    // go. Text that is no CREATE INDEX gives -1 and skips this, but is still returned as joined
    // tokens.
    if (name > 0 && t.at(name - 1) == QLatin1String("EXISTS"))
        t.remove(name - 3, 3);
    if (!t.isEmpty() && t.last() == QLatin1String(";"))
        t.removeLast();
    return t.join(QLatin1Char(' '));
}

} // namespace tz::db
