#include "app/ui/filepicker.h"

#include "app/ui/async.h"
#include "app/ui/navigator.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

namespace tz::app {

namespace {

class InWindowFileDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    // The toolkit answers a name that names no file with a modal message box (a nested event
    // loop); here such a name just leaves the dialog open.
    void accept() override {
        const QStringList files = selectedFiles();
        if (files.isEmpty())
            return;
        for (const QString &file : files) {
            if (!QFileInfo::exists(file))
                return;
        }
        QFileDialog::accept();
    }
};

} // namespace

QFileDialog *makeFilePicker(const QString &title, const QString &folder, const QString &nameFilters) {
    auto *dialog = new InWindowFileDialog(nullptr, title, folder, nameFilters);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setOption(QFileDialog::ReadOnly);
    dialog->setWindowFlags(Qt::Widget);
    dialog->setSizeGripEnabled(false);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // At the width of the window's dialog the toolkit's columns would cut the size, the type and
    // the date; they take what they show and the name takes the rest.
    if (auto *details = dialog->findChild<QTreeView *>(QStringLiteral("treeView"))) {
        QHeaderView *header = details->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(QHeaderView::ResizeToContents);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
    }
    return dialog;
}

namespace {

// The chosen paths of the picker shown as a dialog; empty when nothing was chosen.
QCoro::Task<QStringList> pickPaths(const QWidget *from, QFileDialog *picker) {
    picker->setOption(QFileDialog::DontUseNativeDialog);
    picker->setWindowFlags(Qt::Widget);

    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(makeLabel(picker->windowTitle(), TextStyle::title, Colors::text, content));
    layout->addWidget(picker, 1);

    QObject::connect(picker, &QDialog::finished, content, [picker, content](int result) {
        const QStringList files = picker->selectedFiles();
        RouteResult chosen;
        if (result == QDialog::Accepted && !files.isEmpty())
            chosen = QVariant(files);
        closeRoute(content, chosen);
    });
    // Destroying the picker, or the screen that asked for it, closes the route and so resumes
    // the caller with no choice. Later, since either may go while the route itself is being
    // destroyed; a route closed by then is left alone.
    const QPointer<QWidget> route(content);
    auto closeLater = [route] {
        QTimer::singleShot(0, qApp, [route] {
            if (route && !isClosed(route))
                closeRoute(route);
        });
    };
    QObject::connect(picker, &QObject::destroyed, content, closeLater);
    if (from)
        QObject::connect(from, &QObject::destroyed, content, closeLater);

    DialogOptions options;
    options.width = 760;
    options.maxWidth = 760;
    options.padding = 16;
    auto showing = showDialog(from, content, options);
    const RouteResult chosen = co_await showing;
    if (!chosen)
        co_return QStringList();
    co_return chosen->toStringList();
}

} // namespace

QCoro::Task<std::optional<QString>> pickFile(const QWidget *from, QFileDialog *picker) {
    auto picking = pickPaths(from, picker);
    const QStringList chosen = co_await picking;
    if (chosen.isEmpty())
        co_return std::nullopt;
    co_return chosen.first();
}

QCoro::Task<QStringList> pickFiles(const QWidget *from, QFileDialog *picker) {
    picker->setFileMode(QFileDialog::ExistingFiles);
    auto picking = pickPaths(from, picker);
    co_return co_await picking;
}

} // namespace tz::app
