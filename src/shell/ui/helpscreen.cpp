/*
 * Shows bundled markdown help pages beside a table of contents, which is a fixed column on wide
 * windows and a slide-over drawer on narrow ones. Tiles and links inside a page both end in
 * openHelpLink, which sets the current asset and starts loadHelpPage. The asset is read on a
 * worker thread, then parsed, restyled and shown back on the GUI thread, and a counter discards
 * reads that a newer request has overtaken. A failed read becomes an error page that takes the
 * same path. The selected tile is derived from the current asset, so no separate selection is
 * stored.
 */
#include "shell/ui/helpscreen.h"

#include "app/ui/async.h"
#include "app/ui/helphint.h"
#include "app/ui/navigator.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"

#include "core/errors.h"
#include "core/logging.h"

#include <QAbstractTextDocumentLayout>
#include <QCoroFuture>
#include <QFile>
#include <QHash>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace tz::shell {

using namespace app;

// Each asset path is compared as a string with the current asset to mark the selected tile, so it
// must be written exactly as helpLinkTarget returns it. Each icon name needs an entry in
// helpIconFor. The list is built once, and the returned reference stays valid afterwards.
const QList<HelpTocEntry> &helpTableOfContents() {
    static const QList<HelpTocEntry> entries = {
        {QStringLiteral("Оглавление"), QStringLiteral("assets/help/index.md"), QStringLiteral("book_rounded")},
        {QStringLiteral("Облако и Бэкап"), QStringLiteral("assets/help/safe.md"), QStringLiteral("lock_rounded")},
        {QStringLiteral("ИИ Ассистент"), QStringLiteral("assets/help/assistant.md"), QStringLiteral("psychology_rounded")},
        {QStringLiteral("Машина времени"), QStringLiteral("assets/help/time_machine.md"), QStringLiteral("history_rounded")},
        {QStringLiteral("Электронная картотека"), QStringLiteral("assets/help/clients.md"), QStringLiteral("people_rounded")},
        {QStringLiteral("Шахматка и AR-камера"), QStringLiteral("assets/help/schedule.md"),
         QStringLiteral("calendar_today_rounded")},
        {QStringLiteral("Сравнение и Динамика"), QStringLiteral("assets/help/compare.md"), QStringLiteral("compare_rounded")},
        {QStringLiteral("Экспресс-старт"), QStringLiteral("assets/help/express.md"), QStringLiteral("offline_bolt_rounded")},
        {QStringLiteral("Финансы и Учет"), QStringLiteral("assets/help/finance.md"), QStringLiteral("wallet_rounded")},
        {QStringLiteral("Супервизия и Отчеты"), QStringLiteral("assets/help/reporting.md"),
         QStringLiteral("assignment_rounded")},
    };
    return entries;
}

Icon helpIconFor(const QString &key) {
    static const QHash<QString, Icon> icons = {
        {QStringLiteral("book_rounded"), Icon::Book},
        {QStringLiteral("lock_rounded"), Icon::Lock},
        {QStringLiteral("psychology_rounded"), Icon::Psychology},
        {QStringLiteral("history_rounded"), Icon::History},
        {QStringLiteral("people_rounded"), Icon::People},
        {QStringLiteral("calendar_today_rounded"), Icon::Calendar},
        {QStringLiteral("compare_rounded"), Icon::Compare},
        {QStringLiteral("offline_bolt_rounded"), Icon::Bolt},
        {QStringLiteral("wallet_rounded"), Icon::Wallet},
        {QStringLiteral("assignment_rounded"), Icon::Clipboard},
    };
    // A key without an entry gets the question mark icon instead of failing.
    return icons.value(key, Icon::HelpOutline);
}

// Drops everything from the first "#" on, then adds the asset prefix unless it is already there.
// "safe.md#top" is reduced to "safe.md" and prefixed, while a pure anchor such as "#top" gives an
// empty string, which openHelpLink ignores.
QString helpLinkTarget(const QString &link) {
    QString target = link.section(QLatin1Char('#'), 0, 0);
    if (target.isEmpty())
        return {};
    if (!target.startsWith(kHelpAssetPrefix))
        target.prepend(kHelpAssetPrefix);
    return target;
}

namespace {

// One stretch of characters and its finished format, noted while the document is being walked and
// applied afterwards.
struct Range {
    int start;
    int length;
    QTextCharFormat format;
};

// The character format of one kind of block; links keep their own colour.
QTextCharFormat blockTextFormat(const QTextBlockFormat &bf) {
    QTextCharFormat f;
    f.setFontFamilies({QString::fromLatin1(kFontFamily)});
    // Headings are tested before quotes, so a heading inside a quote keeps its heading style.
    // Levels 4 to 6 have no case of their own and get the quote or body style.
    switch (bf.headingLevel()) {
    case 1:
        f.setProperty(QTextFormat::FontPixelSize, 28);
        f.setFontWeight(QFont::Bold);
        f.setForeground(Colors::accent);
        return f;
    case 2:
        f.setProperty(QTextFormat::FontPixelSize, 22);
        f.setFontWeight(QFont::Bold);
        f.setForeground(Colors::text);
        return f;
    case 3:
        f.setProperty(QTextFormat::FontPixelSize, 18);
        f.setFontWeight(QFont::Bold);
        f.setForeground(Colors::blue);
        return f;
    default:
        break;
    }
    // The property reads as 0 when it is not set, so ordinary paragraphs fall through to the body
    // style.
    if (bf.intProperty(QTextFormat::BlockQuoteLevel) > 0) {
        f.setProperty(QTextFormat::FontPixelSize, 15);
        f.setFontItalic(true);
        f.setForeground(withAlpha(Colors::text, 0.6));
        return f;
    }
    f.setProperty(QTextFormat::FontPixelSize, 16);
    f.setForeground(withAlpha(Colors::text, 0.87));
    return f;
}

bool isCode(const QTextCharFormat &f) { return f.fontFixedPitch() || f.font().fixedPitch(); }

} // namespace

// Works in two passes: the first only reads blocks and fragments and collects the new formats, the
// second writes them. Writing during the walk would split or merge the very fragments being
// iterated. Call it after each setMarkdown, which replaces the content along with its formats.
void styleHelpDocument(QTextDocument *doc) {
    QList<Range> ranges;
    QList<std::pair<int, QTextBlockFormat>> blocks;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        QTextBlockFormat bf = b.blockFormat();
        const bool heading = bf.headingLevel() > 0;
        bf.setLineHeight(heading ? 140 : 160, QTextBlockFormat::ProportionalHeight);
        if (bf.intProperty(QTextFormat::BlockQuoteLevel) > 0)
            bf.setBackground(withAlpha(Colors::text, 0.05));
        if (bf.hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth))
            bf.setBackground(withAlpha(Colors::text, 0.12)); // the colour of the rule itself
        blocks.append({b.position(), bf});

        const QTextCharFormat base = blockTextFormat(b.blockFormat());
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            const QTextCharFormat own = frag.charFormat();
            QTextCharFormat f = own;
            // On a conflict the base format wins. The body style sets neither weight nor italics,
            // so bold and italic words from the markdown survive in ordinary text.
            f.merge(base);
            // The importer's relative sizes would override the pixel sizes of the theme.
            f.clearProperty(QTextFormat::FontPointSize);
            f.clearProperty(QTextFormat::FontSizeAdjustment);
            // Must follow the merge, which has just overwritten the link's colour with that of the
            // block.
            if (own.isAnchor()) {
                f.setForeground(Colors::blue);
                f.setFontUnderline(true);
            }
            // Runs after the link step, so code inside a link takes the code colour but keeps the
            // underline and stays clickable, since the format started as a copy of the fragment's
            // own.
            if (isCode(own)) {
                f.setFontFamilies({QStringLiteral("monospace")});
                f.setFontFixedPitch(true);
                f.setForeground(Colors::accent);
                f.setBackground(withAlpha(Colors::text, 0.08));
            }
            ranges.append({frag.position(), frag.length(), f});
        }
    }
    // Grouping the changes makes them one edit, so the document does not announce each format
    // change separately.
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    // The positions noted in the first pass stay valid because only formats change and no
    // character is added or removed.
    for (const auto &[position, bf] : blocks) {
        cursor.setPosition(position);
        cursor.setBlockFormat(bf);
    }
    for (const Range &r : ranges) {
        // The first call places both ends of the selection, the second moves only its end: start
        // 10 with length 5 selects characters 10 to 14.
        cursor.setPosition(r.start);
        cursor.setPosition(r.start + r.length, QTextCursor::KeepAnchor);
        cursor.setCharFormat(r.format);
    }
    cursor.endEditBlock();
}

namespace {

// The page view: selectable markdown with an accent bar beside block quotes.
class HelpMarkdownView : public QTextBrowser {
public:
    explicit HelpMarkdownView(QWidget *parent) : QTextBrowser(parent) {
        // The browser must not follow links itself. It still emits anchorClicked, and openHelpLink
        // then loads the target through the screen's own reader.
        setOpenLinks(false);
        setOpenExternalLinks(false);
        setFrameShape(QFrame::NoFrame);
        setTextInteractionFlags(Qt::TextBrowserInteraction | Qt::TextSelectableByKeyboard);
        document()->setDocumentMargin(32);
        setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; border: none;"
                                     " selection-background-color: %1; selection-color: black; }")
                          .arg(cssColor(withAlpha(Colors::accent, 0.8))));
        QPalette p = palette();
        p.setColor(QPalette::Base, Colors::page);
        p.setColor(QPalette::Text, withAlpha(Colors::text, 0.87));
        p.setColor(QPalette::Link, Colors::blue);
        setPalette(p);
    }

protected:
    void paintEvent(QPaintEvent *e) override {
        // The text is painted first and the quote bars go on top of it, over the background that
        // styleHelpDocument gives to quotes.
        QTextBrowser::paintEvent(e);
        QPainter p(viewport());
        // Block rectangles are in document coordinates, so the scroll position is subtracted: with
        // the view scrolled by 300, a block at y 500 is drawn at y 200.
        const QPointF offset(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
        QAbstractTextDocumentLayout *layout = document()->documentLayout();
        for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
            if (b.blockFormat().intProperty(QTextFormat::BlockQuoteLevel) <= 0)
                continue;
            const QRectF r = layout->blockBoundingRect(b).translated(offset);
            // Quotes fully above or below the visible part are skipped.
            if (r.bottom() < 0 || r.top() > viewport()->height())
                continue;
            p.fillRect(QRectF(r.left(), r.top(), 4, r.height()), Colors::accent);
        }
    }
};

} // namespace

// Reads from the Qt resources compiled into the program. loadHelpPage calls it on a worker thread,
// so it must not touch widgets; the exception it throws is turned into the error page there.
QString HelpScreen::readBundledAsset(const QString &asset) {
    QFile file(QStringLiteral(":/") + asset);
    if (!file.open(QIODevice::ReadOnly))
        throw AppException(QStringLiteral("Unable to load asset: \"%1\".").arg(asset));
    return QString::fromUtf8(file.readAll());
}

// --- contents tiles ---

HelpTocTile::HelpTocTile(const HelpTocEntry &entry, bool wide, QWidget *parent)
    : QAbstractButton(parent), m_entry(entry), m_wide(wide) {
    setText(entry.title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(entry.title);
}

void HelpTocTile::setSelected(bool selected) {
    // Page loads call this on every tile, so only the tiles whose state really changes are
    // repainted.
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

QSize HelpTocTile::sizeHint() const { return {240, 48}; }

void HelpTocTile::enterEvent(QEnterEvent *e) {
    m_hover = true;
    update();
    QAbstractButton::enterEvent(e);
}

void HelpTocTile::leaveEvent(QEvent *e) {
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(e);
}

// On a 240 by 48 tile the box spans x 12 to 228. The icon starts at 28, and the text starts at 64
// and is 156 wide, which leaves 8 pixels before the right edge of the box.
void HelpTocTile::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(12, 2, -12, -2);
    QColor background = Qt::transparent;
    // Selection takes precedence over hover and focus. A drawer tile gets an accent tint because
    // the drawer panel is already painted in the card colour, on which the column's fill would not
    // show.
    if (m_selected)
        background = m_wide ? Colors::card : withAlpha(Colors::accent, 0.1);
    else if (m_hover || hasFocus())
        background = withAlpha(Colors::text, 0.05);
    if (background.alpha() > 0) {
        QPainterPath path;
        path.addRoundedRect(box, 12, 12);
        p.fillPath(path, background);
    }
    const QColor iconColor = m_selected ? Colors::accent : withAlpha(Colors::text, 0.38);
    const QPixmap icon = iconPixmap(helpIconFor(m_entry.icon), iconColor, 20, devicePixelRatioF());
    const qreal iconX = box.left() + 16;
    p.drawPixmap(QPointF(iconX, box.center().y() - 10), icon);
    p.setFont(appFont(14, m_selected ? QFont::Bold : QFont::Normal));
    p.setPen(m_selected ? Colors::text : withAlpha(Colors::text, 0.6));
    const QRectF textRect(iconX + 20 + 16, box.top(), box.right() - iconX - 36 - 8, box.height());
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
               p.fontMetrics().elidedText(m_entry.title, Qt::ElideRight, int(textRect.width())));
}

// --- the screen ---

HelpScreen::HelpScreen(const QString &initialAsset, AssetReader reader, QWidget *parent)
    : QWidget(parent), m_initialAsset(initialAsset), m_reader(std::move(reader)) {
    // The widgets have to exist before the layout choice and the first load, which both use them.
    // applyLayout is called explicitly because Qt delays the resize event of a hidden widget until
    // it is shown.
    buildHelpScreen();
    m_currentAsset = m_initialAsset;
    resize(parent ? parent->size() : QSize(1000, 700));
    applyLayout();
    startDetached(lcApp, loadHelpPage(), QStringLiteral("Help: "));
}

void HelpScreen::buildHelpScreen() {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Colors::page);
    setPalette(pal);
    setFocusPolicy(Qt::StrongFocus);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *header = new QWidget(this);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(8, 8, 16, 8);
    headerRow->setSpacing(4);
    auto *back = iconButton(Icon::ArrowBack, Colors::text, 22, QStringLiteral("Назад"), header);
    connect(back, &QToolButton::clicked, this, [this] { closeRoute(this); });
    headerRow->addWidget(back);
    m_menuButton = iconButton(Icon::Menu, Colors::text, 22, QStringLiteral("Содержание"), header);
    m_menuButton->setObjectName(QStringLiteral("menuButton"));
    connect(m_menuButton, &QToolButton::clicked, this, &HelpScreen::openDrawer);
    headerRow->addWidget(m_menuButton);
    headerRow->addSpacing(4);
    headerRow->addWidget(makeLabel(QStringLiteral("Вики терапевта"), TextStyle::headline, Colors::text, header), 1);
    outer->addWidget(header);

    auto *body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    m_tocColumn = buildHelpToc();
    body->addWidget(m_tocColumn);

    // The order of adding matters: loadHelpPage selects index 0 for the spinner and index 1 for
    // the page.
    m_pageStack = new QStackedWidget(this);
    auto *spinnerBox = new QWidget(m_pageStack);
    auto *spinnerLayout = new QVBoxLayout(spinnerBox);
    m_spinner = new Spinner(32, Colors::accent, 3, spinnerBox);
    m_spinner->setObjectName(QStringLiteral("spinner"));
    spinnerLayout->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_pageStack->addWidget(spinnerBox);
    m_view = buildHelpMarkdown();
    m_view->setObjectName(QStringLiteral("markdownView"));
    m_pageStack->addWidget(m_view);
    body->addWidget(m_pageStack, 1);
    outer->addLayout(body, 1);

    // The drawer belongs to no layout, so that it can cover the whole screen; openDrawer and
    // resizeEvent set its geometry by hand.
    m_drawer = buildHelpDrawer();
}

// Needs m_pageStack to exist already, since the view is created as its child.
QTextBrowser *HelpScreen::buildHelpMarkdown() {
    auto *view = new HelpMarkdownView(m_pageStack);
    connect(view, &QTextBrowser::anchorClicked, this,
            [this](const QUrl &url) { openHelpLink(url.toString(QUrl::PrettyDecoded)); });
    return view;
}

HelpTocTile *HelpScreen::buildHelpTocTile(const HelpTocEntry &entry, bool wide, QWidget *parent) {
    auto *tile = new HelpTocTile(entry, wide, parent);
    // The entry is captured by value, so the handler does not depend on the reference passed in.
    connect(tile, &QAbstractButton::clicked, this, [this, entry] { openTocEntry(entry); });
    return tile;
}

// Serves both the column and the drawer. The tiles are also appended to the caller's list, through
// which updateSelection reaches them later.
QWidget *HelpScreen::buildTileList(bool wide, QList<HelpTocTile *> &tiles, QWidget *parent) {
    auto *list = new QWidget(parent);
    auto *layout = new QVBoxLayout(list);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    for (const HelpTocEntry &entry : helpTableOfContents()) {
        HelpTocTile *tile = buildHelpTocTile(entry, wide, list);
        layout->addWidget(tile);
        tiles.append(tile);
    }
    // The stretch takes up the spare height, so the tiles stay together at the top.
    layout->addStretch(1);
    auto *scroll = new QScrollArea(parent);
    scroll->setWidget(list);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

QWidget *HelpScreen::buildHelpToc() {
    // The column with a thin light line along its right edge.
    auto *column = new QWidget(this);
    // One of the 280 pixels goes to the separator line, which leaves 279 for the tiles.
    column->setFixedWidth(280);
    auto *row = new QHBoxLayout(column);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto *inner = new QWidget(column);
    auto *innerLayout = new QVBoxLayout(inner);
    innerLayout->setContentsMargins(0, 20, 0, 20);
    innerLayout->addWidget(buildTileList(true, m_columnTiles, inner));
    row->addWidget(inner, 1);
    auto *line = new QWidget(column);
    line->setFixedWidth(1);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(cssColor(withAlpha(Colors::text, 0.1))));
    row->addWidget(line);
    return column;
}

namespace {

// Covers the screen while the drawer is open; a click beside the panel closes it.
class DrawerBackdrop : public QWidget {
public:
    DrawerBackdrop(QWidget *parent, std::function<void()> onClose) : QWidget(parent), m_onClose(std::move(onClose)) {}
    QWidget *panel = nullptr;

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        // An alpha of 138 out of 255 darkens the screen behind by about 54 percent.
        p.fillRect(rect(), QColor(0, 0, 0, 138));
    }
    void mousePressEvent(QMouseEvent *e) override {
        // Presses that the panel's children leave unhandled travel up to this widget as well, so
        // the position has to be checked or a click on an empty spot of the panel would close the
        // drawer. Without a panel, any press closes it.
        if (!panel || !panel->geometry().contains(e->position().toPoint()))
            m_onClose();
    }
    void keyPressEvent(QKeyEvent *e) override {
        // While a drawer tile has the focus, its unhandled keys arrive here before they reach the
        // screen. Returning without the base call stops Escape from travelling further.
        if (e->key() == Qt::Key_Escape) {
            m_onClose();
            return;
        }
        QWidget::keyPressEvent(e);
    }

private:
    std::function<void()> m_onClose;
};

} // namespace

QWidget *HelpScreen::buildHelpDrawer() {
    auto *backdrop = new DrawerBackdrop(this, [this] { closeDrawer(); });
    backdrop->hide();
    auto *panel = new QWidget(backdrop);
    panel->setAutoFillBackground(true);
    QPalette pal = panel->palette();
    pal.setColor(QPalette::Window, Colors::card);
    panel->setPalette(pal);
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 32, 0, 16);
    layout->setSpacing(8);
    auto *books = new QLabel(panel);
    books->setPixmap(iconPixmap(Icon::Book, Colors::accent, 48, devicePixelRatioF()));
    layout->addWidget(books, 0, Qt::AlignHCenter);
    auto *caption = makeLabel(QStringLiteral("СОДЕРЖАНИЕ"), TextStyle::bodyStrong, Colors::text, panel);
    QFont f = caption->font();
    f.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    caption->setFont(f);
    layout->addWidget(caption, 0, Qt::AlignHCenter);
    layout->addSpacing(12);
    layout->addWidget(buildTileList(false, m_drawerTiles, panel), 1);
    // The backdrop needs the panel to tell inside clicks from outside ones, and m_drawerPanel is
    // kept for resizing.
    backdrop->panel = panel;
    m_drawerPanel = panel;
    return backdrop;
}

bool HelpScreen::isDrawerOpen() const { return m_drawer->isVisible(); }

void HelpScreen::openDrawer() {
    if (m_wide)
        return;
    m_drawer->setGeometry(rect());
    // At least 56 pixels stay free beside the panel for the click that closes it: a width of 500
    // gives a panel of 304, a width of 320 gives one of 264.
    m_drawerPanel->setGeometry(0, 0, qMin(304, width() - 56), height());
    m_drawer->raise();
    m_drawer->show();
    // Moving the focus into the drawer lets the keyboard reach the tiles and sends Escape to the
    // backdrop.
    if (!m_drawerTiles.isEmpty())
        m_drawerTiles.first()->setFocus();
}

// Returning early when the drawer is not visible also keeps the focus where it is, instead of
// moving it to the menu button.
void HelpScreen::closeDrawer() {
    if (!m_drawer->isVisible())
        return;
    m_drawer->hide();
    m_menuButton->setFocus();
}

void HelpScreen::resizeEvent(QResizeEvent *e) {
    QWidget::resizeEvent(e);
    // The layout is settled first: growing past the wide limit hides the drawer, and the geometry
    // update below is then skipped.
    applyLayout();
    if (m_drawer->isVisible()) {
        m_drawer->setGeometry(rect());
        m_drawerPanel->setGeometry(0, 0, qMin(304, width() - 56), height());
    }
}

void HelpScreen::keyPressEvent(QKeyEvent *e) {
    // Handles Escape when the drawer is open but the focus lies outside it. With the drawer closed
    // the key goes to the base class.
    if (e->key() == Qt::Key_Escape && isDrawerOpen()) {
        closeDrawer();
        return;
    }
    QWidget::keyPressEvent(e);
}

// Switches between column and drawer only when the width crosses the limit; a width equal to
// kWideAbove still counts as narrow. m_layoutApplied forces the first pass, when m_wide has not
// yet been derived from a real width.
void HelpScreen::applyLayout() {
    const bool wide = width() > kWideAbove;
    if (m_layoutApplied && wide == m_wide)
        return;
    m_layoutApplied = true;
    m_wide = wide;
    m_tocColumn->setVisible(wide);
    m_menuButton->setVisible(!wide);
    if (wide)
        m_drawer->hide();
}

// A page that is not in the table of contents matches no tile and leaves all of them unselected.
void HelpScreen::updateSelection() {
    for (HelpTocTile *tile : m_columnTiles)
        tile->setSelected(tile->entry().asset == m_currentAsset);
    for (HelpTocTile *tile : m_drawerTiles)
        tile->setSelected(tile->entry().asset == m_currentAsset);
}

// Each call takes a new number, and only the holder of the latest one may show its page. If load 1
// is still reading when a click starts load 2, the counter stands at 2 and load 1 ends without
// effect, whichever read finishes first.
QCoro::Task<> HelpScreen::loadHelpPage() {
    ScreenGuard guard(this);
    const QString asset = m_currentAsset;
    const quint64 load = ++m_loadCount;
    m_isLoading = true;
    m_pageStack->setCurrentIndex(0);
    updateSelection();

    struct Read {
        QString text;
        bool failed = false;
    };
    // The worker gets copies of the reader and the path and never uses the screen, which may be
    // destroyed while the read is running.
    const AssetReader reader = m_reader;
    QFuture<Read> reading = QtConcurrent::run([reader, asset]() -> Read {
        // No exception leaves the worker: each becomes markdown text that is displayed like a
        // normal page. The failed flag only decides whether a line is logged.
        try {
            return {reader ? reader(asset) : readBundledAsset(asset), false};
        } catch (const std::exception &e) {
            return {QStringLiteral("## Ошибка\nНе удалось загрузить раздел справки: ") + errorText(e), true};
        } catch (...) {
            return {QStringLiteral("## Ошибка\nНе удалось загрузить раздел справки: неизвестная ошибка"), true};
        }
    });
    // After this point the screen may be gone. Until the guard has been checked, only locals of
    // the coroutine may be used, which is why the log line names asset and not m_currentAsset.
    const Read read = co_await reading;
    if (read.failed)
        logLine(lcApp, QStringLiteral("Help: could not load ") + asset);
    // Closed meanwhile, or another page was asked for: this read changes nothing.
    if (!guard || load != m_loadCount)
        co_return;
    m_content = read.text;
    m_isLoading = false;
    m_view->document()->setMarkdown(m_content);
    // Styling happens while the spinner is still in front, so the page never appears in the
    // importer's default look.
    styleHelpDocument(m_view->document());
    m_view->moveCursor(QTextCursor::Start);
    m_view->verticalScrollBar()->setValue(0);
    m_pageStack->setCurrentIndex(1);
    emit pageShown(m_currentAsset);
}

void HelpScreen::openHelpLink(const QString &link) {
    const QString target = helpLinkTarget(link);
    // Links to the page already shown, including those that differ only by an anchor, do not
    // reload it.
    if (target.isEmpty() || target == m_currentAsset)
        return;
    // Has to be set before the load starts, because loadHelpPage reads the asset to load from this
    // member.
    m_currentAsset = target;
    startDetached(lcApp, loadHelpPage(), QStringLiteral("Help: "));
}

// In the narrow layout the drawer closes even when the chosen entry is the current page and
// nothing is loaded.
void HelpScreen::openTocEntry(const HelpTocEntry &entry) {
    if (!m_wide)
        closeDrawer();
    openHelpLink(entry.asset);
}

// The screen is created without a parent and handed to pushPage; its constructor has already
// started loading the page by then.
void openHelpScreen(QWidget *context, const QString &asset) { pushPage(context, new HelpScreen(asset)); }

} // namespace tz::shell
