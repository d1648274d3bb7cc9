/*
 * Answers the pick request with a file dialog that is opened without blocking and awaited through
 * its finished signal. m_dialog refers to the latest dialog and clears itself when that is
 * deleted; a new request uses it to close a picker still open.
 */
#include "ringtonedialog.h"

#include <QApplication>
#include <QCoroSignal>
#include <QFileDialog>
#include <QFileInfo>
#include <QUrl>

namespace tz::schedule {

DesktopRingtoneChannel::DesktopRingtoneChannel(std::function<QWidget *()> parentProvider)
    : m_parentProvider(std::move(parentProvider)) {}

QCoro::Task<std::optional<QVariantMap>> DesktopRingtoneChannel::invokeMethod(QString method, QVariantMap arguments) {
    if (method != kPickRingtoneMethod)
        throw MissingChannelHandler(method, kRingtoneChannelName);
    // Rejecting finishes the older dialog, so the call waiting on it answers none.
    if (m_dialog)
        m_dialog->reject(); // one picker at a time

    QWidget *parent = m_parentProvider ? m_parentProvider() : QApplication::activeWindow();
    QString startFolder;
    // A missing or null URI becomes an empty URL, which is not a local file, and the start folder
    // stays empty.
    const QUrl current(arguments.value(QStringLiteral("currentUri")).toString());
    if (current.isLocalFile())
        startFolder = QFileInfo(current.toLocalFile()).absolutePath();

    auto *dialog = new QFileDialog(parent, QStringLiteral("Звук окончания сеанса"), startFolder,
                                   QStringLiteral("Звуковые файлы (*.mp3 *.wav *.ogg *.m4a *.aac *.flac);;"
                                                  "Все файлы (*)"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setOptions(openDialogOptions);
    m_dialog = dialog;
    // A pointer of this call's own is needed: after the wait m_dialog may already refer to a newer
    // request's dialog.
    QPointer<QFileDialog> guard(dialog);
    dialog->open();
    const int result = co_await qCoro(dialog, &QFileDialog::finished);
    if (!guard)
        co_return std::nullopt;
    const QStringList files = dialog->selectedFiles();
    // Runs for accepted and cancelled dialogs alike; otherwise each request would leave a hidden
    // dialog behind.
    dialog->deleteLater();
    if (result != QDialog::Accepted || files.isEmpty())
        co_return std::nullopt;
    const QFileInfo picked(files.first());
    QVariantMap answer;
    answer.insert(QStringLiteral("uri"), QUrl::fromLocalFile(picked.absoluteFilePath()).toString());
    // Only the last suffix is cut: bell.soft.mp3 gives bell.soft.
    answer.insert(QStringLiteral("name"), picked.completeBaseName());
    co_return answer;
}

} // namespace tz::schedule
