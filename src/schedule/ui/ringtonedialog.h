#pragma once

#include "schedule/ringtone.h"

#include <QFileDialog>
#include <QPointer>
#include <QWidget>
#include <functional>


namespace tz::schedule {

// The desktop side of "tiderest/ringtone": "pickRingtone" shows a file picker for a sound file
// inside the window (app::pickFile) and answers {"uri": file URL, "name": base name}, or none
// when nothing is picked.
class DesktopRingtoneChannel : public MethodChannel {
public:
    // parentProvider gives the widget whose window shows the picker (the active window by default).
    explicit DesktopRingtoneChannel(std::function<QWidget *()> parentProvider = {});

    QString name() const override { return kRingtoneChannelName; }
    QCoro::Task<std::optional<QVariantMap>> invokeMethod(QString method, QVariantMap arguments) override;

    // The picker while it is open (tests drive it).
    QFileDialog *openDialog() const { return m_dialog; }

private:
    std::function<QWidget *()> m_parentProvider;
    QPointer<QFileDialog> m_dialog;
};

} // namespace tz::schedule
