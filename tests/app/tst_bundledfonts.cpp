// The window's faces on a computer whose fonts hold no Roboto: the bundle's copies are added and
// every weight the screens ask for is drawn with its own face.
#include "app/ui/theme.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace tz::app;

class BundledFontsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(!QFontDatabase::families().contains(QStringLiteral("Roboto")));
        QVERIFY(registerFonts());
        QVERIFY(QFontDatabase::families().contains(QStringLiteral("Roboto")));
    }
    void eachWeightHasItsFace_data() {
        QTest::addColumn<int>("weight");
        QTest::addColumn<QString>("style");
        QTest::newRow("regular") << int(QFont::Normal) << QStringLiteral("Regular");
        QTest::newRow("medium") << int(QFont::Medium) << QStringLiteral("Medium");
        QTest::newRow("bold") << int(QFont::Bold) << QStringLiteral("Bold");
    }
    void eachWeightHasItsFace() {
        QFETCH(int, weight);
        QFETCH(QString, style);
        const QFontInfo info(appFont(14, QFont::Weight(weight)));
        QCOMPARE(info.family(), QStringLiteral("Roboto"));
        QCOMPARE(info.styleName(), style);
    }
};

int main(int argc, char **argv) {
    // A font configuration with no folders: the system's fonts are not seen.
    QTemporaryDir dir;
    if (!dir.isValid())
        qFatal("no folder for the font configuration");
    const QString config = dir.filePath(QStringLiteral("fonts.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("the font configuration cannot be written");
    file.write("<?xml version=\"1.0\"?>\n<fontconfig><cachedir>" + QFile::encodeName(dir.filePath("cache")) +
               "</cachedir></fontconfig>\n");
    file.close();
    qputenv("FONTCONFIG_FILE", QFile::encodeName(config));
    QApplication app(argc, argv);
    BundledFontsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_bundledfonts.moc"
