#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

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

} // namespace tz::app
