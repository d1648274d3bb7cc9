/*
 * Opens a card for one stored client, waits for its feed to load, then lets a test find parts by
 * object name, click them and read their texts. The constructor registers the repositories and the
 * link handler first, because the card takes its services from the registry. open() has to run
 * before the lookups, which go through the card pointer it sets.
 */
#pragma once

// The client card pushed over a real database, with the repositories it reads, a recording link
// handler and ways to find its parts.

#include "ui/recordingurllauncher.h"
#include "ui/viewfixture.h"

#include "app/ui/urllauncher.h"
#include "clients/ui/clientcardscreen.h"
#include "clients/ui/clientfeedtab.h"
#include "clients/ui/clientsparts.h"
#include "database/schedulerepository.h"

#include <QLabel>

namespace tz::test {

struct CardFixture : ViewFixture {
    CardFixture() {
        provideRepositories();
        shown.root.setUrlLauncher(launcher);
    }
    ~CardFixture() {
        // The screens go and their pending events run while the members below still exist, since
        // members are destroyed only after this body.
        nav()->closeAllAboveFirst();
        settle();
    }

    clients::ClientCardScreen *open(qint64 id) {
        card = push(new clients::ClientCardScreen(repo.row<db::Client>(id),
                                                  clients::clientCardServices(registry, repo.clock())));
        waitUntil([this] { return feed()->hasSessions(); });
        settle();
        return card;
    }
    clients::ClientFeedTab *feed() const { return part<clients::ClientFeedTab>(QStringLiteral("clientFeed")); }
    template <class W = QWidget>
    W *part(const QString &name) const {
        return card->findChild<W *>(name);
    }
    // The one on the card: a part built again leaves its old widget hidden until it is deleted.
    template <class W = QWidget>
    W *shownPart(const QString &name) const {
        // isVisibleTo() ignores whether the card itself is on screen; only a hidden widget between
        // the part and the card, or the part itself, rules it out.
        for (W *w : card->findChildren<W *>(name))
            if (w->isVisibleTo(card))
                return w;
        return nullptr;
    }
    QString text(const QString &name) const {
        // The placeholder tells a label that does not exist from one whose text is blank.
        auto *l = part<QLabel>(name);
        return l ? l->text() : QStringLiteral("<none>");
    }
    // Hidden widgets count too, so a replaced part is included until it is deleted.
    int count(const QString &name) const { return int(card->findChildren<QWidget *>(name).size()); }
    QStringList rowTexts(const QString &name) const {
        QStringList out;
        for (auto *l : card->findChildren<QLabel *>(name))
            out << l->text();
        return out;
    }
    void tap(QWidget *w) {
        // On a null widget the check records a failure and leaves only tap(); the calling test
        // runs on.
        QVERIFY(w);
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        settle();
    }
    // The text is pasted into the statement as SQL, so it can hold several assignments and must
    // bring its own quotes.
    void setBirthAndContacts(qint64 id, const QString &set) {
        repo.sql(QStringLiteral("UPDATE clients SET %1 WHERE id = %2").arg(set).arg(id));
    }
    void shoot(const QString &name) {
        const QString dir = qEnvironmentVariable("TZ_SCREENSHOT_DIR");
        if (!dir.isEmpty() && QDir().mkpath(dir))
            shown.root.grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    std::shared_ptr<test::RecordingUrlLauncher> launcher = std::make_shared<test::RecordingUrlLauncher>();
    QPointer<clients::ClientCardScreen> card;
};

} // namespace tz::test
