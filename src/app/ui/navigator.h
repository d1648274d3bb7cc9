#pragma once

#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <QCoroTask>

#include <coroutine>
#include <memory>
#include <optional>
#include <vector>

namespace tz::app {

// What a closed page, dialog or sheet hands back: none when it was dismissed or closed without one.
using RouteResult = std::optional<QVariant>;

enum class RouteKind { Page, Dialog, Sheet };

struct DialogOptions {
    bool dismissible = true; // a click outside and Escape close it with no result
    bool bare = false;       // the content paints its own card
    int width = 0;           // 0: as wide as the content asks, within minWidth..maxWidth
    int minWidth = 280;
    int maxWidth = 560;
    int padding = 24;
    int radius = 24;
    // It holds no row of the database (only dates, say) and follows a replaced database itself,
    // so it stays open when one is swapped in (closeAllHoldingRows).
    bool keepOnReplacement = false;
};

struct SheetOptions {
    bool dismissible = true; // a click outside, dragging it down and Escape close it with no result
    bool bare = false;       // transparent sheet: the content paints its own card
    bool handle = true;      // the grab handle on top of the standard card
    int maxWidth = 640;
    int radius = 24;
};

namespace detail {
struct RouteCompletion {
    bool done = false;
    RouteResult result;
    std::coroutine_handle<> waiter;
    void complete(RouteResult r);
};
struct RouteAwaiter {
    std::shared_ptr<RouteCompletion> completion;
    bool await_ready() const noexcept { return completion->done; }
    void await_suspend(std::coroutine_handle<> h) noexcept { completion->waiter = h; }
    RouteResult await_resume() { return std::move(completion->result); }
};
class OverlayRoute;
} // namespace detail

// The one stack of the window: the first page, pages pushed over it, and every modal dialog and
// bottom sheet as an in-window overlay. A pushed page covers everything below it; an overlay dims
// what is below, keeps the keyboard focus inside itself and blocks clicks outside.
//
// push/showDialog/showSheet return a task that completes (after the current event) with the
// route's result once the route closes, however it closes. Callers that do not need the result
// simply drop the task. A page or dialog closes itself with closeRoute(this, value):
//
//     auto editing = showDialog(this, new ClientEditor(row));
//     auto id = co_await std::move(editing);   // none: nothing was saved
//     if (!guard || !id) co_return;
//
// Dialogs and sheets get the standard card (card colour, radius 24; sheets with a grab handle and
// square bottom corners) unless their options say bare, when the content paints its own.
class Navigator : public QWidget {
    Q_OBJECT
public:
    explicit Navigator(QWidget *parent = nullptr);
    ~Navigator() override;

    // The bottom route; it is never closed by pop or closeAllAboveFirst.
    void setFirstPage(QWidget *page);
    QWidget *firstPage() const;

    QCoro::Task<RouteResult> push(QWidget *page);
    QCoro::Task<RouteResult> showDialog(QWidget *content, DialogOptions options = {});
    QCoro::Task<RouteResult> showSheet(QWidget *content, SheetOptions options = {});
    // Closes the top route above the first (with no result) and pushes page in its place.
    QCoro::Task<RouteResult> replace(QWidget *page);

    // Closes the top route above the first with the result; false when only the first is left.
    bool pop(RouteResult result = std::nullopt);
    // Closes the route that holds the widget (the route itself or anything inside it).
    bool close(QWidget *insideRoute, RouteResult result = std::nullopt);
    // Every page above the first, and every dialog and sheet, closed without a result.
    void closeAllAboveFirst();
    // The same before the database is swapped for another file, whose row ids mean other rows;
    // dialogs opened with keepOnReplacement directly above the first page stay.
    void closeAllHoldingRows();

    int depth() const { return int(m_routes.size()); }
    RouteKind kindAt(int index) const;
    // The page itself, or the dialog's or sheet's content as it was passed in.
    QWidget *contentAt(int index) const;
    // The full-size widget of the route: the page, or the overlay holding the backdrop.
    QWidget *routeWidgetAt(int index) const;
    QWidget *topContent() const { return m_routes.empty() ? nullptr : contentAt(depth() - 1); }
    // The index of the route holding the widget, or -1.
    int indexOf(const QWidget *insideRoute) const;

    // The navigator that a widget belongs to: its ancestor, else the one of its window, else the
    // only navigator alive.
    static Navigator *of(const QWidget *w);

signals:
    void routesChanged();

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    struct Route {
        RouteKind kind = RouteKind::Page;
        QPointer<QWidget> widget;  // page or overlay
        QPointer<QWidget> content; // page or overlay content
        const QObject *identity = nullptr;        // the route widget, also after it is gone
        const QObject *contentIdentity = nullptr;
        std::shared_ptr<detail::RouteCompletion> completion;
        QPointer<QWidget> focusBefore;
        bool keepOnReplacement = false;
    };

    QCoro::Task<RouteResult> open(RouteKind kind, QWidget *widget, QWidget *content, bool keepOnReplacement = false);
    std::shared_ptr<detail::RouteCompletion> addRoute(RouteKind kind, QWidget *widget, QWidget *content,
                                                      bool keepOnReplacement);
    void closeAt(int index, RouteResult result);
    void onRouteDestroyed(QObject *o);
    void updateVisibility();
    void keepFocusInside(QWidget *now);
    static void focusFirstIn(QWidget *w);

    std::vector<Route> m_routes;
    QMetaObject::Connection m_focusWatch;
    friend class detail::OverlayRoute;
};

// Shortcuts from any widget to its navigator. Without a navigator the widget passed in is
// deleted and the task completes with no result.
QCoro::Task<RouteResult> pushPage(const QWidget *from, QWidget *page);
QCoro::Task<RouteResult> showDialog(const QWidget *from, QWidget *content, DialogOptions options = {});
QCoro::Task<RouteResult> showSheet(const QWidget *from, QWidget *content, SheetOptions options = {});
// Closes the page, dialog or sheet that holds the widget, with a result.
bool closeRoute(QWidget *insideRoute, RouteResult result = std::nullopt);

} // namespace tz::app
