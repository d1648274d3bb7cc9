/*
 * Decodes stored tag texts into elements, encodes lists back into compact JSON, and holds the
 * colour and order tables of the categories. readTagList passes the text through decodeJsonValue,
 * accepts nothing but an array, and has readElement turn each entry into a name and a category.
 * jsonTextForm makes text of whatever JSON type stands there, so an odd value does not fail the
 * list. Decoding failures come back in the state and error fields.
 */
#include "ai/taglist.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace tz::ai {

const QList<TagCategoryColor> &tagCategoryColors() {
    static const QList<TagCategoryColor> colors = {
        {QStringLiteral("Люди"), QColor(0x4D, 0x96, 0xFF)},
        {QStringLiteral("Животные"), QColor(0x06, 0xD6, 0xA0)},
        {QStringLiteral("Строения"), QColor(0x11, 0x8A, 0xB2)},
        {QStringLiteral("Оружие"), QColor(0xEF, 0x47, 0x6F)},
        {QStringLiteral("Транспорт"), QColor(0xFF, 0xD1, 0x66)},
        {QStringLiteral("Растения"), QColor(0x07, 0x3B, 0x4C)},
        {QStringLiteral("Мистика"), QColor(0x9B, 0x51, 0xE0)},
        {QStringLiteral("Предметы быта"), QColor(0x8D, 0x99, 0xAE)},
        {kOtherTagCategory, QColor(0x45, 0x45, 0x45)},
    };
    return colors;
}

std::optional<QColor> tagCategoryColor(const QString &category) {
    // The comparison is exact, including case, so a category spelled differently in a tag list
    // gets no colour and the caller has to choose one.
    for (const TagCategoryColor &entry : tagCategoryColors()) {
        if (entry.category == category)
            return entry.color;
    }
    return std::nullopt;
}

const QStringList &tagDisplayOrder() {
    static const QStringList order = {
        QStringLiteral("Люди"),     QStringLiteral("Животные"),  QStringLiteral("Растения"),
        QStringLiteral("Мистика"),  QStringLiteral("Оружие"),    QStringLiteral("Строения"),
        QStringLiteral("Транспорт"), QStringLiteral("Предметы быта"),
    };
    return order;
}

// Gives a name even to unexpected types: {"tag":5} yields "5". Undefined ends as the empty text,
// like null.
QString jsonTextForm(const QJsonValue &value) {
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
    case QJsonValue::Bool:
        return value.toVariant().toString();
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return {};
}

std::optional<QJsonValue> decodeJsonValue(const QByteArray &text, QString *error) {
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error == QJsonParseError::NoError) {
        if (doc.isArray())
            return QJsonValue(doc.array());
        // A document parsed without error is an array or an object, so what is not an array must
        // be an object.
        return QJsonValue(doc.object());
    }
    // A lone scalar: wrapped, it must give exactly one element.
    QJsonParseError wrappedError;
    // The text 5 becomes [5] and gives its one element. The text 1,2 becomes [1,2] and is refused
    // for having two, and an empty text for having none.
    const QJsonDocument wrapped = QJsonDocument::fromJson('[' + text + ']', &wrappedError);
    if (wrappedError.error == QJsonParseError::NoError && wrapped.array().size() == 1)
        return wrapped.array().first();
    // Reports the first parse, whose offset fits the caller's text; in the wrapped one it would be
    // shifted by the added bracket. The offset counts UTF-8 bytes, so a Cyrillic letter takes two.
    if (error)
        *error = QStringLiteral("%1 (offset %2)").arg(parseError.errorString()).arg(parseError.offset);
    return std::nullopt;
}

namespace {

// The value of a key, treating null like a missing key.
std::optional<QJsonValue> presentValue(const QJsonObject &object, const QString &key) {
    const QJsonValue v = object.value(key);
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    return v;
}

TagElement readElement(const QJsonValue &value) {
    TagElement element;
    element.value = value;
    if (!value.isObject()) {
        element.name = jsonTextForm(value);
        return element;
    }
    const QJsonObject object = value.toObject();
    // "object" is consulted only when "tag" is missing or null: {"tag":null,"object":"дом"} is
    // named "дом". An empty "tag" still wins and leaves the name empty, as does an object with
    // neither key.
    if (auto tag = presentValue(object, QStringLiteral("tag")))
        element.name = jsonTextForm(*tag);
    else if (auto name = presentValue(object, QStringLiteral("object")))
        element.name = jsonTextForm(*name);
    const auto cat = presentValue(object, QStringLiteral("cat"));
    // An empty "cat" text is kept as it is; the default replaces only a missing or null one.
    element.category = cat ? jsonTextForm(*cat) : kOtherTagCategory;
    return element;
}

} // namespace

TagListContent readTagList(const std::optional<QString> &aiTags) {
    TagListContent content;
    if (!aiTags || aiTags->isEmpty())
        return content;
    QString error;
    const auto value = decodeJsonValue(aiTags->toUtf8(), &error);
    // Two failures end here: text that does not parse keeps the parser's message, while valid JSON
    // of another kind, such as {}, gets a fixed one.
    if (!value || !value->isArray()) {
        content.state = TagListContent::State::NotDecodable;
        content.error = value ? QStringLiteral("the tag list is not a JSON array") : error;
        return content;
    }
    content.state = TagListContent::State::List;
    const QJsonArray array = value->toArray();
    content.elements.reserve(array.size());
    for (const QJsonValue &v : array)
        content.elements.append(readElement(v));
    return content;
}

TagListContent readTagList(const QString &aiTags) {
    // Wrapping in std::optional selects the other overload; passing the QString on directly would
    // call this function again.
    return readTagList(aiTags.isNull() ? std::nullopt : std::optional<QString>(aiTags));
}

// An empty list is written as [], which readTagList reads back as a list without elements, not as
// Absent.
QString encodeTagList(const QJsonArray &tags) {
    return QString::fromUtf8(QJsonDocument(tags).toJson(QJsonDocument::Compact));
}

QString encodeTagList(const QList<QJsonObject> &tags) {
    QJsonArray array;
    for (const QJsonObject &tag : tags)
        array.append(tag);
    return encodeTagList(array);
}

} // namespace tz::ai
