/*
 * Edits the tag list of a photograph, which is stored as text. TagEditorDialog knows one tag only
 * and closes with a JSON object; placed in a TagEdit, that object is applied by applyTagEdit to
 * the list as it is at that moment. storedTagEdit and analysisTagEdit wrap the list changes as
 * functions that receive the stored text and return the text to write, so changes made while a
 * dialog or an analysis was running are taken into account. TagChip displays a tag and reports
 * clicks on it.
 */
#include "photos/ui/tageditor.h"

#include "app/ui/flowlayout.h"

#include "app/ui/navigator.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "core/errors.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

namespace tz::photos {

using namespace tz::app;

// Only a JSON true counts: a missing key or a value of another type gives false, so an ordinary
// tag object is not taken for a deletion.
bool isDeleteResult(const QJsonObject &result) { return result.value(QStringLiteral("delete")).toBool(false); }

QString chipName(const ai::TagElement &element) {
    return element.isObject() || element.value.isString() ? element.name : QString();
}

QJsonObject editableTag(const ai::TagElement &element) {
    if (element.isObject())
        return element.value.toObject();
    // A bare text "cat" opens as an object with that name and the fallback category.
    // TagEdit::original must still hold the stored element and not this object, because
    // applyTagEdit compares raw values and would not find it.
    return QJsonObject{{QStringLiteral("tag"), chipName(element)}, {QStringLiteral("cat"), ai::kOtherTagCategory}};
}

// Works on a copy of the list and leaves writing to the caller. The error is set only when the
// text cannot be decoded, and the list is then empty, so callers must check the error before using
// the list.
TagEditOutcome applyTagEdit(const QString &currentTags, const TagEdit &edit) {
    TagEditOutcome out;
    const ai::TagListContent content = ai::readTagList(currentTags);
    if (!content.decodable()) {
        out.error = content.error;
        return out;
    }
    for (const ai::TagElement &e : content.elements)
        out.list.append(e.value);

    if (!edit.position) {
        out.list.append(edit.result);
        out.changed = true;
        return out;
    }
    int at = -1;
    const int pos = *edit.position;
    // The position is a hint, tried first because equal elements may occur twice: in [A, B, A],
    // editing position 2 changes the last A. If the list has since become [B, A], position 2 is
    // out of range and the search below finds A at 1.
    if (pos >= 0 && pos < out.list.size() && out.list.at(pos) == edit.original) {
        at = pos;
    } else {
        for (int i = 0; i < out.list.size(); ++i) {
            if (out.list.at(i) == edit.original) {
                at = i;
                break;
            }
        }
    }
    if (isDeleteResult(edit.result)) {
        if (at >= 0) {
            out.list.removeAt(at);
            out.changed = true;
        }
        // With the element already gone, changed stays false, which storedTagEdit turns into no
        // write.
        return out;
    }
    if (at >= 0)
        out.list.replace(at, edit.result);
    else
        out.list.append(edit.result);
    out.changed = true;
    return out;
}

db::ImageTagsEdit storedTagEdit(TagEdit edit) {
    // The edit is moved into the function, which can then run after the caller's own copy is gone.
    return [edit = std::move(edit)](const std::optional<QString> &stored) -> std::optional<QString> {
        // An absent stored list is read as a null string, so adding the first tag takes the same
        // path as any other edit.
        const TagEditOutcome out = applyTagEdit(stored.value_or(QString()), edit);
        // Checked before changed, since an unreadable list also leaves changed false and would
        // otherwise pass silently as an edit with nothing to do.
        if (!out.error.isEmpty())
            throw AppException(unreadableTagListText(out.error));
        if (!out.changed)
            return std::nullopt;
        return ai::encodeTagList(out.list);
    };
}

QString unreadableTagListText(const QString &error) {
    return QStringLiteral("список объектов снимка не читается (") + error + QLatin1Char(')');
}

QString analysisTagList(const QList<QJsonObject> &analysis, const std::optional<QString> &base,
                        const std::optional<QString> &stored) {
    QJsonArray out;
    for (const QJsonObject &tag : analysis)
        out.append(tag);
    // The old elements are used up one by one, so repeats are counted. With base [A, A], stored
    // [A, A, A, B] and analysis [C], the first two A are dropped, the third is kept as new, and
    // the result is [C, A, B].
    QList<QJsonValue> before;
    for (const ai::TagElement &e : ai::readTagList(base).elements)
        before.append(e.value);
    for (const ai::TagElement &e : ai::readTagList(stored).elements) {
        // Each element of the old list accounts for one stored element only.
        if (const qsizetype at = before.indexOf(e.value); at >= 0) {
            before.removeAt(at);
            continue;
        }
        // A tag added by hand that equals one from the analysis, or one already kept, is not
        // listed twice.
        if (!out.contains(e.value))
            out.append(e.value);
    }
    return ai::encodeTagList(out);
}

db::ImageTagsEdit analysisTagEdit(QList<QJsonObject> analysis, std::optional<QString> base) {
    return [analysis = std::move(analysis), base = std::move(base)](const std::optional<QString> &stored) {
        // The optional is filled on every call, so unlike storedTagEdit this edit has no "nothing
        // to write" answer.
        return std::optional<QString>(analysisTagList(analysis, base, stored));
    };
}

namespace {

QColor alpha255(QColor c, int alpha) {
    c.setAlpha(alpha);
    return c;
}

constexpr int kChipPadX = 12;
constexpr int kChipHeight = 28;

} // namespace

// A missing colour falls back to the text colour. The font is set on the widget itself so that
// sizeHint measures with the same font paintEvent draws with.
TagChip::TagChip(const QString &name, const std::optional<QColor> &color, QWidget *parent)
    : QWidget(parent), m_name(name), m_color(color.value_or(Colors::text)) {
    setCursor(Qt::PointingHandCursor);
    setFont(appFont(11, QFont::Medium));
    setToolTip(name);
}

QSize TagChip::sizeHint() const {
    // Rounding up and adding 2 px keeps a name from being elided over a fraction of a pixel: an
    // advance of 40.3 gives 41 + 2 = 43, and a chip 67 px wide with its padding. Names that would
    // pass 320 px are shortened in paintEvent.
    const int textWidth = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(m_name))) + 2;
    return {std::min(textWidth + 2 * kChipPadX, 320), kChipHeight};
}

void TagChip::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the 1 px outline on pixel centres, so it stays sharp and is not
    // cut off at the widget's edge.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(alpha255(m_color, 40), 1));
    p.setBrush(alpha255(m_color, 20));
    p.drawRoundedRect(r, 8, 8);
    p.setPen(alpha255(m_color, 200));
    const QRect textRect = rect().adjusted(kChipPadX, 0, -kChipPadX, 0);
    p.drawText(textRect, Qt::AlignCenter, fontMetrics().elidedText(m_name, Qt::ElideRight, textRect.width()));
}

void TagChip::mouseReleaseEvent(QMouseEvent *e) {
    // The release must land on the chip, so dragging off it before letting go cancels the click.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        emit clicked();
}

TagEditorDialog::TagEditorDialog(std::optional<QJsonObject> initialTag, QStringList categoryOrder,
                                 QList<ai::TagCategoryColor> categoryColors, QWidget *parent)
    : QWidget(parent), m_order(std::move(categoryOrder)), m_colors(std::move(categoryColors)) {
    QString name;
    // Preselected for a new tag, and kept for an edited tag whose category is missing or null.
    m_selected = QStringLiteral("Люди");
    if (initialTag) {
        // The name by the reading rules of stored elements ("tag", else "object").
        name = ai::readTagList(ai::encodeTagList(QJsonArray{*initialTag})).elements.value(0).name;
        const QJsonValue cat = initialTag->value(QStringLiteral("cat"));
        if (!cat.isUndefined() && !cat.isNull())
            m_selected = ai::jsonTextForm(cat);
    }

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    column->addWidget(makeLabel(initialTag ? QStringLiteral("Редактировать") : QStringLiteral("Добавить объект"),
                                TextStyle::headline));

    m_name = new QLineEdit(name, this);
    m_name->setPlaceholderText(QStringLiteral("Название фигурки..."));
    m_name->setFont(appFont(14));
    column->addWidget(m_name);

    column->addWidget(makeLabel(QStringLiteral("КАТЕГОРИЯ АНАЛИТИКИ"), 10, QFont::Bold, withAlpha(Colors::text, 0.54)));
    auto *chipArea = new QWidget(this);
    chipArea->setFixedWidth(300);
    auto *flow = new FlowLayout(chipArea, 8, 8);
    for (const QString &category : m_order) {
        auto *chip = new QPushButton(category, chipArea);
        chip->setCursor(Qt::PointingHandCursor);
        connect(chip, &QPushButton::clicked, this, [this, category] { selectCategory(category); });
        flow->addWidget(chip);
        m_chips.append(chip);
    }
    column->addWidget(chipArea);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    if (initialTag) {
        auto *remove = textButton(QStringLiteral("УДАЛИТЬ"), QColor(239, 71, 111), this);
        connect(remove, &QPushButton::clicked, this,
                [this] { closeRoute(this, QVariant::fromValue(QJsonObject{{QStringLiteral("delete"), true}})); });
        buttons->addWidget(remove);
    }
    auto *cancel = textButton(QStringLiteral("ОТМЕНА"), withAlpha(Colors::text, 0.7), this);
    connect(cancel, &QPushButton::clicked, this, [this] { closeRoute(this); });
    buttons->addWidget(cancel);
    auto *done = filledButton(QStringLiteral("ГОТОВО"), QColor(255, 209, 102), this);
    // A blank name gives no result, and the dialog then stays open.
    connect(done, &QPushButton::clicked, this, [this] {
        if (auto result = doneResult())
            closeRoute(this, QVariant::fromValue(*result));
    });
    // Enter goes through the button's click, so it passes the same blank-name check.
    connect(m_name, &QLineEdit::returnPressed, done, &QPushButton::click);
    buttons->addWidget(done);
    column->addLayout(buttons);

    // Needs both m_selected and the finished chips, so it comes last.
    restyleChips();
}

std::optional<QColor> TagEditorDialog::colorOf(const QString &category) const {
    for (const ai::TagCategoryColor &entry : m_colors) {
        if (entry.category == category)
            return entry.color;
    }
    return std::nullopt;
}

void TagEditorDialog::selectCategory(const QString &category) {
    m_selected = category;
    restyleChips();
}

std::optional<QJsonObject> TagEditorDialog::doneResult() const {
    // Trimming comes before the check, so a name of spaces alone counts as blank.
    const QString name = m_name->text().trimmed();
    if (name.isEmpty())
        return std::nullopt;
    return QJsonObject{{QStringLiteral("tag"), name}, {QStringLiteral("cat"), m_selected}};
}

void TagEditorDialog::restyleChips() {
    for (QPushButton *chip : m_chips) {
        // The chip's text is the category itself, so it serves as the key for both the selection
        // and the colour. A category outside the colour table is filled with the text colour when
        // selected.
        const bool selected = chip->text() == m_selected;
        chip->setFont(appFont(12, selected ? QFont::Bold : QFont::Normal));
        const QColor fill = selected ? colorOf(chip->text()).value_or(Colors::text) : withAlpha(Colors::text, 0.05);
        chip->setStyleSheet(
            QStringLiteral("QPushButton { background: %1; color: %2; border: %3; border-radius: 14px; padding: 6px 12px; }")
                .arg(cssColor(fill), cssColor(selected ? QColor(Qt::black) : withAlpha(Colors::text, 0.6)),
                     selected ? QStringLiteral("1px solid ") + cssColor(withAlpha(Colors::text, 0.24))
                              : QStringLiteral("none")));
    }
}

} // namespace tz::photos
