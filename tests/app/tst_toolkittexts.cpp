// The toolkit's own dialogs in Russian once the program has loaded Qt's Russian catalogues.

#include "ui/uitest.h"

#include "app/ui/filepicker.h"
#include "app/ui/toolkittexts.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>

using namespace tz;

// Checks that a file dialog made by the program shows Russian labels and buttons. The texts are
// installed before the dialog is created, and its labels are then looked up by object name among
// its child widgets.
class ToolkitTextsTest : public QObject {
    Q_OBJECT
private slots:
    void fileDialogSpeaksRussian() {
        QVERIFY(app::installRussianToolkitTexts());
        QVERIFY(app::installRussianToolkitTexts()); // a second call changes nothing
        QCOMPARE(QLocale().language(), QLocale::Russian);
        std::unique_ptr<QFileDialog> picker(
            app::makeFilePicker(QStringLiteral("Выберите файл базы"), QDir::tempPath(), QStringLiteral("База (*.db)")));
        // A missing label gives a marker text with its name, so the comparison fails readably
        // instead of the test reading through a null pointer.
        const auto textOf = [&](const char *name) {
            auto *label = picker->findChild<QLabel *>(QString::fromLatin1(name));
            return label ? label->text() : QStringLiteral("(нет %1)").arg(QLatin1String(name));
        };
        QCOMPARE(textOf("lookInLabel"), QStringLiteral("Перейти к:"));
        QCOMPARE(textOf("fileNameLabel"), QStringLiteral("&Имя файла:"));
        QCOMPARE(textOf("fileTypeLabel"), QStringLiteral("Типы файлов:"));
        auto *buttons = picker->findChild<QDialogButtonBox *>();
        QVERIFY(buttons);
        QStringList texts;
        for (auto *b : buttons->buttons())
            texts << b->text();
        // Button order follows the platform's layout, so the texts are sorted; "&" comes before
        // Cyrillic letters, which puts "&Открыть" first.
        texts.sort();
        QCOMPARE(texts, (QStringList{QStringLiteral("&Открыть"), QStringLiteral("Отмена")}));
    }
};

QTEST_MAIN(ToolkitTextsTest)
#include "tst_toolkittexts.moc"
