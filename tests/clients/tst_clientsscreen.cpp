/*
 * Opens the clients tab in a shown window over a test database and checks its summary, filters,
 * painted tiles and live updates. The fixture fills the tables, pushes the screen and reads it
 * back through object names and the tile list's own geometry. Rows written after open() have to
 * reach the screen without a reload, so such tests poll with waitUntil before they compare. Status
 * chips change the total in the summary, while search and age chips narrow just the tiles shown.
 */
#include "repofixture.h"
#include "ui/uitest.h"

#include "app/serviceregistry.h"
#include "app/ui/widgets.h"
#include "clients/ui/clientsscreen.h"
#include "clients/ui/clienttiles.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>

using namespace tz;
using namespace tz::test;

namespace {

// A shown window over a practice database with the repositories the tab reads.
struct TabFixture {
    TabFixture() {
        auto handle = repo.db;
        registry.provide<db::ClientRepository>(
            [handle](app::ServiceRegistry &) { return std::make_shared<db::ClientRepository>(handle); });
        registry.provide<db::ProfileRepository>(
            [handle](app::ServiceRegistry &) { return std::make_shared<db::ProfileRepository>(handle); });
    }
    clients::ClientsScreen *open() {
        screen = new clients::ClientsScreen(app::Repositories::fromRegistry(registry),
                                            app::Hooks<app::ShellHooks>::fromRegistry(registry), repo.clock());
        collect(shown.nav()->push(screen));
        // Tiles or the empty text appear once the first query has answered. Returning earlier
        // would let a test read a tab that is not filled yet.
        waitUntil([this] { return !emptyText().isEmpty() || tiles() > 0; });
        settle();
        return screen;
    }
    // The birth date is set by a separate update, because the repository fixture is given just
    // name and status here. An empty string skips it and leaves the column as it was made.
    qint64 client(const QString &name, const QString &birth, const QString &status = QStringLiteral("IN_PROGRESS")) {
        const qint64 id = repo.client(name, status);
        if (!birth.isEmpty())
            repo.sql(QStringLiteral("UPDATE clients SET date_of_birth = '%1' WHERE id = %2").arg(birth).arg(id));
        return id;
    }
    QString total() const { return screen->findChild<QLabel *>(QStringLiteral("totalLabel"))->text(); }
    // A missing label and a hidden one both read as an empty string. Visibility is asked relative
    // to the screen, so it doesn't depend on the window itself being shown.
    QString emptyText() const {
        auto *l = screen->findChild<QLabel *>(QStringLiteral("emptyText"));
        return l && l->isVisibleTo(screen) ? l->text() : QString();
    }
    QStringList shownNames() const {
        QStringList names;
        for (const auto &c : screen->shownClients())
            names << c.client.fullName;
        return names;
    }
    clients::ClientTileList *tileList() const {
        return screen->findChild<clients::ClientTileList *>(QStringLiteral("clientTiles"));
    }
    QLineEdit *search() const { return screen->findChild<QLineEdit *>(QStringLiteral("clientSearch")); }
    // A hidden list counts as no tiles, whatever rows it still holds.
    int tiles() const {
        auto *list = tileList();
        return list->isVisibleTo(screen) ? list->rowCount() : 0;
    }
    // With several buttons of the same text the last one found is clicked. "Все" stands in both
    // chip rows, so this can't choose between them.
    void click(const QString &chip) {
        QPushButton *b = nullptr;
        for (auto *p : screen->findChildren<QPushButton *>())
            if (p->text() == chip)
                b = p;
        QVERIFY(b);
        b->click();
        settle();
    }
    void shoot(const QString &name) {
        const QString dir = qEnvironmentVariable("TZ_SCREENSHOT_DIR");
        if (!dir.isEmpty() && QDir().mkpath(dir))
            shown.root.grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    TempHome home;
    RepoFixture repo;
    app::ServiceRegistry registry;
    ShownRoot shown;
    // Set by open(); the helpers that read the screen go through it and need that call first.
    clients::ClientsScreen *screen = nullptr;
};

} // namespace

class ClientsScreenTest : public QObject {
    Q_OBJECT
private slots:
    // Scrolled to its end, the list leaves room under its last tile (and its counters) for the
    // shell's floating "+".
    void lastTileClearOfTheFloatingButton() {
        TabFixture f;
        // The numbers are padded to two digits, so sorting by name is also sorting by number.
        for (int i = 0; i < 12; ++i)
            f.client(QStringLiteral("Клиент %1").arg(i, 2, 10, QLatin1Char('0')), QString());
        f.open();
        QVERIFY(waitUntil([&] { return f.tiles() == 12; }));
        auto *list = f.tileList();
        QScrollArea *scroll = nullptr;
        // The right scroll area is recognised by what it holds: the one whose content contains the
        // tile list.
        for (auto *area : f.screen->findChildren<QScrollArea *>())
            if (area->widget()->isAncestorOf(list))
                scroll = area;
        QVERIFY(scroll);
        QCOMPARE(scrolledToLastEntry(scroll), list);
        // Proves that twelve tiles overflow the view. If they all fitted, the end of the list
        // would be in sight without scrolling and the next check would say little.
        QVERIFY(scroll->verticalScrollBar()->value() > 0);
        // The helper's answer is empty when nothing is covered, and otherwise serves as the
        // failure message. Row 11 is the last of the twelve.
        const QString covered = underFloatingButton(scroll->viewport(), list, list->rowRect(11));
        QVERIFY2(covered.isEmpty(), qPrintable(covered));
        // And not much more: a height measured at another width left blank room at the end.
        const int room = scroll->widget()->height() - list->geometry().bottom();
        QVERIFY2(room < 2 * app::kFloatingButtonClearance, qPrintable(QString::number(room)));
    }

    void emptyCardFile() {
        TabFixture f;
        // The table is not empty: this one client is in it and still must not show up in the total
        // or in the list.
        f.repo.client(QStringLiteral("[ЭКСПРЕСС-ЗАПИСЬ]"), QStringLiteral("IN_PROGRESS"), true);
        f.open();
        QCOMPARE(f.total(), QStringLiteral("Всего: 0"));
        QVERIFY(f.screen->findChild<QWidget *>(QStringLiteral("ringEmpty")));
        QCOMPARE(f.emptyText(), QStringLiteral("Список пуст. Нажмите \"+\" для добавления."));
        // The default profile name, its initials in the header.
        auto *name = f.screen->findChild<QLabel *>(QStringLiteral("therapistName"));
        QCOMPARE(name->text(), QStringLiteral("Терапевт"));
        QVERIFY(f.screen->findChild<QWidget *>(QStringLiteral("welcomeHeader")));
    }

    // The summary's ring is drawn full while the query delivers a client and empty otherwise,
    // also when the tab is made again (its pictures are kept between tabs).
    void ringDrawnForItsState() {
        // The ring's object name follows its state, so both names are tried. One pixel near the
        // top edge is enough to tell the states apart: dark when full, light when empty.
        const auto ringTop = [](const clients::ClientsScreen *screen) {
            QWidget *ring = screen->findChild<QWidget *>(QStringLiteral("ringEmpty"));
            if (!ring)
                ring = screen->findChild<QWidget *>(QStringLiteral("ringFull"));
            return ring->grab().toImage().pixelColor(32, 3);
        };
        TabFixture f;
        f.open();
        const QColor empty = ringTop(f.screen);
        const qint64 vera = f.client(QStringLiteral("Вера"), QString());
        QVERIFY(waitUntil([&] { return f.total() == QStringLiteral("Всего: 1"); }));
        settle();
        const QColor full = ringTop(f.screen);
        QVERIFY2(full.lightness() < 100 && empty.lightness() > 150,
                 qPrintable(full.name() + QLatin1Char(' ') + empty.name()));
        // The same tab has to go back to the empty picture, to the very colour it began with.
        f.repo.sql(QStringLiteral("UPDATE clients SET is_deleted = 1 WHERE id = %1").arg(vera));
        QVERIFY(waitUntil([&] { return f.total() == QStringLiteral("Всего: 0"); }));
        settle();
        QCOMPARE(ringTop(f.screen), empty);
        // A second tab in the same process, over its own empty database. Pictures kept from the
        // first tab, the full ring among them, must not appear here.
        TabFixture again;
        again.open();
        QCOMPARE(ringTop(again.screen), empty);
    }

    void filtersAndCounters() {
        TabFixture f;
        // Clock date 2024-05-15.
        const qint64 anna = f.client(QStringLiteral("Анна Петрова"), QStringLiteral("10.03.2015"));
        const qint64 maria = f.client(QStringLiteral("Марианна Ли"), QString(), QStringLiteral("COMPLETED"));
        f.client(QStringLiteral("Олег Сидоров"), QStringLiteral("01.01.1980"), QStringLiteral("COMPLETED"));
        // Three completed sessions for one client and one planned for another give the counters 3
        // and 1. The canceled one is deleted, and the third client has none and so no counter.
        for (int i = 0; i < 3; ++i)
            f.repo.session(maria, {.status = QStringLiteral("COMPLETED")});
        f.repo.session(anna, {.status = QStringLiteral("PLANNED")});
        const qint64 gone = f.repo.session(anna, {.status = QStringLiteral("CANCELED")});
        f.repo.sql(QStringLiteral("UPDATE sessions SET is_deleted = 1 WHERE id = %1").arg(gone));
        f.open();

        QCOMPARE(f.total(), QStringLiteral("Всего: 3"));
        QVERIFY(f.screen->findChild<QWidget *>(QStringLiteral("ringFull")));
        QCOMPARE(f.tiles(), 3);
        // Counters only above zero; the deleted session is not counted.
        QStringList badges;
        for (int row = 0; row < f.tiles(); ++row)
            for (const auto &badge : f.tileList()->shownTile(row).counters())
                badges << QString::number(badge.count);
        // Sorted because the numbers matter here, not which tile comes first.
        badges.sort();
        QCOMPARE(badges, (QStringList{"1", "3"}));
        f.shoot(QStringLiteral("clients-tab"));

        // Found without regard to case and also inside a word, so "Марианна" matches as well.
        f.search()->setText(QStringLiteral("анна"));
        settle();
        QCOMPARE(f.shownNames(), (QStringList{"Анна Петрова", "Марианна Ли"}));
        f.search()->setText(QStringLiteral("петрова "));
        settle();
        QCOMPARE(f.emptyText(), QStringLiteral("Клиенты не найдены"));
        // The search has emptied the list, yet the summary still counts all three clients.
        QCOMPARE(f.total(), QStringLiteral("Всего: 3"));
        f.search()->clear();
        settle();

        f.click(QStringLiteral("Завершили"));
        // The status chip does change the total, and its new result takes a moment, so it is
        // waited for before the names are read.
        QVERIFY(waitUntil([&] { return f.total() == QStringLiteral("Всего: 2"); }));
        settle();
        QCOMPARE(f.shownNames(), (QStringList{"Марианна Ли", "Олег Сидоров"}));
        f.click(QStringLiteral("Дети"));
        QCOMPARE(f.total(), QStringLiteral("Всего: 2"));
        // With no search text the empty list gets the general message, even though it is the age
        // chip that left nothing; "Клиенты не найдены" was shown for a search.
        QCOMPARE(f.emptyText(), QStringLiteral("Список пуст. Нажмите \"+\" для добавления."));
        // Of the two completed clients one has no birth date and fails the age chip, which leaves
        // the one born in 1980.
        f.click(QStringLiteral("Взрослые"));
        QCOMPARE(f.shownNames(), (QStringList{"Олег Сидоров"}));
    }

    // Tiles are painted rows: a long name takes two lines and the rows below move down; a tap is
    // a press and a release on the same tile.
    void tileRowsAndTaps() {
        TabFixture f;
        // Four times the full name is too much for two lines, so the last one must end in an
        // ellipsis. The name also sorts before "Анна", which makes it row 0.
        const QString longName = QStringLiteral("Александра Константиновна Преображенская ").repeated(4).trimmed();
        f.client(QStringLiteral("Анна"), QString());
        const qint64 boris = f.client(QStringLiteral("Борис"), QString());
        f.client(longName, QString());
        f.open();
        auto *list = f.tileList();
        QCOMPARE(list->rowCount(), 3);
        QCOMPARE(list->shownTile(0).item().client.fullName, longName);
        const QStringList lines = list->shownTile(0).nameLines(list->width(), clients::TileStyle{});
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.last().endsWith(QChar(0x2026)));
        QVERIFY(list->rowRect(0).height() > list->rowRect(1).height());
        // QRect's bottom() is the last pixel row inside the rectangle, hence the 1: a tile at 0
        // with a height of 80 has its bottom at 79, and the next one starts at 80 plus the
        // spacing.
        for (int row = 1; row < 3; ++row)
            QCOMPARE(list->rowRect(row).top(), list->rowRect(row - 1).bottom() + 1 + clients::ClientTileList::kSpacing);
        // No spacing follows the last tile.
        QCOMPARE(list->height(), list->rowRect(2).bottom() + 1);
        f.shoot(QStringLiteral("clients-tiles"));

        QList<qint64> opened;
        connect(f.screen, &clients::ClientsScreen::clientOpened, this,
                [&](const db::Client &c) { opened << c.id; });
        // Pressed on one tile and released on another: neither may open.
        QTest::mousePress(list, Qt::LeftButton, {}, list->rowRect(1).center());
        QTest::mouseRelease(list, Qt::LeftButton, {}, list->rowRect(2).center());
        QVERIFY(opened.isEmpty());
        // Between two tiles nothing is hit.
        QCOMPARE(list->rowAt(QPoint(10, list->rowRect(0).bottom() + 4)), -1);
        // A full click opens the client of that row. The list now holds this single id, so the
        // press before it has left nothing behind.
        QTest::mouseClick(list, Qt::LeftButton, {}, list->rowRect(2).center());
        QCOMPARE(opened, QList<qint64>{boris});
    }

    // A name near its column's width is shaped only when its row is laid out for painting; rows
    // further down keep the estimate until the idle preparation shapes them, then take their
    // final heights. Kerned pairs make the estimate too wide, so some rows start too high.
    void farRowsTakeTheirShapedHeights() {
        TabFixture f;
        // These thirty short names sort before the long ones and push them far down the list,
        // where they are not painted at first.
        for (int i = 0; i < 30; ++i)
            f.client(QStringLiteral("А %1").arg(i, 2, 10, QLatin1Char('0')), QString());
        // Sixteen names from 53 to 83 letters, two letters apart, so that some of them come close
        // to the width at which a line breaks.
        for (int k = 26; k < 42; ++k)
            f.client(QStringLiteral("Т") + QStringLiteral("аТ").repeated(k), QString());
        f.open();
        auto *list = f.tileList();
        QCOMPARE(list->rowCount(), 46);
        const clients::TileStyle style;
        const int width = list->width();
        int estimatedWrong = 0;
        for (int row = 0; row < list->rowCount(); ++row) {
            // A tile built afresh has no shaping done for it yet, so its two heights can be
            // compared: the estimate first, then the shaped one.
            const clients::ClientTile fresh = clients::buildClientTile(list->shownTile(row).item());
            estimatedWrong += fresh.heightFor(width, style, false) != fresh.heightFor(width, style, true) ? 1 : 0;
        }
        // Guards the test itself: if every estimate were right, the wait below would have no
        // correction to see.
        QVERIFY(estimatedWrong > 0);
        // Polls until the height laid out for each row equals the one its tile reports.
        QVERIFY(waitUntil([&] {
            for (int row = 0; row < list->rowCount(); ++row)
                if (list->rowRect(row).height() != list->shownTile(row).heightFor(width, style))
                    return false;
            return true;
        }));
        settle();
        // A corrected height moves all rows below it, so the positions are checked again over the
        // whole list and not just where the estimate was wrong.
        for (int row = 1; row < list->rowCount(); ++row)
            QCOMPARE(list->rowRect(row).top(), list->rowRect(row - 1).bottom() + 1 + clients::ClientTileList::kSpacing);
        QCOMPARE(list->height(), list->rowRect(list->rowCount() - 1).bottom() + 1);
    }

    void liveProfileAndList() {
        TabFixture f;
        f.open();
        f.repo.sql(QStringLiteral("UPDATE therapist_profile SET full_name = 'Елена Смирнова'"));
        f.client(QStringLiteral("Вера"), QString());
        // List and header are waited for one after the other, since the profile and the clients
        // come from different tables and neither has to arrive first.
        QVERIFY(waitUntil([&] { return f.tiles() == 1; }));
        QVERIFY(waitUntil([&] {
            return f.screen->findChild<QLabel *>(QStringLiteral("therapistName"))->text() == QStringLiteral("Елена Смирнова");
        }));
        // A blank name stays blank beside the "TR" avatar; only a missing one becomes "Терапевт".
        const auto avatarText = [&] {
            auto *header = f.screen->findChild<QWidget *>(QStringLiteral("welcomeHeader"));
            QStringList names;
            for (auto *w : header->findChildren<QWidget *>())
                names << w->accessibleName();
            return names;
        };
        QVERIFY(avatarText().contains(QStringLiteral("ЕС")));
        f.repo.sql(QStringLiteral("UPDATE therapist_profile SET full_name = '   '"));
        f.client(QStringLiteral("Глеб"), QString());
        QVERIFY(waitUntil([&] { return avatarText().contains(QStringLiteral("TR")); }));
        QCOMPARE(f.screen->findChild<QLabel *>(QStringLiteral("therapistName"))->text().trimmed(), QString());
    }
};

QTEST_MAIN(ClientsScreenTest)
#include "tst_clientsscreen.moc"
