// The help pages shipped under assets/help: every page of the help screen's table of contents
// exists, is UTF-8 markdown the viewer renders, and links only to other help pages.

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

namespace {

struct HelpPage {
    const char *file;
    const char *title;
};

// The table of contents of the help screen, in its order.
constexpr HelpPage kPages[] = {
    {"index.md", "Оглавление"},
    {"safe.md", "Облако и Бэкап"},
    {"assistant.md", "ИИ Ассистент"},
    {"time_machine.md", "Машина времени"},
    {"clients.md", "Электронная картотека"},
    {"schedule.md", "Шахматка и AR-камера"},
    {"compare.md", "Сравнение и Динамика"},
    {"express.md", "Экспресс-старт"},
    {"finance.md", "Финансы и Учет"},
    {"reporting.md", "Супервизия и Отчеты"},
};

const QString kAssetPrefix = QStringLiteral("assets/help/");

QSet<QString> pageFiles() {
    QSet<QString> files;
    for (const HelpPage &p : kPages)
        files.insert(QString::fromUtf8(p.file));
    return files;
}

QString helpPath(const QString &file) { return QDir(QStringLiteral(TZ_HELP_DIR)).filePath(file); }

QByteArray readPage(const QString &file) {
    QFile f(helpPath(file));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// A link as the help screen follows it: the part before "#", with the asset folder in front
// when the link names only the file. Empty when the link names no page.
QString linkTarget(const QString &link) {
    QString target = link.section(QLatin1Char('#'), 0, 0);
    if (target.isEmpty())
        return {};
    if (!target.startsWith(kAssetPrefix))
        target.prepend(kAssetPrefix);
    return target;
}

// Every link target the rendered document carries.
QSet<QString> renderedLinks(const QTextDocument &doc) {
    QSet<QString> links;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat fmt = it.fragment().charFormat();
            if (fmt.isAnchor() && !fmt.anchorHref().isEmpty())
                links.insert(fmt.anchorHref());
        }
    }
    return links;
}

// Every inline link "[text](target)" written in the markdown source.
QSet<QString> sourceLinks(const QString &markdown) {
    static const QRegularExpression re(QStringLiteral(R"(\[[^\]\n]*\]\(([^)\n]*)\))"));
    QSet<QString> links;
    for (auto it = re.globalMatch(markdown); it.hasNext();)
        links.insert(it.next().captured(1).trimmed());
    return links;
}

} // namespace

class HelpPagesTest : public QObject {
    Q_OBJECT

private slots:
    void folderHoldsExactlyTheContents() {
        const QStringList present = QDir(QStringLiteral(TZ_HELP_DIR)).entryList({QStringLiteral("*")}, QDir::Files);
        QSet<QString> presentSet(present.begin(), present.end());
        QCOMPARE(presentSet, pageFiles());
    }

    void page_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("title");
        for (const HelpPage &p : kPages)
            QTest::newRow(p.file) << QString::fromUtf8(p.file) << QString::fromUtf8(p.title);
    }

    void page() {
        QFETCH(QString, file);
        QFETCH(QString, title);

        const QByteArray bytes = readPage(file);
        QVERIFY2(!bytes.trimmed().isEmpty(), "page is missing or empty");
        QVERIFY2(!bytes.startsWith("\xEF\xBB\xBF"), "page starts with a byte order mark");

        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder(bytes);
        QVERIFY2(!decoder.hasError(), "page is not valid UTF-8");
        QVERIFY2(!text.contains(QChar::ReplacementCharacter), "page holds a replacement character");

        // The viewer renders plain markdown: no raw HTML, no pictures.
        static const QRegularExpression html(QStringLiteral(R"(<[A-Za-z/!?])"));
        QVERIFY2(!html.match(text).hasMatch(), qPrintable(QStringLiteral("raw HTML in ") + file));
        QVERIFY2(!text.contains(QStringLiteral("![")), "page embeds an image");

        QTextDocument doc;
        doc.setMarkdown(text);
        QVERIFY(doc.blockCount() > 5);

        // The page opens with the level-one heading of its contents entry.
        const QTextBlock first = doc.begin();
        QCOMPARE(first.blockFormat().headingLevel(), 1);
        QCOMPARE(first.text(), title);
        QVERIFY2(text.startsWith(QStringLiteral("# ") + title + QLatin1Char('\n')), "first line is not the title heading");

        // Every link written in the source survives rendering, and leads to a help page.
        const QSet<QString> written = sourceLinks(text);
        QCOMPARE(renderedLinks(doc), written);
        const QSet<QString> pages = pageFiles();
        for (const QString &link : written) {
            QVERIFY2(!link.contains(QLatin1Char(':')), qPrintable(file + QStringLiteral(": outside link ") + link));
            const QString target = linkTarget(link);
            QVERIFY2(!target.isEmpty(), qPrintable(file + QStringLiteral(": link without a page ") + link));
            QVERIFY2(pages.contains(target.mid(kAssetPrefix.size())),
                     qPrintable(file + QStringLiteral(": link to a missing page ") + link));
            QVERIFY2(target != kAssetPrefix + file, qPrintable(file + QStringLiteral(": links to itself")));
        }

        // Topics lead back to the contents; the contents lead to every topic.
        if (file == QLatin1String("index.md")) {
            QSet<QString> reached;
            for (const QString &link : written)
                reached.insert(linkTarget(link).mid(kAssetPrefix.size()));
            QSet<QString> topics = pages;
            topics.remove(QStringLiteral("index.md"));
            QCOMPARE(reached, topics);
        } else {
            QVERIFY2(written.contains(QStringLiteral("index.md")), "topic does not link back to the contents");
        }
    }
};

QTEST_MAIN(HelpPagesTest)
#include "tst_helppages.moc"
