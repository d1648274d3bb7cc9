/*
 * Turns a pick request into a file dialog: it rejects a picker still open, derives the start
 * folder from the current sound's URL, then suspends until a file is chosen or the pick ends
 * without one.
 */
#include "schedule/ui/ringtonedialog.h"

#include "app/ui/filepicker.h"

#include <QApplication>
#include <QFileInfo>
#include <QUrl>

namespace tz::schedule {

DesktopRingtoneChannel::DesktopRingtoneChannel(std::function<QWidget *()> parentProvider)
    : m_parentProvider(std::move(parentProvider)) {}

QCoro::Task<std::optional<QVariantMap>> DesktopRingtoneChannel::invokeMethod(QString method, QVariantMap arguments) {
    if (method != kPickRingtoneMethod)
        throw MissingChannelHandler(method, kRingtoneChannelName);
    if (m_dialog)
        m_dialog->reject(); // one picker at a time

    QWidget *from = m_parentProvider ? m_parentProvider() : QApplication::activeWindow();
    QString startFolder;
    const QUrl current(arguments.value(QStringLiteral("currentUri")).toString());
    // A missing argument becomes an empty URL, which is not local, so startFolder stays empty.
    if (current.isLocalFile())
        startFolder = QFileInfo(current.toLocalFile()).absolutePath();

    QFileDialog *dialog = app::makeFilePicker(QStringLiteral("Звук окончания сеанса"), startFolder,
                                             QStringLiteral("Звуковые файлы (*.mp3 *.wav *.ogg *.m4a *.aac *.flac);;"
                                                            "Все файлы (*)"));
    // Stored before the wait below, so a second request arriving meanwhile can reject this dialog.
    m_dialog = dialog;
    auto picking = app::pickFile(from, dialog);
    const std::optional<QString> file = co_await picking;
    if (!file)
        co_return std::nullopt;
    const QFileInfo picked(*file);
    QVariantMap answer;
    answer.insert(QStringLiteral("uri"), QUrl::fromLocalFile(picked.absoluteFilePath()).toString());
    // Only the last suffix is cut: "bell.soft.mp3" is answered as "bell.soft".
    answer.insert(QStringLiteral("name"), picked.completeBaseName());
    co_return answer;
}

} // namespace tz::schedule
