#pragma once

#include <QColor>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace tz::ai {

// The category of tags that carry none.
inline const QString kOtherTagCategory = QStringLiteral("Прочее");

struct TagCategoryColor {
    QString category;
    QColor color;
};

// The eight categories of the tagging prompt in its order, then "Прочее".
const QList<TagCategoryColor> &tagCategoryColors();
// The colour of a category; none for a name outside the table.
std::optional<QColor> tagCategoryColor(const QString &category);
// The order in which the eight categories are offered and charted ("Прочее" is not in it).
const QStringList &tagDisplayOrder();

// One element of a stored tag list.
struct TagElement {
    QString name;
    // Objects always have one ("Прочее" when "cat" is missing or null); plain elements none.
    std::optional<QString> category;
    // The element as stored, so an editor can keep keys it does not know.
    QJsonValue value;

    bool isObject() const { return value.isObject(); }
    QString categoryOrOther() const { return category.value_or(kOtherTagCategory); }
};

// What a stored `ai_tags` text holds.
struct TagListContent {
    enum class State {
        Absent,       // NULL or the empty text: never tagged, reads as an empty list
        List,         // a JSON array
        NotDecodable, // anything else; must never be overwritten by a reader's own guess
    };

    State state = State::Absent;
    QList<TagElement> elements;
    QString error; // why the text could not be decoded

    bool decodable() const { return state != State::NotDecodable; }
};

// Reads the `ai_tags` text of a photograph.
TagListContent readTagList(const std::optional<QString> &aiTags);
TagListContent readTagList(const QString &aiTags);

// The tag list text that writers store: the compact JSON of the list.
QString encodeTagList(const QList<QJsonObject> &tags);
QString encodeTagList(const QJsonArray &tags);

// The text form of a JSON value: a text as it is, numbers and booleans as written, null as the
// empty text, arrays and objects as compact JSON.
QString jsonTextForm(const QJsonValue &value);

// Decodes one JSON value of any kind (Qt's document parser takes only arrays and objects).
// Returns none and sets *error when the text is not one JSON value.
std::optional<QJsonValue> decodeJsonValue(const QByteArray &text, QString *error = nullptr);

} // namespace tz::ai
