/*
 * Edits the weekly working hours, one card per weekday, and saves each change at once; the closing
 * buttons only close. The dialog watches the table and passes the rows to its cards, creating,
 * reusing or removing cards to match. A control on a card sends a small change set to the
 * repository in a detached write, and the updated row returns through the same watch to refresh
 * the card. Refreshing must therefore not trigger writes of its own. The dialog also runs the time
 * picker for its cards and switches them to a narrow form by the width of the window.
 */
#include "schedule/ui/workinghoursdialog.h"

#include "app/serviceregistry.h"
#include "app/ui/async.h"
#include "app/ui/card.h"
#include "app/ui/dialogs.h"
#include "app/ui/icons.h"
#include "app/ui/inputpolicy.h"
#include "app/ui/navigator.h"
#include "app/ui/pickers.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "core/logging.h"
#include "core/timeofday.h"
#include "database/schedulerepository.h"
#include "database/watchhookup.h"
#include "core/tasks.h"

#include <QBoxLayout>
#include <QCoroFuture>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QToolButton>

namespace tz::schedule {

using namespace tz::app;

namespace {

constexpr int kNarrowWidth = 400;
constexpr int kSlotMin = 30;
// Sliders count steps, not minutes: slot minutes are 30 + step * 5, so step 18 is 120, and pause
// minutes are step * 5, so step 6 is 30. Changing a minimum or the step size means changing these
// counts too.
constexpr int kSlotSteps = 18; // 30..120
constexpr int kPauseSteps = 6; // 0..30
constexpr int kStep = 5;

// A time field; a wrong one (a break that ends before it starts) is drawn in red.
void styleTimeField(QPushButton *b, bool wrong) {
    // The whole style sheet is replaced on each call, so a field that was red returns to normal as
    // soon as it is styled with wrong = false.
    b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3;"
                                    " border-radius: 10px; padding: 6px 12px; font-weight: bold; }")
                         .arg(cssColor(Colors::card), wrong ? cssColor(Colors::red) : QStringLiteral("white"),
                              cssColor(wrong ? Colors::red : withAlpha(Colors::text, 0.12))));
}

QPushButton *timeField(QWidget *parent) {
    auto *b = new QPushButton(parent);
    b->setCursor(Qt::PointingHandCursor);
    styleTimeField(b, false);
    return b;
}

// The range is in whole steps, so the handle can't rest on a value between two multiples of the
// step size.
QSlider *stepSlider(int steps, QWidget *parent) {
    auto *s = new QSlider(Qt::Horizontal, parent);
    s->setRange(0, steps);
    s->setSingleStep(1);
    s->setPageStep(1);
    s->setTickInterval(1);
    return s;
}

// Wraps the future in a task that startDetached() can run. The bool it yields is dropped.
QCoro::Task<void> finishWrite(QFuture<bool> write) { co_await write; }

} // namespace

// Takes 1 for Monday to 7 for Sunday. A number outside that range gives an empty string instead of
// an index out of bounds.
QString weekdayName(int dayOfWeek) {
    static const QStringList names{QStringLiteral("Понедельник"), QStringLiteral("Вторник"), QStringLiteral("Среда"),
                                   QStringLiteral("Четверг"),     QStringLiteral("Пятница"), QStringLiteral("Суббота"),
                                   QStringLiteral("Воскресенье")};
    return dayOfWeek >= 1 && dayOfWeek <= 7 ? names.at(dayOfWeek - 1) : QString();
}

// Builds the controls without any values. The card is filled by buildWorkingDayRow(), which has to
// follow before it is shown, and again for each later row.
WorkingDayCard::WorkingDayCard(WorkingHoursDialog *dialog, app::Provided<db::ScheduleRepository> schedule,
                               qint64 dayOfWeek, QWidget *parent)
    : QWidget(parent), m_dialog(dialog), m_schedule(std::move(schedule)), m_day(dayOfWeek) {
    setObjectName(QStringLiteral("workingDay%1").arg(dayOfWeek));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *card = new Card(this, Colors::page, 16);
    outer->addWidget(card);
    auto *l = new QVBoxLayout(card);
    l->setContentsMargins(16, 14, 16, 14);
    l->setSpacing(12);

    auto *header = new QHBoxLayout;
    auto *names = new QVBoxLayout;
    names->setSpacing(2);
    m_name = makeLabel(weekdayName(int(dayOfWeek)), TextStyle::largeStrong, Colors::text, card);
    m_name->setObjectName(QStringLiteral("dayName"));
    m_status = makeLabel(QString(), TextStyle::footnoteMedium, Colors::green, card);
    m_status->setObjectName(QStringLiteral("dayStatus"));
    names->addWidget(m_name);
    names->addWidget(m_status);
    header->addLayout(names, 1);
    m_switch = new ToggleSwitch(card);
    m_switch->setObjectName(QStringLiteral("workingSwitch"));
    header->addWidget(m_switch);
    l->addLayout(header);

    // Holds everything that makes sense only on a working day, so that a day off hides it with a
    // single call.
    m_details = new QWidget(card);

    m_details->setObjectName(QStringLiteral("dayDetails"));
    auto *dl = new QVBoxLayout(m_details);
    dl->setContentsMargins(0, 0, 0, 0);
    dl->setSpacing(10);

    auto *hours = new QHBoxLayout;
    hours->addWidget(makeLabel(QStringLiteral("Часы:"), TextStyle::note, withAlpha(Colors::text, 0.7), m_details));
    m_start = timeField(m_details);
    m_start->setObjectName(QStringLiteral("dayStart"));
    m_end = timeField(m_details);
    m_end->setObjectName(QStringLiteral("dayEnd"));
    hours->addWidget(m_start);
    hours->addWidget(makeLabel(QStringLiteral("-"), TextStyle::note, Colors::text, m_details));
    hours->addWidget(m_end);
    hours->addStretch();
    dl->addLayout(hours);

    auto *breakRow = new QHBoxLayout;
    breakRow->addWidget(
        makeLabel(QStringLiteral("Перерыв:"), TextStyle::note, withAlpha(Colors::text, 0.7), m_details));
    // These fields and the add button share one row, and buildWorkingDayRow() shows exactly one of
    // the two.
    m_breakFields = new QWidget(m_details);
    m_breakFields->setObjectName(QStringLiteral("breakFields"));
    auto *bl = new QHBoxLayout(m_breakFields);
    bl->setContentsMargins(0, 0, 0, 0);
    m_breakStart = timeField(m_breakFields);
    m_breakStart->setObjectName(QStringLiteral("breakStart"));
    m_breakEnd = timeField(m_breakFields);
    m_breakEnd->setObjectName(QStringLiteral("breakEnd"));
    bl->addWidget(m_breakStart);
    bl->addWidget(makeLabel(QStringLiteral("-"), TextStyle::note, Colors::text, m_breakFields));
    bl->addWidget(m_breakEnd);
    // Both forms of the delete control exist from the start. setNarrow() chooses between the small
    // icon and the button with text.
    m_deleteIcon = iconButton(Icon::Delete, Colors::red, 20, QStringLiteral("Удалить"), m_breakFields);
    m_deleteIcon->setObjectName(QStringLiteral("deleteBreakIcon"));
    m_deleteButton = textButton(QStringLiteral("Удалить"), Colors::red, m_breakFields);
    m_deleteButton->setObjectName(QStringLiteral("deleteBreak"));
    m_deleteButton->setIcon(makeIcon(Icon::Delete, Colors::red));
    bl->addWidget(m_deleteIcon);
    bl->addWidget(m_deleteButton);
    breakRow->addWidget(m_breakFields);
    m_addBreak = new QPushButton(QStringLiteral("+ Добавить перерыв"), m_details);
    m_addBreak->setObjectName(QStringLiteral("addBreak"));
    m_addBreak->setCursor(Qt::PointingHandCursor);
    m_addBreak->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3;"
                                             " border-radius: 14px; padding: 6px 12px; }")
                                  .arg(cssColor(Colors::accent), cssColor(withAlpha(Colors::accent, 0.1)),
                                       cssColor(withAlpha(Colors::accent, 0.3))));
    breakRow->addWidget(m_addBreak);
    breakRow->addStretch();
    dl->addLayout(breakRow);
    m_breakWarning = makeLabel(QStringLiteral("Конец перерыва должен быть позже начала: пока перерыв не учитывается"),
                               TextStyle::footnote, Colors::red, m_details);
    m_breakWarning->setObjectName(QStringLiteral("breakWarning"));
    m_breakWarning->setWordWrap(true);
    m_breakWarning->hide();
    dl->addWidget(m_breakWarning);

    // A plain QBoxLayout, because its direction is switched at run time to put the sliders side by
    // side or one above the other.
    m_sliders = new QBoxLayout(QBoxLayout::LeftToRight);
    m_sliders->setSpacing(16);
    // The label and the slider are passed as references to the member pointers, so the helper
    // fills m_slotLabel and m_slot, or the pause pair, directly.
    auto sliderColumn = [this](QLabel *&label, QSlider *&slider, int steps) {
        auto *w = new QWidget(m_details);
        auto *c = new QVBoxLayout(w);
        c->setContentsMargins(0, 0, 0, 0);
        c->setSpacing(4);
        label = makeLabel(QString(), 13, QFont::Medium, Colors::text, w);
        slider = stepSlider(steps, w);
        c->addWidget(label);
        c->addWidget(slider);
        m_sliders->addWidget(w, 1);
    };
    sliderColumn(m_slotLabel, m_slot, kSlotSteps);
    sliderColumn(m_pauseLabel, m_pause, kPauseSteps);
    m_slotLabel->setObjectName(QStringLiteral("slotLabel"));
    m_slot->setObjectName(QStringLiteral("slotSlider"));
    m_pauseLabel->setObjectName(QStringLiteral("pauseLabel"));
    m_pause->setObjectName(QStringLiteral("pauseSlider"));
    dl->addLayout(m_sliders);
    l->addWidget(m_details);

    // clicked comes from the user and not from setChecked(), so showing a row does not write it
    // back. The switch says "working" while the field says "day off", hence the inversion: on
    // writes 0, off writes 1.
    connect(m_switch, &QAbstractButton::clicked, this, [this](bool on) {
        db::WorkingHoursCompanion c;
        c.isDayOff = on ? 0 : 1;
        write(c);
    });
    // Each of the four time fields differs only in the change it builds from the picked time. A
    // change set names just that one field.
    pickInto(m_start, [](const QString &t) {
        db::WorkingHoursCompanion c;
        c.startTime = t;
        return c;
    });
    pickInto(m_end, [](const QString &t) {
        db::WorkingHoursCompanion c;
        c.endTime = t;
        return c;
    });
    // A break time may be absent from a row, unlike the start and end of the day, so it is handed
    // over as an optional string.
    pickInto(m_breakStart, [](const QString &t) {
        db::WorkingHoursCompanion c;
        c.breakStartTime = std::optional<QString>(t);
        return c;
    });
    pickInto(m_breakEnd, [](const QString &t) {
        db::WorkingHoursCompanion c;
        c.breakEndTime = std::optional<QString>(t);
        return c;
    });
    // Both ends are written together, so a new break is complete at once. The times match the ones
    // buildWorkingDayRow() falls back to when an end is missing.
    connect(m_addBreak, &QPushButton::clicked, this, [this] {
        db::WorkingHoursCompanion c;
        c.breakStartTime = std::optional<QString>(QStringLiteral("13:00"));
        c.breakEndTime = std::optional<QString>(QStringLiteral("14:00"));
        write(c);
    });
    auto askDelete = [this] { startDetached(lcSchedule, deleteBreak(), QStringLiteral("Working hours break: ")); };
    connect(m_deleteIcon, &QToolButton::clicked, this, askDelete);
    connect(m_deleteButton, &QPushButton::clicked, this, askDelete);
    // Every step the user passes while dragging is written; only whole steps of 5 minutes exist.
    // A row arriving from the table moves the sliders without writing.
    onUserSlide(m_slot, this, [this](int step) {
        // Step 6 gives 30 + 6 * 5 = 60 minutes. The caption changes right away, without waiting
        // for the written row to come back.
        m_shownSlot = kSlotMin + step * kStep;
        showSliderCaptions();
        db::WorkingHoursCompanion c;
        c.defaultSlotDuration = qint64(m_shownSlot);
        write(c);
    });
    onUserSlide(m_pause, this, [this](int step) {
        m_shownPause = step * kStep;
        showSliderCaptions();
        db::WorkingHoursCompanion c;
        c.defaultBufferMinutes = qint64(m_shownPause);
        write(c);
    });
    // Settles which delete control is visible from the start. The dialog corrects this for the
    // real window width in updateNarrow().
    setNarrow(false);
}

// Brings every control in line with the stored row. It runs for each delivery of the watch, also
// for changes this card wrote itself, so it has to give the same result when repeated and must not
// write.
void WorkingDayCard::buildWorkingDayRow(const db::WorkingHour &row) {
    m_row = row;
    // Only the value 1 means a day off; any other number counts as a working day.
    const bool working = row.isDayOff != 1;
    m_status->setText(working ? QStringLiteral("Рабочий день") : QStringLiteral("Выходной"));
    m_status->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(working ? Colors::green : Colors::red)));
    {
        QSignalBlocker block(m_switch);
        m_switch->setChecked(working);
    }
    m_details->setVisible(working);
    m_start->setText(row.startTime);
    m_end->setText(row.endTime);
    // One stored end is enough for the break to be shown. The missing one then appears as 13:00 or
    // 14:00, though the row holds no such value.
    const bool hasBreak = row.breakStartTime || row.breakEndTime;
    m_breakFields->setVisible(hasBreak);
    m_addBreak->setVisible(!hasBreak);
    m_breakStart->setText(row.breakStartTime.value_or(QStringLiteral("13:00")));
    m_breakEnd->setText(row.breakEndTime.value_or(QStringLiteral("14:00")));
    // Stored as chosen, but a break whose end is not after its start blocks nothing until mended.
    const bool inverted = row.breakStartTime && row.breakEndTime &&
                          tryParseTimeOfDay(*row.breakEndTime) <= tryParseTimeOfDay(*row.breakStartTime);
    // Needs both ends stored. Equal times count as wrong too, so 13:00 to 13:00 turns both fields
    // red and shows the warning, while a break with one end missing stays in the normal style.
    styleTimeField(m_breakStart, inverted);
    styleTimeField(m_breakEnd, inverted);
    m_breakWarning->setVisible(inverted);
    // A slider under the pointer keeps its position: the row may lag behind the drag.
    auto place = [](QSlider *s, qint64 minutes, int offset, int steps, int &shown) {
        if (s->isSliderDown())
            return;
        // The caption keeps the stored minutes while the handle goes to the step below, within the
        // range. A slot of 47 gives (47 - 30) / 5 = 3, so the handle stands at 45 and the caption
        // says 47; a slot of 130 gives 20, which is cut to 18.
        shown = int(minutes);
        s->setValue(std::clamp(int((minutes - offset) / kStep), 0, steps));
    };
    place(m_slot, row.defaultSlotDuration, kSlotMin, kSlotSteps, m_shownSlot);
    place(m_pause, row.defaultBufferMinutes, 0, kPauseSteps, m_shownPause);
    showSliderCaptions();
}

// Reads the remembered minutes, not the slider positions, because a stored value may lie between
// two steps or beyond the range.
void WorkingDayCard::showSliderCaptions() {
    m_slotLabel->setText(QStringLiteral("Слот: ") + QString::number(m_shownSlot) + QStringLiteral(" мин"));
    m_pauseLabel->setText(QStringLiteral("Пауза: ") + QString::number(m_shownPause) + QStringLiteral(" мин"));
}

void WorkingDayCard::setNarrow(bool narrow) {
    m_narrow = narrow;
    m_deleteIcon->setVisible(narrow);
    m_deleteButton->setVisible(!narrow);
    m_sliders->setDirection(narrow ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
}

// The picker opens at the time the field shows, and change turns the picked time into the change
// set to write. The card may be deleted by showRows() while the picker is open, so the callback
// holds a QPointer and drops the result if the card has gone.
void WorkingDayCard::pickInto(QPushButton *field, std::function<db::WorkingHoursCompanion(const QString &)> change) {
    connect(field, &QPushButton::clicked, this, [this, field, change] {
        QPointer<WorkingDayCard> self(this);
        startDetached(lcSchedule,
                      m_dialog->pickWorkingTime(field->text(),
                                                [self, change](const QString &t) {
                                                    if (self)
                                                        self->write(change(t));
                                                }),
                      QStringLiteral("Working hours picker: "));
    });
}

// Looks the repository up for each write instead of keeping one. If there is none, the change is
// logged and dropped. The write isn't awaited here; its effect reaches the card as a new row.
void WorkingDayCard::write(const db::WorkingHoursCompanion &changes) {
    const auto repo = m_schedule.find();
    if (!repo) {
        logLine(lcSchedule, QStringLiteral("Working hours write: ") + app::ServiceRegistry::notReady().text());
        return;
    }
    startDetached(lcSchedule, finishWrite(repo->updateWorkingHour(m_day, changes)),
                  QStringLiteral("Working hours write: "));
}

QCoro::Task<void> WorkingDayCard::deleteBreak() {
    ScreenGuard guard(this);
    // The day and the provider are copied into the coroutine frame before the question is asked.
    // After the wait only these copies are used, so the removal doesn't depend on the card's
    // members still being there.
    const qint64 day = m_day;
    const app::Provided<db::ScheduleRepository> schedule = m_schedule;
    auto asking = confirm(this, QStringLiteral("Удалить перерыв?"), QStringLiteral("Рабочее время станет непрерывным."),
                          QStringLiteral("УДАЛИТЬ"), Colors::red, QStringLiteral("ОТМЕНА"));
    const bool yes = co_await asking;
    if (!yes)
        co_return;
    auto repo = schedule.get();
    auto removing = repo->removeBreak(day);
    co_await removing;
}

WorkingHoursDialog::WorkingHoursDialog(app::Repositories repos, app::Pickers pickers, QWidget *parent)
    : QWidget(parent), m_repos(std::move(repos)), m_pickers(std::move(pickers)) {
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(14);
    auto *header = new QHBoxLayout;
    auto *icon = new QLabel(this);
    icon->setPixmap(iconPixmap(Icon::Gear, Colors::accent, 24, devicePixelRatioF()));
    header->addWidget(icon);
    header->addWidget(makeLabel(QStringLiteral("Настройки графика"), TextStyle::headline), 1);
    auto *close = iconButton(Icon::Close, withAlpha(Colors::text, 0.7), 22, QString(), this);
    header->addWidget(close);
    l->addLayout(header);
    auto *about = makeLabel(QStringLiteral("Эти параметры влияют на автоматическое предложение свободных окон и "
                                           "визуальную сетку расписания."),
                            TextStyle::note, withAlpha(Colors::text, 0.6), this);
    about->setWordWrap(true);
    l->addWidget(about);

    // Stands in for the cards until the first rows arrive; showRows() hides it, even if the list
    // is empty.
    m_spinner = new Spinner(28, Colors::accent, 3, this);
    l->addWidget(m_spinner, 0, Qt::AlignHCenter);
    m_list = new QWidget;
    m_list->setStyleSheet(QStringLiteral("background: transparent;"));
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(0, 0, 4, 0);
    m_listLayout->setSpacing(12);
    m_scroll = new FittingScrollArea(m_list, this);
    l->addWidget(m_scroll, 1);
    auto *done = filledButton(QStringLiteral("ГОТОВО"), Colors::accent, this);
    l->addWidget(done);
    setMaximumSize(500, 700 - 48);

    connect(close, &QToolButton::clicked, this, [this] { closeRoute(this); });
    connect(done, &QPushButton::clicked, this, [this] { closeRoute(this); });

    // Calls showRows() with the whole list on each delivery, not with single changes, so the cards
    // are always matched against the complete set of rows.
    db::keepWatching<QList<db::WorkingHour>>(
        this,
        [schedule = m_repos.schedule](QObject *p) { return schedule->watchWorkingHours(p); },
        [this](const QList<db::WorkingHour> &rows) { showRows(rows); },
        [](const QString &text) { logLine(lcSchedule, QStringLiteral("Working hours: ") + text); },
        m_repos.replacements);
}

// isVisibleTo() asks whether the spinner would be seen if the dialog were shown, so the answer is
// also right before the dialog is on screen.
bool WorkingHoursDialog::isLoading() const { return m_spinner->isVisibleTo(this); }

// Matches the cards to the rows by weekday. Existing cards are updated in place, not rebuilt, so a
// slider being dragged or a picker opened from a card survives a refresh. Each weekday is expected
// once in the list.
void WorkingHoursDialog::showRows(const QList<db::WorkingHour> &rows) {
    m_spinner->hide();
    QMap<qint64, WorkingDayCard *> kept;
    for (const db::WorkingHour &row : rows) {
        // take() removes the card from m_cards, so whatever is left there after the loop belongs
        // to weekdays that no longer have a row.
        WorkingDayCard *card = m_cards.take(row.dayOfWeek);
        if (!card)
            card = new WorkingDayCard(this, m_repos.schedule, row.dayOfWeek, m_list);
        card->buildWorkingDayRow(row);
        kept.insert(row.dayOfWeek, card);
    }
    // deleteLater() puts the destruction off until control returns to the event loop, so a card
    // still handling an event of its own isn't destroyed under it.
    for (WorkingDayCard *gone : std::as_const(m_cards))
        gone->deleteLater();
    m_cards = kept;
    // The map runs in weekday order, and inserting a card that is already in the layout moves it.
    // With cards for days 1 and 3, a new row for day 2 lands at index 1 and day 3 moves to index
    // 2.
    int index = 0;
    for (WorkingDayCard *card : std::as_const(m_cards)) // by day_of_week
        m_listLayout->insertWidget(index++, card);
    updateNarrow();
    // The dialog follows the height of the cards, up to the window, once the new cards are laid out.
    QMetaObject::invokeMethod(
        this, [this] { m_scroll->updateGeometry(); }, Qt::QueuedConnection);
}

// Measures the top-level window, not the dialog, whose own width is limited. At 399 pixels the
// cards turn narrow, at 400 they stay wide. It runs after each change of the cards too, because
// new ones start out wide.
void WorkingHoursDialog::updateNarrow() {
    const QWidget *w = window();
    const bool narrow = w && w->width() < kNarrowWidth;
    for (WorkingDayCard *card : std::as_const(m_cards))
        card->setNarrow(narrow);
}

void WorkingHoursDialog::showEvent(QShowEvent *e) {
    QWidget::showEvent(e);
    // The dialog is created without a parent, so the window it ends up in is known only now. If it
    // changes, the filter moves along with it; showing the dialog again in the same window leaves
    // the filter alone.
    if (window() != m_watchedWindow) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = window();
        m_watchedWindow->installEventFilter(this);
    }
    updateNarrow();
}

// Only looks at the resize and passes the event on, so the window still handles it as usual.
bool WorkingHoursDialog::eventFilter(QObject *o, QEvent *e) {
    if (o == m_watchedWindow && e->type() == QEvent::Resize)
        updateNarrow();
    return QWidget::eventFilter(o, e);
}

// The text and the callback are taken by value because they have to outlive the wait for the
// picker. The callback runs only for a valid pick; on every other path the coroutine ends without
// calling it.
QCoro::Task<void> WorkingHoursDialog::pickWorkingTime(QString current, std::function<void(QString)> then) {
    static const QRegularExpression hhmm(QStringLiteral("^(\\d{2}):(\\d{2})$"));
    const auto m = hhmm.match(current);
    if (!m.hasMatch())
        co_return;
    const QTime initial(m.captured(1).toInt(), m.captured(2).toInt());
    // The pattern checks only the digits, so a text such as "25:00" gets this far and is turned
    // away here.
    if (!initial.isValid())
        co_return;
    ScreenGuard guard(this);
    auto picking = m_pickers.time->pickTime(this, initial);
    const std::optional<QTime> picked = co_await picking;
    // A cancelled picker yields no value, and the guard on the dialog is checked again because
    // time has passed since the picker was opened.
    if (!guard || !picked || !picked->isValid())
        co_return;
    // Written with leading zeros, as in "09:05", which is the form the pattern above demands when
    // the same field is picked again.
    then(picked->toString(QStringLiteral("HH:mm")));
}

// Returns at once: the dialog runs in a detached task. Its width limit equals the maximum width
// the dialog sets for itself.
void openWorkingHoursDialog(QWidget *from, const app::Repositories &repos, const app::Pickers &pickers) {
    DialogOptions options;
    options.maxWidth = 500;
    startDetached(lcSchedule, showDialog(from, new WorkingHoursDialog(repos, pickers), options),
                  QStringLiteral("Working hours: "));
}

} // namespace tz::schedule
