#pragma once

#include <QWidget>

namespace tz::app {

// A page that plainly says its part of the program is not there yet.
class PlaceholderPage : public QWidget {
public:
    explicit PlaceholderPage(const QString &title, bool backButton = true, QWidget *parent = nullptr);

    static QString notAvailableText();
};

} // namespace tz::app
