#pragma once

#include "ringtone.h"

#include <QFileDialog>
#include <QPointer>
#include <QWidget>
#include <functional>


namespace tz::schedule {

// The desktop side of "tiderest/ringtone": "pickRingtone" opens a file dialog for a sound file
// without blocking the window (open, not exec) and answers {"uri": file URL, "name": base
// name}, or none when the dialog is cancelled.
class DesktopRingtoneChannel : public MethodChannel {
public:
    // parentProvider gives the window to put the dialog over (the active window by default).
    explicit DesktopRingtoneChannel(std::function<QWidget *()> parentProvider = {});

    QString name() const override { return kRingtoneChannelName; }
    QCoro::Task<std::optional<QVariantMap>> invokeMethod(QString method, QVariantMap arguments) override;

    // The dialog while it is open (tests drive it).
    QFileDialog *openDialog() const { return m_dialog; }
    QFileDialog::Options openDialogOptions;

private:
    std::function<QWidget *()> m_parentProvider;
    QPointer<QFileDialog> m_dialog;
};

} // namespace tz::schedule
