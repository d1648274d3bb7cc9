// The desktop input policy (the wheel over value controls, user moves of a slider) and the money
// field, on a shown window.

#include "ui/uitest.h"

#include "app/ui/inputpolicy.h"
#include "app/ui/moneyfield.h"
#include "app/ui/pickers.h"
#include "core/money.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

using namespace tz;
using namespace tz::test;

namespace {

// A page that scrolls, with one control a little way down it.
struct ScrolledPage {
    explicit ScrolledPage(QWidget *control) : control(control) {
        area = new QScrollArea;
        auto *content = new QWidget;
        auto *l = new QVBoxLayout(content);
        l->addSpacing(200);
        l->addWidget(control);
        l->addSpacing(2000);
        area->setWidget(content);
        area->setWidgetResizable(true);
        shown.root.setFirstPage(area);
        settle();
        QApplication::setActiveWindow(&shown.root);
        area->setFocus();
        settle();
    }
    ShownRoot shown;
    QScrollArea *area;
    QWidget *control;
};

// The value a control shows, as text.
QString valueOf(QWidget *w) {
    if (auto *c = qobject_cast<QComboBox *>(w))
        return c->currentText();
    if (auto *s = qobject_cast<QAbstractSlider *>(w))
        return QString::number(s->value());
    if (auto *d = qobject_cast<QDateEdit *>(w))
        return d->date().toString(Qt::ISODate);
    if (auto *s = qobject_cast<QSpinBox *>(w))
        return s->text();
    return {};
}

} // namespace

class InputPolicyTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { app::Motion::setScale(0); }

    // Without the focus the wheel scrolls the page and leaves the value; with it, it changes the
    // value and the page stays. The wheel itself never hands out the focus.
    void wheelMovesTheControlOnlyWithFocus_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("slider") << "slider";
        QTest::newRow("combo box") << "combo";
        QTest::newRow("spin box") << "spin";
        QTest::newRow("date edit") << "date";
        QTest::newRow("two-digit spin box") << "twodigit";
    }
    void wheelMovesTheControlOnlyWithFocus() {
        QFETCH(QString, kind);
        QWidget *control = nullptr;
        if (kind == "slider") {
            auto *s = new QSlider(Qt::Horizontal);
            s->setRange(0, 18);
            s->setValue(4);
            control = s;
        } else if (kind == "combo") {
            auto *c = new QComboBox;
            c->addItems({"За 1 час", "За 2 часа", "За 3 часа"});
            control = c;
        } else if (kind == "spin") {
            auto *s = new QSpinBox;
            s->setValue(50);
            control = s;
        } else if (kind == "date") {
            control = new QDateEdit(QDate(2011, 9, 15));
        } else {
            auto *s = new app::TwoDigitSpinBox(59);
            s->setValue(5);
            control = s;
        }
        ScrolledPage page(control);
        QVERIFY(!(control->focusPolicy() & Qt::WheelFocus & ~Qt::StrongFocus));
        const QString before = valueOf(control);

        turnWheel(control);
        QCOMPARE(valueOf(control), before);
        QVERIFY(!control->hasFocus());
        const int scrolled = pageScroll(control);
        QVERIFY(scrolled > 0);

        QVERIFY(focusOn(control));
        turnWheel(control);
        QVERIFY(valueOf(control) != before);
        QCOMPARE(pageScroll(control), scrolled);
    }

    // The wheel over a scroll bar still scrolls: it is no value control.
    void scrollBarsStayOutOfThePolicy() {
        auto *list = new QScrollArea;
        auto *tall = new QWidget;
        tall->setMinimumHeight(3000);
        list->setWidget(tall);
        ScrolledPage page(list);
        list->setFixedHeight(200);
        settle();
        QVERIFY(!app::valueControlAt(list->verticalScrollBar()));
        turnWheel(list->verticalScrollBar());
        QVERIFY(list->verticalScrollBar()->value() > 0);
    }

    // On a page, Tab and Shift+Tab pass a scroll area of fields by; one with nothing to focus
    // inside keeps its stop, so that the keyboard can scroll it.
    void tabPassesAScrollAreaOfFields() {
        ShownRoot shown;
        auto *page = new QWidget;
        auto *l = new QVBoxLayout(page);
        auto *before = new QPushButton(QStringLiteral("До"), page);
        l->addWidget(before);
        auto *fields = new QScrollArea(page);
        auto *content = new QWidget;
        auto *cl = new QVBoxLayout(content);
        auto *first = new QLineEdit(content);
        auto *second = new QLineEdit(content);
        cl->addWidget(first);
        cl->addWidget(second);
        fields->setWidget(content);
        fields->setWidgetResizable(true);
        l->addWidget(fields);
        auto *text = new QScrollArea(page);
        text->setWidget(new QLabel(QStringLiteral("Текст")));
        l->addWidget(text);
        auto *after = new QPushButton(QStringLiteral("После"), page);
        l->addWidget(after);
        shown.root.setFirstPage(page);
        settle();
        QApplication::setActiveWindow(&shown.root);
        before->setFocus();
        settle();
        for (QWidget *expected : {static_cast<QWidget *>(first), static_cast<QWidget *>(second),
                                  static_cast<QWidget *>(text), static_cast<QWidget *>(after)}) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), expected);
        }
        first->setFocus();
        QTest::keyClick(first, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), before);
    }

    // A dialog opens with the keyboard beside its lists, so the first wheel turn scrolls it;
    // one made of lists only starts on the first.
    void dialogsStartBesideTheirLists() {
        ShownRoot shown;
        QApplication::setActiveWindow(&shown.root);
        auto *content = new QWidget;
        auto *l = new QVBoxLayout(content);
        auto *type = new QComboBox;
        type->addItems({"Прием клиента", "Обучение"});
        auto *search = new QLineEdit;
        l->addWidget(type);
        l->addWidget(search);
        collect(shown.nav()->showDialog(content));
        settle();
        QVERIFY(search->hasFocus());
        turnWheel(type);
        QCOMPARE(type->currentIndex(), 0);

        auto *lists = new QWidget;
        auto *ll = new QVBoxLayout(lists);
        auto *hour = new QSpinBox;
        ll->addWidget(hour);
        ll->addWidget(new QSpinBox);
        collect(shown.nav()->showDialog(lists));
        settle();
        QVERIFY(hour->hasFocus());
        shown.nav()->closeAllAboveFirst();
        settle();
    }

    // What the user does with a slider reaches the screen; the program's own sets do not.
    void userSlidesOnly() {
        auto *slider = new QSlider(Qt::Horizontal);
        slider->setRange(0, 6);
        ScrolledPage page(slider);
        QList<int> seen;
        app::onUserSlide(slider, slider, [&](int v) { seen << v; });
        slider->setValue(2);
        QVERIFY(seen.isEmpty());
        QVERIFY(focusOn(slider));
        QTest::keyClick(slider, Qt::Key_Right);
        QCOMPARE(seen, QList<int>{3});
        slider->setSliderDown(true);
        slider->setSliderPosition(5); // a drag
        slider->setSliderPosition(5);
        slider->setSliderDown(false);
        QCOMPARE(seen, (QList<int>{3, 5}));
        turnWheel(slider);
        QCOMPARE(seen.size(), 3);
        QVERIFY(seen.last() < 5);
        QTest::keyClick(slider, Qt::Key_End);
        QTest::keyClick(slider, Qt::Key_End); // already there: nothing new
        QCOMPARE(seen.last(), 6);
        QCOMPARE(seen.size(), 4);
    }

    // Whole roubles with or without groups of three; everything else is refused.
    void moneyText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("amount"); // -1: refused
        QTest::newRow("digits") << "3500" << qint64(3500);
        QTest::newRow("grouped by a space") << "3 500" << qint64(3500);
        QTest::newRow("grouped by a no-break space") << QString("3\u00A0500") << qint64(3500);
        QTest::newRow("grouped as QLocale writes it") << QLocale(QLocale::Russian).toString(1250000) << qint64(1250000);
        QTest::newRow("blanks around") << "  4 500 " << qint64(4500);
        QTest::newRow("zero") << "0" << qint64(0);
        QTest::newRow("empty") << "" << qint64(0);
        QTest::newRow("blank") << "   " << qint64(0);
        QTest::newRow("negative") << "-500" << qint64(-1);
        QTest::newRow("plus") << "+500" << qint64(-1);
        QTest::newRow("decimals") << "3000.50" << qint64(-1);
        QTest::newRow("decimal comma") << "3000,50" << qint64(-1);
        QTest::newRow("rouble sign") << "3000₽" << qint64(-1);
        QTest::newRow("letters") << "три тысячи" << qint64(-1);
        QTest::newRow("digits and letters") << "12a" << qint64(-1);
        QTest::newRow("groups of two") << "35 00" << qint64(-1);
        QTest::newRow("double space") << "3  500" << qint64(-1);
        QTest::newRow("too long for a number") << "99999999999999999999" << qint64(-1);
    }
    void moneyText() {
        QFETCH(QString, text);
        QFETCH(qint64, amount);
        const std::optional<qint64> read = parseMoney(text);
        if (amount < 0)
            QVERIFY(!read);
        else
            QCOMPARE(read, std::optional<qint64>(amount));
    }

    // The message stands under the field from the check until the text reads.
    void moneyFieldShowsItsMessage() {
        auto *field = new app::MoneyField;
        ScrolledPage page(field);
        field->setText("3000₽");
        QVERIFY(tz::test::child<QLabel>(field, "moneyError")->isHidden()); // nothing is said while typing
        QVERIFY(!field->validate());
        QVERIFY(tz::test::child<QLabel>(field, "moneyError")->isVisible());
        QCOMPARE(tz::test::child<QLabel>(field, "moneyError")->text(), moneyInputError());
        QVERIFY(tz::test::child<QLabel>(field, "moneyError")->y() > field->lineEdit()->geometry().bottom() - 1);
        field->setText("3000.5");
        QVERIFY(tz::test::child<QLabel>(field, "moneyError")->isVisible());
        field->setText("3 000");
        QVERIFY(tz::test::child<QLabel>(field, "moneyError")->isHidden());
        QCOMPARE(field->validate(), std::optional<qint64>(3000));
        field->setValue(4500);
        QCOMPARE(field->text(), QString("4500"));
    }
};

QTEST_MAIN(InputPolicyTest)
#include "tst_inputpolicy.moc"
