#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

#include <functional>

class QPainter;

namespace tz::app {

// Small vector icons drawn from inline SVG; every icon is one colour on a 24-unit grid.
enum class Icon {
    ArrowBack, Close, Menu, Plus, Check, ChevronLeft, ChevronRight, ChevronUp, ChevronDown, Refresh, Search, Edit, Delete, Save,
    Eye, EyeOff, Shield, ShieldCheck, Lock,
    Person, PersonAdd, PersonGear, People, PeopleFilled,
    HelpOutline, Lightbulb, Info, Warning, Error,
    Wave, Calendar, CalendarCheck, CalendarMonth,
    Wallet, WalletFilled, Gear, GearFilled,
    MusicNote, Bell, Sparkles, Phone, Email, Location, Walk, Psychology,
    Archive, CloudSync, Logout,
    Camera, Image, Bolt, Masks, Bug, Book, History, Compare, Clipboard, Mic, Play, Pause, Stop,
    // Photos and analytics.
    RotateRight, Robot, BrokenImage, PlusCircle, CheckCircle, Circle, Checklist, Comment, PhotoLibrary,
    ViewLarge, ViewMedium, ViewSmall, ViewList, Radar, BarChart, Mosaic, Analytics,
};

// The icon as a pixmap of size x size logical pixels, for the given device pixel ratio.
QPixmap iconPixmap(Icon icon, const QColor &color, int size, qreal devicePixelRatio = 1.0);
// The icon for buttons and actions (rendered sharp at any size the widget asks for).
QIcon makeIcon(Icon icon, const QColor &color);

// A picture drawn once for the window's thread and copied after: an antialiased shape of some size
// is a fill that Qt's drawing hands to its thread pool on every paint. `key` names what `draw`
// paints, in logical pixels on a pixmap filled with `ground`. Past a few hundred pictures all are
// dropped (a resized window leaves its old sizes behind).
QPixmap drawnOnce(const QString &key, const QSize &size, qreal devicePixelRatio, const QColor &ground,
                  const std::function<void(QPainter &)> &draw);

} // namespace tz::app
