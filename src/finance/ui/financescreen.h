#pragma once

#include "finance/financetexts.h"

#include "app/repositories.h"
#include "app/ui/shellhooks.h"
#include "core/clock.h"
#include "database/connection.h"

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tz::db {
class WatchHookup;
}

namespace tz::finance {

// One of the four summary cards; a tap selects its category.
class CategoryCard : public QAbstractButton {
    Q_OBJECT
public:
    CategoryCard(const QString &category, const QString &title, const QColor &color, QWidget *parent = nullptr);
    QString category() const { return m_category; }
    void setValues(const QString &value, const QString &line);
    void setSelected(bool on);
    bool isSelected() const { return m_selected; }
    QString value() const { return m_value; }
    QString line() const { return m_line; }
    QSize sizeHint() const override { return {160, 104}; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_category, m_title, m_value, m_line;
    QColor m_color;
    bool m_selected = false;
};

// The sessions of the selected category, one painted row each: only the rows in view are drawn,
// so a long history costs no widgets.
class HistoryList : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 72;
    explicit HistoryList(QWidget *parent = nullptr);
    void setRows(QList<db::FinanceHistoryRow> rows, const ClientMap &clients);
    int rowCount() const { return int(m_sessions.size()); }
    const db::FinanceHistoryRow &session(int row) const { return m_sessions[row]; }
    HistoryRowText text(int row) const { return historyRowText(m_sessions[row], m_clients); }
    QRect rowRect(int row) const;
    std::function<void(const db::FinanceHistoryRow &)> onTap;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;

private:
    int rowAt(int y) const;
    QList<db::FinanceHistoryRow> m_sessions;
    ClientMap m_clients;
    int m_pressed = -1;
};

// The finance tab: the totals of the chosen period and the sessions of the chosen category,
// read through watched queries that follow every change of the sessions and clients, and
// started again on the new database after it is replaced.
class FinanceScreen : public QWidget {
public:
    // shell: where a session opens.
    // now: what the months of the periods are counted from.
    FinanceScreen(app::Repositories repos, app::Hooks<app::ShellHooks> shell, NowSource now = systemNow,
                  QWidget *parent = nullptr);

    QString selectedPeriod() const { return m_period; }
    QString selectedCategory() const { return m_category; }
    void selectPeriod(const QString &period);
    void selectCategory(const QString &category);

    // What tests read.
    bool hasDelivered() const;
    const db::FinanceSummary &summary() const { return m_summary; }
    QString warningText() const;
    QString historyCaption() const;
    QString emptyText() const;
    bool isHistoryEmptyShown() const;
    QString profitText() const;
    QString incomeText() const;
    QString expensesText() const;

private:
    void showSummary();
    void showHistory();
    void openSession(const db::FinanceHistoryRow &s);
    void takeHistory(QList<db::FinanceHistoryRow> rows);
    void restartHistory();

    app::Repositories m_repos;
    NowSource m_now;
    app::Hooks<app::ShellHooks> m_shell;
    QString m_period;
    QString m_category;
    db::FinanceSummary m_summary;
    QList<db::FinanceHistoryRow> m_sessions;
    ClientMap m_clients;
    // The history is read a first page at a time: a page fills the view at once, the whole list
    // follows on the worker while the page is shown. -1 reads every row.
    int m_historyLimit;
    bool m_historyComplete = false;
    int m_historyRun = 0; // counts the history's restarts, so a late step of an older one does nothing

    db::WatchHookup *m_summaryHookup = nullptr;
    db::WatchHookup *m_historyHookup = nullptr;
    db::WatchHookup *m_clientsHookup = nullptr;

    QList<QPushButton *> m_chips;
    QAbstractButton *m_warning;
    QLabel *m_warningLabel;
    QLabel *m_profit, *m_income, *m_expenses;
    QList<CategoryCard *> m_cards;
    QLabel *m_caption;
    QLabel *m_empty;
    HistoryList *m_history;
};

} // namespace tz::finance
