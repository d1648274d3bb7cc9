#pragma once

#include "ai/taglist.h"
#include "database/sessionrepository.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QWidget>

#include <optional>

class QLineEdit;
class QPushButton;

namespace tz::photos {

// What the tag editor closes with: {"tag": name, "cat": category}, or {"delete": true}.
bool isDeleteResult(const QJsonObject &result);

// The name a chip shows: an object's name, a plain text; nothing for any other element.
QString chipName(const ai::TagElement &element);

// The tag object the editor opens with for a stored element: the element itself when it is an
// object, otherwise its text as a name in "Прочее".
QJsonObject editableTag(const ai::TagElement &element);

// The edit of one tag of a photograph's list.
struct TagEdit {
    // The position of the edited element and the element as it was when the editor opened;
    // none for a new tag.
    std::optional<int> position;
    QJsonValue original;
    QJsonObject result;
};

struct TagEditOutcome {
    bool changed = false;
    QJsonArray list;
    // Set when the current list cannot be decoded; it must then not be overwritten.
    QString error;
};

// Applies the edit to the current list text. The edited element is looked for where it was and,
// when the list changed meanwhile, as the first equal element: a deletion of an element that is
// gone changes nothing, a replacement of one is added at the end.
TagEditOutcome applyTagEdit(const QString &currentTags, const TagEdit &edit);

// Why a tag list is left alone: it cannot be read.
QString unreadableTagListText(const QString &error);

// The edit as the database applies it to the stored list (editImageTags): a list that cannot be
// read is refused with an error, an edit that changes nothing writes nothing.
db::ImageTagsEdit storedTagEdit(TagEdit edit);

// The list an analysis stores: its own tags, then every element of the stored list that was not
// in `base` (the list when the analysis started), so a tag added or corrected by hand meanwhile
// is kept; the tags that were there before are replaced.
QString analysisTagList(const QList<QJsonObject> &analysis, const std::optional<QString> &base,
                        const std::optional<QString> &stored);
db::ImageTagsEdit analysisTagEdit(QList<QJsonObject> analysis, std::optional<QString> base);

// The chip of one tag: its category's colour (white for a category outside the table) at low
// opacity, the name in the colour.
class TagChip : public QWidget {
    Q_OBJECT
public:
    TagChip(const QString &name, const std::optional<QColor> &color, QWidget *parent = nullptr);
    QString name() const { return m_name; }
    QColor color() const { return m_color; }
    QSize sizeHint() const override;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;

private:
    QString m_name;
    QColor m_color;
};

// Adds or edits one tag: a name and one of the categories. Shown as a dialog; closes with the
// result above, or none when cancelled.
class TagEditorDialog : public QWidget {
    Q_OBJECT
public:
    TagEditorDialog(std::optional<QJsonObject> initialTag, QStringList categoryOrder,
                    QList<ai::TagCategoryColor> categoryColors, QWidget *parent = nullptr);

    QString selectedCategory() const { return m_selected; }
    void selectCategory(const QString &category);
    QLineEdit *nameField() const { return m_name; }
    // The category chips in order.
    const QList<QPushButton *> &categoryChips() const { return m_chips; }
    // What "ГОТОВО" closes with; none while the name is blank.
    std::optional<QJsonObject> doneResult() const;

private:
    void restyleChips();
    std::optional<QColor> colorOf(const QString &category) const;

    QStringList m_order;
    QList<ai::TagCategoryColor> m_colors;
    QString m_selected;
    QLineEdit *m_name;
    QList<QPushButton *> m_chips;
};

} // namespace tz::photos
