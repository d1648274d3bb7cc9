/*
 * Lets the user pick a date or a time in a modal dialog and hands the answer back through a
 * coroutine. A pick call builds a panel, shows it with showDialog and waits; the panel's buttons
 * and keys end that wait through closeRoute, with a value or without one. In the date panel the
 * month grid alone holds the chosen day: the arrows, month box and year box ask it for another
 * day, and the headline and boxes are then rewritten from what it accepted. In the time panel the
 * two number fields are the state, and a rounding, if given, is applied when the time is read.
 */
#include "app/ui/pickers.h"

#include "app/ui/navigator.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tz::app {

namespace {

// Preferred cell size, used by the size hint alone. Painting and hit testing divide the widget's
// real width and height, so the cells stretch with the dialog.
constexpr int kCellWidth = 44;
constexpr int kCellHeight = 36;
// Six rows hold the longest case: up to 6 days of the month before plus 31 days make 37, more than
// the 35 cells of five rows.
constexpr int kWeeks = 6;

// A fixed locale keeps the headline Russian whatever language the system is set to.
const QLocale &russian() {
    static const QLocale locale(QLocale::Russian, QLocale::Russia);
    return locale;
}

// An invalid bound leaves that side open. An invalid day compares as earlier than any real one, so
// it turns into first when there is one and otherwise comes back still invalid; callers have to
// check for that.
QDate clampDate(QDate day, QDate first, QDate last) {
    if (first.isValid() && day < first)
        return first;
    if (last.isValid() && day > last)
        return last;
    return day;
}

// The same day in another month, or that month's last day when it is shorter.
QDate sameDayIn(int year, int month, int day) {
    // For example, the 31st carried into February 2023 becomes min(31, 28), the 28th.
    const QDate firstOfMonth(year, month, 1);
    return QDate(year, month, std::min(day, firstOfMonth.daysInMonth()));
}

} // namespace

// The nominative form, for a month name standing alone in the box. A number outside 1..12 gives an
// empty string.
QString russianMonthName(int month) {
    static const QStringList names{
        QStringLiteral("Январь"),   QStringLiteral("Февраль"), QStringLiteral("Март"),   QStringLiteral("Апрель"),
        QStringLiteral("Май"),      QStringLiteral("Июнь"),    QStringLiteral("Июль"),   QStringLiteral("Август"),
        QStringLiteral("Сентябрь"), QStringLiteral("Октябрь"), QStringLiteral("Ноябрь"), QStringLiteral("Декабрь")};
    return month >= 1 && month <= 12 ? names.at(month - 1) : QString();
}

// Days count from 1 for Monday to 7 for Sunday, as in QDate::dayOfWeek; any other number gives an
// empty string.
QString russianWeekdayShort(int dayOfWeek) {
    static const QStringList names{QStringLiteral("Пн"), QStringLiteral("Вт"), QStringLiteral("Ср"),
                                   QStringLiteral("Чт"), QStringLiteral("Пт"), QStringLiteral("Сб"),
                                   QStringLiteral("Вс")};
    return dayOfWeek >= 1 && dayOfWeek <= 7 ? names.at(dayOfWeek - 1) : QString();
}

QList<QDate> monthGridDays(int year, int month) {
    const QDate firstOfMonth(year, month, 1);
    // Goes back to the Monday on or before the 1st. 1 March 2024 is a Friday (5), so the grid
    // starts 1 - 5 = -4 days away, on 26 February; a month that begins on a Monday starts with its
    // own 1st.
    const QDate start = firstOfMonth.addDays(1 - firstOfMonth.dayOfWeek());
    QList<QDate> days;
    days.reserve(kWeeks * 7);
    for (int i = 0; i < kWeeks * 7; ++i)
        days << start.addDays(i);
    return days;
}

// ---- the month grid

MonthGrid::MonthGrid(QWidget *parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QStringLiteral("Календарь"));
}

// Moves a selected day into the new range without emitting selectedChanged, so an owner that shows
// the day elsewhere has to refresh that itself.
void MonthGrid::setRange(QDate first, QDate last) {
    m_first = first;
    m_last = last;
    if (m_selected.isValid())
        m_selected = clampDate(m_selected, m_first, m_last);
    update();
}

void MonthGrid::setToday(QDate day) {
    m_today = day;
    update();
}

void MonthGrid::setSelected(QDate day) {
    day = clampDate(day, m_first, m_last);
    // The signal goes out only for a real change. A request that the range clamps back to the
    // current day ends here silently.
    if (!day.isValid() || day == m_selected)
        return;
    m_selected = day;
    update();
    emit selectedChanged(day);
}

QSize MonthGrid::sizeHint() const { return {kCellWidth * 7, kCellHeight * kWeeks}; }

QRectF MonthGrid::cellArea() const { return QRectF(rect()); }

// The cell of a day in the month on view, or an empty rectangle when the day is not among the 42
// shown. Index 9, for instance, is column 9 % 7 = 2, row 9 / 7 = 1. It must use the same division
// as paintEvent and dayAt.
QRect MonthGrid::cellRect(QDate day) const {
    if (!m_selected.isValid())
        return {};
    const QList<QDate> days = monthGridDays(m_selected.year(), m_selected.month());
    const qsizetype at = days.indexOf(day);
    if (at < 0)
        return {};
    const qreal w = width() / 7.0, h = height() / qreal(kWeeks);
    return QRectF((at % 7) * w, (at / 7) * h, w, h).toAlignedRect();
}

QDate MonthGrid::dayAt(QPoint p) const {
    if (!m_selected.isValid() || !rect().contains(p))
        return {};
    // Scales the point to a cell: in a grid 308 wide and 216 high, the point (100, 80) gives
    // column 700 / 308 = 2 and row 480 / 216 = 2, so index 16. The max keeps the division off zero
    // and the clamp keeps the index inside the grid.
    const int column = std::clamp(int(p.x() * 7 / std::max(1, width())), 0, 6);
    const int row = std::clamp(int(p.y() * kWeeks / std::max(1, height())), 0, kWeeks - 1);
    return monthGridDays(m_selected.year(), m_selected.month()).value(row * 7 + column);
}

void MonthGrid::moveTo(QDate day) {
    // An invalid day has to stop here, because the clamp in setSelected would turn it into the
    // first day of the range and the selection would jump there.
    if (day.isValid())
        setSelected(day);
}

void MonthGrid::paintEvent(QPaintEvent *) {
    if (!m_selected.isValid())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The month on view is simply that of the selected day, so selecting a grey day of a
    // neighbouring month also turns the page.
    const QList<QDate> days = monthGridDays(m_selected.year(), m_selected.month());
    const qreal w = width() / 7.0, h = height() / qreal(kWeeks);
    for (int i = 0; i < days.size(); ++i) {
        const QDate day = days[i];
        const QRectF cell((i % 7) * w, (i / 7) * h, w, h);
        const QRectF mark = cell.adjusted(3, 2, -3, -2);
        const bool inMonth = day.month() == m_selected.month();
        // An invalid bound counts as no bound, the same reading as in clampDate.
        const bool inRange = (!m_first.isValid() || day >= m_first) && (!m_last.isValid() || day <= m_last);
        const bool selected = day == m_selected;
        // Later rules override earlier ones: weekend red, then the fading of other months, then
        // the faint ink of days out of range, which drops the red too, and last the ink on the
        // selected mark.
        QColor ink = day.dayOfWeek() >= 6 ? withAlpha(Colors::red, 0.9) : Colors::text;
        if (!inMonth)
            ink = withAlpha(ink, 0.3);
        if (!inRange)
            ink = withAlpha(Colors::text, 0.12);
        if (selected) {
            // The outline appears only while the grid has the keyboard, to show where the arrow
            // keys will act.
            p.setPen(hasFocus() ? QPen(Colors::text, 1.5) : Qt::NoPen);
            p.setBrush(Colors::accent);
            p.drawRoundedRect(mark, 10, 10);
            ink = Colors::onAccent;
        } else if (day == m_today) {
            p.setPen(QPen(withAlpha(Colors::accent, 0.8), 1));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(mark, 10, 10);
        }
        p.setPen(ink);
        p.setFont(appFont(14, selected ? QFont::Bold : QFont::Normal));
        p.drawText(cell, Qt::AlignCenter, QString::number(day.day()));
    }
}

void MonthGrid::keyPressEvent(QKeyEvent *e) {
    if (!m_selected.isValid())
        return QWidget::keyPressEvent(e);
    // The moves need no range checks, since setSelected clamps them: Right on the last allowed day
    // does nothing. Crossing a month edge changes the month shown, and addMonths shortens the day
    // where it must, 31 January becoming the last day of February.
    switch (e->key()) {
    case Qt::Key_Left: moveTo(m_selected.addDays(-1)); break;
    case Qt::Key_Right: moveTo(m_selected.addDays(1)); break;
    case Qt::Key_Up: moveTo(m_selected.addDays(-7)); break;
    case Qt::Key_Down: moveTo(m_selected.addDays(7)); break;
    case Qt::Key_PageUp: moveTo(m_selected.addMonths(-1)); break;
    case Qt::Key_PageDown: moveTo(m_selected.addMonths(1)); break;
    case Qt::Key_Home: moveTo(QDate(m_selected.year(), m_selected.month(), 1)); break;
    case Qt::Key_End: moveTo(QDate(m_selected.year(), m_selected.month(), m_selected.daysInMonth())); break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space: emit chosen(m_selected); break;
    // Keys the grid has no use for go to the base class, which leaves them to the parent widgets.
    default: return QWidget::keyPressEvent(e);
    }
    e->accept();
}

void MonthGrid::mousePressEvent(QMouseEvent *e) {
    if (e->button() != Qt::LeftButton)
        return;
    setFocus(Qt::MouseFocusReason);
    const QDate day = dayAt(e->position().toPoint());
    // A day out of range is ignored rather than clamped; otherwise a click on a faint cell would
    // select some other day, the nearest allowed one.
    if (day.isValid() && day == clampDate(day, m_first, m_last))
        moveTo(day);
}

void MonthGrid::mouseDoubleClickEvent(QMouseEvent *e) {
    const QDate day = dayAt(e->position().toPoint());
    // The first click may have turned the month, which puts another day under the pointer. With
    // May 2024 shown, a click on 29 April in the first cell brings up April, whose first cell is
    // the 1st; the comparison keeps the second click from choosing that day.
    if (e->button() == Qt::LeftButton && day.isValid() && day == m_selected)
        emit chosen(day);
}

// ---- the date dialog

DatePickerPanel::DatePickerPanel(QDate initial, QDate first, QDate last, QDate today, QWidget *parent)
    : QWidget(parent), m_first(first), m_last(last) {
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(12);

    l->addWidget(makeLabel(QStringLiteral("ВЫБРАННАЯ ДАТА"), TextStyle::caption, withAlpha(Colors::text, 0.5), this));
    m_chosen = makeLabel(QString(), TextStyle::title, Colors::accent, this);
    m_chosen->setObjectName(QStringLiteral("chosenDate"));
    l->addWidget(m_chosen);

    auto *nav = new QHBoxLayout;
    nav->setSpacing(8);
    m_previous = iconButton(Icon::ChevronLeft, Colors::text, 20, QStringLiteral("Предыдущий месяц"), this);
    m_previous->setObjectName(QStringLiteral("previousButton"));
    m_next = iconButton(Icon::ChevronRight, Colors::text, 20, QStringLiteral("Следующий месяц"), this);
    m_next->setObjectName(QStringLiteral("nextButton"));
    // Reached by Tab but not by a click, so paging with the mouse leaves the keyboard focus where
    // it was.
    m_previous->setFocusPolicy(Qt::TabFocus);
    m_next->setFocusPolicy(Qt::TabFocus);
    m_month = new QComboBox(this);
    m_month->setObjectName(QStringLiteral("monthBox"));
    m_month->setAccessibleName(QStringLiteral("Месяц"));
    // Months go in from January on, so the index is the month minus 1; showSelection relies on
    // that order.
    for (int month = 1; month <= 12; ++month)
        m_month->addItem(russianMonthName(month), month);
    m_month->setMaxVisibleItems(12);
    m_year = new QSpinBox(this);
    m_year->setObjectName(QStringLiteral("yearBox"));
    m_year->setAccessibleName(QStringLiteral("Год"));
    // A spin box needs both ends, so an open side of the range gets a fixed year here.
    m_year->setRange(first.isValid() ? first.year() : 1900, last.isValid() ? last.year() : 2100);
    // The headline and the grid follow the year as it is typed; a part of a year does not read
    // as one, so it moves nothing.
    m_year->setButtonSymbols(QAbstractSpinBox::NoButtons);
    m_year->setAlignment(Qt::AlignCenter);
    m_year->setMinimumWidth(72);
    nav->addWidget(m_previous);
    nav->addWidget(m_month, 1);
    nav->addWidget(m_year);
    nav->addWidget(m_next);
    l->addLayout(nav);

    auto *captions = new QHBoxLayout;
    captions->setSpacing(0);
    for (int day = 1; day <= 7; ++day) {
        auto *caption = makeLabel(russianWeekdayShort(day), TextStyle::footnoteStrong,
                                  withAlpha(day >= 6 ? Colors::red : Colors::text, 0.6), this);
        caption->setAlignment(Qt::AlignCenter);
        // Equal stretch and no spacing give seven equal columns, which line up with the grid's own
        // sevenths below.
        captions->addWidget(caption, 1);
        m_weekdays << caption;
    }
    l->addLayout(captions);
    m_grid = new MonthGrid(this);
    // The range goes in before the first selection, so that the opening day is already clamped to
    // it.
    m_grid->setRange(first, last);
    l->addWidget(m_grid, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_cancel = textButton(QStringLiteral("Отмена"), withAlpha(Colors::text, 0.6), this);
    m_choose = filledButton(QStringLiteral("Выбрать"), Colors::accent, this);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_choose);
    l->addLayout(buttons);

    // Tab goes the way the eye does: the month line, the calendar, the buttons.
    setTabOrder(m_previous, m_month);
    // Each call puts its second widget right after its first, so the calls have to follow the
    // chain from start to end.
    setTabOrder(m_month, m_year);
    setTabOrder(m_year, m_next);
    setTabOrder(m_next, m_grid);
    setTabOrder(m_grid, m_cancel);
    setTabOrder(m_cancel, m_choose);

    m_grid->setToday(today);
    // Runs before the connections below are made; select fills the headline and boxes itself and
    // does not depend on them.
    select(initial.isValid() ? initial : today);

    connect(m_grid, &MonthGrid::selectedChanged, this, [this] { showSelection(); });
    connect(m_previous, &QToolButton::clicked, this, [this] { stepMonth(-1); });
    connect(m_next, &QToolButton::clicked, this, [this] { stepMonth(1); });
    // The signal activated comes from the user's choice only, while valueChanged of the year box
    // also fires for changes made by code, which is why showSelection blocks it.
    connect(m_month, &QComboBox::activated, this,
            [this](int index) { showMonthOf(selectedDate().year(), m_month->itemData(index).toInt()); });
    connect(m_year, &QSpinBox::valueChanged, this, [this](int year) { showMonthOf(year, selectedDate().month()); });
}

QDate DatePickerPanel::selectedDate() const { return m_grid->selected(); }

void DatePickerPanel::select(QDate day) {
    m_grid->setSelected(clampDate(day, m_first, m_last));
    // Called even when the grid did not change. If the last allowed day, 10 May, is selected and
    // the user picks December, the clamp returns 10 May and no signal comes; this call sets the
    // month box back to May.
    showSelection();
}

// A shortened day is not remembered: 31 March goes forward to 30 April, and back from there to 30
// March.
void DatePickerPanel::stepMonth(int months) { select(selectedDate().addMonths(months)); }

void DatePickerPanel::showMonthOf(int year, int month) {
    const QDate day = selectedDate();
    if (!day.isValid() || (year == day.year() && month == day.month()))
        return;
    // The result may still be clamped by select, so the month shown can differ from the one asked
    // for.
    select(sameDayIn(year, month, day.day()));
}

void DatePickerPanel::showSelection() {
    const QDate day = selectedDate();
    if (!day.isValid())
        return;
    m_chosen->setText(russian().toString(day, QStringLiteral("d MMMM yyyy")) + QStringLiteral(", ") +
                      russian().dayName(day.dayOfWeek()));
    {
        // Blocked so that writing the current state into the box is not taken for a new request.
        const QSignalBlocker block(m_month);
        m_month->setCurrentIndex(day.month() - 1);
    }
    {
        const QSignalBlocker block(m_year);
        m_year->setValue(day.year());
    }
    const QDate monthStart(day.year(), day.month(), 1);
    // Back is possible only if some allowed day lies before this month. With 15 March as the first
    // day, April has the arrow enabled and March does not; from 10 April it leads to 10 March,
    // which is clamped to the 15th.
    m_previous->setEnabled(!m_first.isValid() || monthStart > m_first);
    // Forward needs the 1st of the next month to be allowed: in May, a last day of 1 June enables
    // the arrow and 31 May disables it.
    m_next->setEnabled(!m_last.isValid() || monthStart.addMonths(1) <= m_last);
}

QStringList DatePickerPanel::weekdayCaptions() const {
    QStringList out;
    for (const QLabel *l : m_weekdays)
        out << l->text();
    return out;
}

// The focus is set on the next turn of the event loop, after the showing is done. The grid is the
// timer's context, so the call is dropped if the grid is deleted first.
void DatePickerPanel::showEvent(QShowEvent *e) {
    QWidget::showEvent(e);
    // The arrows move the day at once: the calendar takes the keyboard when the dialog opens.
    QTimer::singleShot(0, m_grid, [grid = m_grid] { grid->setFocus(Qt::OtherFocusReason); });
}

QCoro::Task<std::optional<QDate>> CalendarDatePicker::pickDate(QWidget *from, QDate initial, QDate first, QDate last) {
    auto *panel = new DatePickerPanel(initial, first, last, m_now().date());
    // Button, double click and Enter in the grid share this one way out, which reads the day at
    // the moment of closing.
    auto take = [panel] { closeRoute(panel, QVariant(panel->selectedDate())); };
    QObject::connect(panel->cancelButton(), &QPushButton::clicked, panel, [panel] { closeRoute(panel); });
    QObject::connect(panel->chooseButton(), &QPushButton::clicked, panel, take);
    QObject::connect(panel->grid(), &MonthGrid::chosen, panel, take);
    DialogOptions options;
    options.minWidth = 340;
    options.maxWidth = 400;
    auto showing = showDialog(from, panel, options);
    // Past this point only the result may be used: the dialog has closed, and the panel, the from
    // widget or the picker itself may be gone.
    const RouteResult result = co_await showing;
    // Cancel, dismissal and a missing navigator all arrive here as no result, and the caller gets
    // nullopt for each.
    if (!result || !result->canConvert<QDate>())
        co_return std::nullopt;
    co_return result->toDate();
}

// ---- the time dialog

namespace {

// A number field with a chevron above (one more) and below (one less) for the mouse; the
// keyboard uses the arrow keys, so the chevrons take no focus and Tab goes field to field.
QVBoxLayout *withSteppers(QSpinBox *box, const QString &name) {
    // The layout has no parent yet; the caller adds it to its own. The box must already have its
    // parent, since the chevrons are created on that widget.
    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    auto stepper = [box, column](Icon icon, const QString &tip, const QString &objectName, int steps) {
        QToolButton *b = iconButton(icon, withAlpha(Colors::text, 0.7), 20, tip, box->parentWidget());
        b->setObjectName(objectName);
        b->setFocusPolicy(Qt::NoFocus);
        // Holding a chevron down keeps stepping.
        b->setAutoRepeat(true);
        QObject::connect(b, &QToolButton::clicked, box, [box, steps] { box->stepBy(steps); });
        column->addWidget(b, 0, Qt::AlignHCenter);
    };
    stepper(Icon::ChevronUp, QStringLiteral("Больше"), name + QStringLiteral("Up"), 1);
    column->addWidget(box);
    stepper(Icon::ChevronDown, QStringLiteral("Меньше"), name + QStringLiteral("Down"), -1);
    return column;
}

} // namespace

TwoDigitSpinBox::TwoDigitSpinBox(int maximum, QWidget *parent) : QSpinBox(parent) {
    setRange(0, maximum);
    // Stepping past an end goes round, 23 to 00 or 59 to 00. The fields are independent, so
    // minutes going round do not change the hour.
    setWrapping(true);
    setAlignment(Qt::AlignCenter);
    setFont(appFont(24, QFont::Bold));
    setMinimumWidth(88);
    // The toolkit's arrows would be thin dark slivers over the field's edge; the panel puts
    // chevrons above and below it instead.
    setButtonSymbols(QAbstractSpinBox::NoButtons);
}

// Pads to two digits, so 7 reads 07.
QString TwoDigitSpinBox::textFromValue(int value) const { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

TimePickerPanel::TimePickerPanel(QTime initial, std::optional<TimeRounding> rounding, QWidget *parent)
    : QWidget(parent), m_rounding(std::move(rounding)) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    column->addWidget(makeLabel(QStringLiteral("Выберите время"), TextStyle::largeStrong));
    auto *row = new QHBoxLayout;
    row->addStretch();
    m_hour = new TwoDigitSpinBox(23, this);
    m_hour->setObjectName(QStringLiteral("hourBox"));
    m_hour->setAccessibleName(QStringLiteral("Часы"));
    m_minute = new TwoDigitSpinBox(59, this);
    m_minute->setObjectName(QStringLiteral("minuteBox"));
    m_minute->setAccessibleName(QStringLiteral("Минуты"));
    // Noon stands in when no valid time was passed.
    const QTime start = initial.isValid() ? initial : QTime(12, 0);
    m_hour->setValue(start.hour());
    m_minute->setValue(start.minute());
    row->addLayout(withSteppers(m_hour, QStringLiteral("hour")));
    row->addWidget(makeLabel(QStringLiteral(":"), 24, QFont::Bold));
    row->addLayout(withSteppers(m_minute, QStringLiteral("minute")));
    row->addStretch();
    column->addLayout(row);
    if (m_rounding) {
        m_stored = makeLabel(QString(), TextStyle::note, Colors::accent, this);
        m_stored->setObjectName(QStringLiteral("storedTime"));
        m_stored->setAlignment(Qt::AlignCenter);
        m_stored->setWordWrap(true);
        column->addWidget(m_stored);
        // Connected after the opening values are set, so the line is filled once, by the direct
        // call below, with both fields in place.
        connect(m_hour, &QSpinBox::valueChanged, this, &TimePickerPanel::showRounded);
        connect(m_minute, &QSpinBox::valueChanged, this, &TimePickerPanel::showRounded);
        showRounded();
    }
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_cancel = textButton(QStringLiteral("Отмена"), withAlpha(Colors::text, 0.6), this);
    m_ok = filledButton(QStringLiteral("ОК"), Colors::accent, this);
    m_ok->setObjectName(QStringLiteral("okButton"));
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_ok);
    column->addLayout(buttons);
    setTabOrder(m_hour, m_minute);
    setTabOrder(m_minute, m_cancel);
    setTabOrder(m_cancel, m_ok);
    connect(m_cancel, &QPushButton::clicked, this, [this] { closeRoute(this); });
    connect(m_ok, &QPushButton::clicked, this, [this] { closeRoute(this, QVariant(time())); });
}

// The fields keep what was typed and only the returned time is rounded, so the line under them and
// the dialog's result agree. The field ranges make the typed time valid, and without a rounding
// function it is returned as it is.
QTime TimePickerPanel::time() const {
    const QTime typed(m_hour->value(), m_minute->value());
    return m_rounding && m_rounding->round ? m_rounding->round(typed) : typed;
}

// Needs m_rounding and m_stored, which is created only when there is a rounding; hence the
// connections inside that branch. The note carries a %1 where the time goes, and an empty note
// shows the bare time.
void TimePickerPanel::showRounded() {
    const QString stored = time().toString(QStringLiteral("HH:mm"));
    m_stored->setText(m_rounding->note.isEmpty() ? stored : m_rounding->note.arg(stored));
}

void TimePickerPanel::keyPressEvent(QKeyEvent *e) {
    // A field has taken what was typed by the time Enter reaches the panel.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        // Enter confirms from anywhere in the panel except on Cancel, where it must close without
        // a result.
        if (focusWidget() == m_cancel)
            closeRoute(this);
        else
            closeRoute(this, QVariant(time()));
        e->accept();
        return;
    }
    QWidget::keyPressEvent(e);
}

void TimePickerPanel::showEvent(QShowEvent *e) {
    QWidget::showEvent(e);
    QTimer::singleShot(0, m_hour, [hour = m_hour] {
        hour->setFocus(Qt::OtherFocusReason);
        // With the text selected, the first digits typed replace the hour instead of being added
        // to it.
        hour->selectAll();
    });
}

QCoro::Task<std::optional<QTime>> DialogTimePicker::pickTime(QWidget *from, QTime initial,
                                                             std::optional<TimeRounding> rounding) {
    // The panel takes over the rounding, so it stays available for as long as the fields can
    // change.
    auto *panel = new TimePickerPanel(initial, std::move(rounding));
    auto showing = showDialog(from, panel);
    // As with the date, nothing but the result is used after the wait, since the panel's life ends
    // with its dialog.
    const RouteResult result = co_await showing;
    if (!result || !result->canConvert<QTime>())
        co_return std::nullopt;
    co_return result->toTime();
}

} // namespace tz::app
