/*
 * Builds small widgets for the photo views and swaps whole content areas. The parent passed in
 * owns the result through Qt's object tree, so callers don't delete it themselves. replaceContent
 * also updates the caller's slot pointer, which therefore refers to the current content and not to
 * the one being retired.
 */
#include "photos/ui/photowidgets.h"

#include "app/ui/theme.h"
#include "app/ui/widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tz::photos {

using namespace tz::app;

QWidget *sectionHeader(Icon icon, const QString &caption, const SectionHeaderStyle &style, QWidget *parent) {
    auto *row = new QWidget(parent);
    auto *l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(8);
    auto *i = new QLabel(row);
    i->setPixmap(iconPixmap(icon, style.iconColor, style.iconSize, row->devicePixelRatioF()));
    l->addWidget(i);
    auto *text = makeLabel(caption, style.fontSize, QFont::Bold, withAlpha(Colors::text, 0.54), row);
    if (style.letterSpacing > 0) {
        QFont f = text->font();
        f.setLetterSpacing(QFont::AbsoluteSpacing, style.letterSpacing);
        text->setFont(f);
    }
    l->addWidget(text);
    l->addStretch(1);
    return row;
}

QWidget *colourBox(const QColor &colour, QWidget *parent) {
    auto *box = new QWidget(parent);
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(QStringLiteral("background: %1;").arg(cssColor(colour)));
    return box;
}

QLabel *placeholderText(const QString &text, int pixelSize, const QString &objectName, QWidget *parent) {
    auto *label = makeLabel(text, pixelSize, QFont::Normal, withAlpha(Colors::text, 0.7), parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setObjectName(objectName);
    return label;
}

QVBoxLayout *replaceContent(QWidget *&slot, QWidget *owner, QVBoxLayout *ownerLayout, bool atTop) {
    // A null slot is the first fill: there is nothing to retire, and the rest runs the same way.
    if (slot) {
        slot->hide();
        slot->deleteLater();
    }
    slot = new QWidget(owner);
    auto *column = new QVBoxLayout(slot);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The new widget joins at the end of ownerLayout, after items added earlier, so the content
    // keeps its place only when it is the last item there.
    ownerLayout->addWidget(slot, 0, atTop ? Qt::AlignTop : Qt::Alignment());
    return column;
}

} // namespace tz::photos
