#pragma once

#include <functional>

class QAbstractSlider;
class QObject;
class QWidget;

namespace tz::app {

// The desktop input policy of every screen. A slider, combo box or spin box changes its value
// from the mouse wheel only while it holds the keyboard focus, and the wheel no longer gives it
// the focus; a turn over such a control without the focus scrolls the page under it instead.
// Tab and Shift+Tab pass a scroll area by when it holds fields of its own.
// The policy covers the whole application; installing it again changes nothing. The root
// window installs it, so every screen shown in the window follows it.
void installInputPolicy();

// Whether Tab and Shift+Tab pass w by: a scroll area around fields of its own, which would hold
// the keyboard showing no focus.
bool passesTab(const QWidget *w);

// The slider, combo box or spin box that w is or lies inside (within its window), or nullptr.
// Scroll bars are not value controls: they scroll.
QWidget *valueControlAt(QWidget *w);

// Calls then with the slider's new value whenever the user moves it (drag, keys, a wheel turn
// while it has the focus, a click on its groove), never when the program sets it: a screen that
// writes what a slider shows writes only what the user chose.
void onUserSlide(QAbstractSlider *slider, QObject *context, std::function<void(int)> then);

} // namespace tz::app
