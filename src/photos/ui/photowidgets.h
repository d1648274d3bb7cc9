#pragma once

// Small pieces the photo views and the analytics share.

#include "app/ui/icons.h"

#include <QColor>
#include <QString>

class QLabel;
class QVBoxLayout;
class QWidget;

namespace tz::photos {

struct SectionHeaderStyle {
    QColor iconColor;
    int iconSize = 16;
    int fontSize = 11;
    double letterSpacing = 0;
};

// An icon and a small bold caption in one row.
QWidget *sectionHeader(app::Icon icon, const QString &caption, const SectionHeaderStyle &style, QWidget *parent);

// A plain box of one colour (lines, bars).
QWidget *colourBox(const QColor &colour, QWidget *parent);

// A centred, wrapping text in a dim colour, for errors shown in place of content.
QLabel *placeholderText(const QString &text, int pixelSize, const QString &objectName, QWidget *parent);

// Replaces the content widget held in slot with a new, empty one inside owner's layout and gives
// the new one's column. The old one is hidden at once and deleted after the current event, since
// the click that led here may come from inside it.
// With atTop, the content keeps its own height and the owner's room below it stays empty.
QVBoxLayout *replaceContent(QWidget *&slot, QWidget *owner, QVBoxLayout *ownerLayout, bool atTop = false);

} // namespace tz::photos
