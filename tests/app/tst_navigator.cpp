#include "ui/uitest.h"

#include "app/ui/async.h"

#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

using namespace tz::app;
using tz::test::collect;
using tz::test::settle;

namespace {

// A dialog body with a text field and two buttons, so focus has somewhere to go.
QWidget *formContent() {
    auto *w = new QWidget;
    auto *l = new QVBoxLayout(w);
    l->addWidget(new QLineEdit(w));
    l->addWidget(new QPushButton(QStringLiteral("Первая"), w));
    l->addWidget(new QPushButton(QStringLiteral("Вторая"), w));
    return w;
}

} // namespace

class NavigatorTest : public QObject {
    Q_OBJECT
private slots:
    void pushPopDeliversResultAfterTheCloseReturns();
    void closeFromInsideAndReplace();
    void pageCoversRoutesBelowIt();
    void closeAllAboveFirstClosesPagesDialogsAndSheets();
    void dismissal_data();
    void dismissal();
    void focusStaysInsideTheTopOverlay();
    void dialogStartsInItsFirstField();
    void enterPressesTheFocusedButton();
    void routeDeletedFromOutsideCompletesEmpty();
    void lookupFromAnyWidget();
};

void NavigatorTest::pushPopDeliversResultAfterTheCloseReturns() {
    tz::test::ShownRoot r;
    Navigator *nav = r.nav();
    QWidget *first = nav->firstPage();
    QCOMPARE(nav->depth(), 1);
    QVERIFY(!nav->pop(QVariant(1))); // the first page never pops

    QPointer<QWidget> page = new QWidget;
    auto out = collect(nav->push(page));
    QCOMPARE(nav->depth(), 2);
    QCOMPARE(nav->topContent(), page.data());
    QVERIFY(page->isVisible());
    QVERIFY(!first->isVisible());

    ScreenGuard guard(page);
    QVERIFY(guard);
    QVERIFY(nav->pop(QVariant(42)));
    QVERIFY(!guard);           // closed at once...
    QVERIFY(!out->done);       // ...but the awaiting caller resumes only after pop has returned
    QVERIFY(first->isVisible());
    settle();
    QVERIFY(out->done);
    QCOMPARE(out->value, std::optional<QVariant>(QVariant(42)));
    QVERIFY(page.isNull());

    // Popped without a value, the caller gets none.
    auto empty = collect(nav->push(new QWidget));
    nav->pop();
    settle();
    QVERIFY(empty->done);
    QVERIFY(!empty->value.has_value());
}

void NavigatorTest::closeFromInsideAndReplace() {
    tz::test::ShownRoot r;
    Navigator *nav = r.nav();
    auto *page = new QWidget;
    auto *button = new QPushButton(QStringLiteral("Готово"), page);
    QObject::connect(button, &QPushButton::clicked, page, [button] { closeRoute(button, QVariant(QStringLiteral("ok"))); });
    auto out = collect(nav->push(page));
    QTest::mouseClick(button, Qt::LeftButton);
    settle();
    QCOMPARE(out->value, std::optional<QVariant>(QVariant(QStringLiteral("ok"))));
    QCOMPARE(nav->depth(), 1);

    auto old = collect(nav->push(new QWidget));
    auto *next = new QWidget;
    auto replaced = collect(nav->replace(next));
    settle();
    QVERIFY(old->done && !old->value);
    QCOMPARE(nav->depth(), 2);
    QCOMPARE(nav->topContent(), next);
    QVERIFY(!replaced->done);
}

void NavigatorTest::pageCoversRoutesBelowIt() {
    tz::test::ShownRoot r;
    Navigator *nav = r.nav();
    auto *sheet = new QWidget;
    nav->showSheet(sheet);
    QCOMPARE(nav->kindAt(1), RouteKind::Sheet);
    QVERIFY(sheet->isVisible());
    QVERIFY(nav->firstPage()->isVisible()); // dimmed, not hidden

    auto *page = new QWidget;
    nav->push(page); // a page opened from the sheet stands above it
    QVERIFY(!sheet->isVisible());
    QVERIFY(!nav->firstPage()->isVisible());
    nav->pop();
    QVERIFY(sheet->isVisible());
    QVERIFY(nav->firstPage()->isVisible());
    QCOMPARE(nav->topContent(), sheet);
}

void NavigatorTest::closeAllAboveFirstClosesPagesDialogsAndSheets() {
    tz::test::ShownRoot r;
    Navigator *nav = r.nav();
    QWidget *first = nav->firstPage();
    QList<std::shared_ptr<tz::test::Outcome>> outs;
    QList<QPointer<QWidget>> contents{new QWidget, formContent(), formContent(), new QWidget};
    outs << collect(nav->push(contents[0]));
    outs << collect(nav->showDialog(contents[1]));
    outs << collect(nav->showSheet(contents[2]));
    outs << collect(nav->push(contents[3]));
    QCOMPARE(nav->depth(), 5);
    ScreenGuard dialogGuard(contents[1]->findChild<QLineEdit *>());

    nav->closeAllAboveFirst();
    QCOMPARE(nav->depth(), 1);
    QVERIFY(!dialogGuard); // a widget inside a closed dialog counts as gone
    QVERIFY(first->isVisible());
    QVERIFY(ScreenGuard(first));
    settle();
    for (const auto &out : outs) {
        QVERIFY(out->done);
        QVERIFY(!out->value.has_value());
    }
    for (const auto &c : contents)
        QVERIFY(c.isNull());
}

void NavigatorTest::dismissal_data() {
    QTest::addColumn<bool>("sheet");
    QTest::addColumn<bool>("dismissible");
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("closes");
    for (bool sheet : {false, true}) {
        const char *kind = sheet ? "sheet" : "dialog";
        QTest::addRow("%s outside", kind) << sheet << true << "outside" << true;
        QTest::addRow("%s escape", kind) << sheet << true << "escape" << true;
        QTest::addRow("%s inside", kind) << sheet << true << "inside" << false;
        QTest::addRow("%s fixed outside", kind) << sheet << false << "outside" << false;
        QTest::addRow("%s fixed escape", kind) << sheet << false << "escape" << false;
    }
}

void NavigatorTest::dismissal() {
    QFETCH(bool, sheet);
    QFETCH(bool, dismissible);
    QFETCH(QString, how);
    QFETCH(bool, closes);
    tz::test::ShownRoot r;
    Navigator *nav = r.nav();
    auto *content = formContent();
    std::shared_ptr<tz::test::Outcome> out;
    if (sheet) {
        SheetOptions o;
        o.dismissible = dismissible;
        out = collect(nav->showSheet(content, o));
    } else {
        DialogOptions o;
        o.dismissible = dismissible;
        out = collect(nav->showDialog(content, o));
    }
    QWidget *overlay = nav->routeWidgetAt(1);
    if (how == QLatin1String("outside")) {
        QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(5, 5));
    } else if (how == QLatin1String("inside")) {
        QWidget *frame = content->parentWidget();
        QTest::mouseClick(overlay, Qt::LeftButton, {}, frame->geometry().center());
    } else {
        QTest::keyClick(content->findChild<QLineEdit *>(), Qt::Key_Escape);
    }
    settle();
    QCOMPARE(nav->depth(), closes ? 1 : 2);
    QCOMPARE(out->done, closes);
    QVERIFY(!out->value.has_value());
}

void NavigatorTest::focusStaysInsideTheTopOverlay() {
    tz::test::ShownRoot r;
    r.root.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&r.root));
    Navigator *nav = r.nav();
    auto *page = formContent();
    nav->push(page);
    auto *below = page->findChild<QLineEdit *>();
    below->setFocus();
    QCOMPARE(QApplication::focusWidget(), below);

    auto *dialog = formContent();
    nav->showDialog(dialog);
    auto *edit = dialog->findChild<QLineEdit *>();
    QCOMPARE(QApplication::focusWidget(), edit); // the dialog's first control takes the keyboard

    below->setFocus(); // a click or a stray Tab must not reach the page below
    settle();
    QVERIFY(dialog->isAncestorOf(QApplication::focusWidget()));

    // Tab cycles inside the dialog: field, two buttons, back to the field.
    edit->setFocus();
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), edit);

    nav->pop();
    QCOMPARE(QApplication::focusWidget(), below); // focus returns where it was
}

// A dialog opens with the keyboard in its first field: past the header's close button, the
// scroll area of its column and a spin box before it; with no other field, the close button.
// Tab and Shift+Tab never stop on the scroll area.
void NavigatorTest::dialogStartsInItsFirstField() {
    tz::test::ShownRoot r;
    r.root.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&r.root));
    auto *dialog = new QWidget;
    auto *l = new QVBoxLayout(dialog);
    auto *close = new QToolButton(dialog);
    close->setFocusPolicy(Qt::StrongFocus);
    l->addWidget(close);
    auto *scroll = new QScrollArea(dialog);
    auto *column = new QWidget;
    auto *cl = new QVBoxLayout(column);
    cl->addWidget(new QSpinBox(column));
    auto *name = new QLineEdit(column);
    cl->addWidget(name);
    scroll->setWidget(column);
    scroll->setWidgetResizable(true);
    l->addWidget(scroll);
    r.nav()->showDialog(dialog);
    settle();
    QCOMPARE(QApplication::focusWidget(), name);
    // Shift+Tab and Tab pass the scroll area by: it shows no focus, its fields do.
    QWidget *spin = column->findChild<QSpinBox *>();
    for (QWidget *expected : {spin, static_cast<QWidget *>(close), static_cast<QWidget *>(name)}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), expected);
    }
    for (QWidget *expected : {static_cast<QWidget *>(close), spin}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), expected);
    }
    r.nav()->pop();
    settle();

    auto *question = new QWidget;
    auto *ql = new QVBoxLayout(question);
    auto *onlyClose = new QToolButton(question);
    onlyClose->setFocusPolicy(Qt::StrongFocus);
    ql->addWidget(onlyClose);
    r.nav()->showDialog(question);
    settle();
    QCOMPARE(QApplication::focusWidget(), onlyClose);
}

// Outside a QDialog a button takes only Space; in a dialog Enter presses the one that has the
// keyboard too, and nothing when the keyboard is in another control.
void NavigatorTest::enterPressesTheFocusedButton() {
    tz::test::ShownRoot r;
    r.root.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&r.root));
    auto *dialog = formContent();
    r.nav()->showDialog(dialog);
    settle();
    const QList<QPushButton *> buttons = dialog->findChildren<QPushButton *>();
    int first = 0;
    int second = 0;
    QObject::connect(buttons.at(0), &QPushButton::clicked, [&] { ++first; });
    QObject::connect(buttons.at(1), &QPushButton::clicked, [&] { ++second; });
    QTest::keyClick(dialog->findChild<QLineEdit *>(), Qt::Key_Return);
    QCOMPARE(first + second, 0);
    buttons.at(1)->setFocus();
    QTest::keyClick(buttons.at(1), Qt::Key_Return);
    QTest::keyClick(buttons.at(1), Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(second, 2);
    QCOMPARE(first, 0);
}

void NavigatorTest::routeDeletedFromOutsideCompletesEmpty() {
    tz::test::ShownRoot r;
    Navigator *nav = r.nav();
    auto *page = new QWidget;
    auto out = collect(nav->push(page));
    auto *content = new QWidget;
    auto dialog = collect(nav->showDialog(content));
    delete content;
    delete page;
    QCOMPARE(nav->depth(), 1);
    settle();
    QVERIFY(out->done && !out->value);
    QVERIFY(dialog->done && !dialog->value);

    // A navigator that goes away releases its waiting callers too.
    std::shared_ptr<tz::test::Outcome> orphan;
    {
        Navigator local;
        orphan = collect(local.push(new QWidget));
    }
    settle();
    QVERIFY(orphan->done && !orphan->value);
}

void NavigatorTest::lookupFromAnyWidget() {
    tz::test::ShownRoot r;
    auto *page = formContent();
    r.nav()->push(page);
    QCOMPARE(Navigator::of(page->findChild<QLineEdit *>()), r.nav());
    QCOMPARE(RootWindow::of(page->findChild<QLineEdit *>()), &r.root);
    QWidget loose; // not in any window: the only navigator alive
    QCOMPARE(Navigator::of(&loose), r.nav());

    // Through the shortcut, with no window at all, the content is dropped and none comes back.
    std::shared_ptr<tz::test::Outcome> none;
    QPointer<QWidget> orphan = new QWidget;
    {
        tz::app::RootWindow second; // two roots: a loose widget belongs to neither
        none = collect(showDialog(&loose, orphan));
    }
    settle();
    QVERIFY(none->done && !none->value);
    QVERIFY(orphan.isNull());
}

QTEST_MAIN(NavigatorTest)
#include "tst_navigator.moc"
