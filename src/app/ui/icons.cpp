/*
 * Turns an Icon and a colour into pictures by way of SVG text: shape gives the body, svgFor
 * colours and wraps it, and paintIcon renders it with QSvgRenderer. Two routes lead there.
 * iconPixmap renders a square pixmap for labels and keeps it in its own hash, while makeIcon hands
 * QIcon an engine that paints directly or goes through drawnOnce, the general picture cache with a
 * second hash. Both hashes are function statics without a lock and hold QPixmap, so these
 * functions belong on the GUI thread.
 */
#include "app/ui/icons.h"

#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QSvgRenderer>

namespace tz::app {
namespace {

// Paths on a 24 x 24 grid; "C" stands for the icon's colour.
const char *shape(Icon icon) {
    // There is no default branch, so a compiler that checks enum switches can point out an Icon
    // that has no case yet. Bodies inherit an outline style from the root element written by
    // svgFor, and state only where they differ from it.
    switch (icon) {
    case Icon::ArrowBack: return R"(<path d="M19 12H5M11 5l-7 7 7 7"/>)";
    case Icon::Close: return R"(<path d="M6 6l12 12M18 6L6 18"/>)";
    case Icon::Menu: return R"(<path d="M4 6h16M4 12h16M4 18h16"/>)";
    case Icon::Plus: return R"(<path d="M12 5v14M5 12h14"/>)";
    case Icon::Check: return R"(<path d="M5 12.5l4.5 4.5L19 7.5"/>)";
    case Icon::ChevronLeft: return R"(<path d="M15 5l-7 7 7 7"/>)";
    case Icon::ChevronRight: return R"(<path d="M9 5l7 7-7 7"/>)";
    case Icon::ChevronUp: return R"(<path d="M5 15l7-7 7 7"/>)";
    case Icon::ChevronDown: return R"(<path d="M5 9l7 7 7-7"/>)";
    case Icon::Refresh: return R"(<path d="M19.5 12a7.5 7.5 0 1 1-2.2-5.3"/><path d="M19.5 4v4.5H15"/>)";
    case Icon::Search: return R"(<circle cx="11" cy="11" r="6.5"/><path d="M16 16l4.5 4.5"/>)";
    case Icon::Edit: return R"(<path d="M4 20h4L19 9l-4-4L4 16z"/><path d="M13.5 6.5l4 4"/>)";
    case Icon::Delete: return R"(<path d="M4 7h16M10 11v6M14 11v6M6 7l1 13h10l1-13M9 7V4h6v3"/>)";
    case Icon::Save: return R"(<path d="M5 4h11l3 3v12a1 1 0 0 1-1 1H6a1 1 0 0 1-1-1z"/><path d="M8 4v5h7V4M8 20v-6h8v6"/>)";
    case Icon::Eye:
        return R"(<path d="M2 12s3.5-6.5 10-6.5S22 12 22 12s-3.5 6.5-10 6.5S2 12 2 12z"/><circle cx="12" cy="12" r="3"/>)";
    case Icon::EyeOff:
        return R"(<path d="M2 12s3.5-6.5 10-6.5S22 12 22 12s-3.5 6.5-10 6.5S2 12 2 12z"/><circle cx="12" cy="12" r="3"/><path d="M4 3.5l16 17"/>)";
    case Icon::Shield: return R"(<path d="M12 3l8 3v6c0 4.8-3.4 8-8 9-4.6-1-8-4.2-8-9V6z"/>)";
    case Icon::ShieldCheck:
        return R"(<path d="M12 3l8 3v6c0 4.8-3.4 8-8 9-4.6-1-8-4.2-8-9V6z"/><path d="M8.5 12l2.5 2.5 4.5-5"/>)";
    case Icon::Lock: return R"(<rect x="5" y="11" width="14" height="10" rx="2"/><path d="M8 11V7.5a4 4 0 0 1 8 0V11"/>)";
    case Icon::Person: return R"(<circle cx="12" cy="8" r="4"/><path d="M4.5 21c0-4.2 3.4-6.8 7.5-6.8s7.5 2.6 7.5 6.8"/>)";
    case Icon::PersonAdd:
        return R"(<circle cx="10" cy="8" r="4"/><path d="M3 21c0-4.2 3.1-6.8 7-6.8 1.6 0 3 .4 4.2 1.1"/><path d="M19 14v6M16 17h6"/>)";
    case Icon::PersonGear:
        return R"(<circle cx="10" cy="8" r="4"/><path d="M3 21c0-4.2 3.1-6.8 7-6.8 1 0 1.9.2 2.8.5"/><circle cx="18" cy="18" r="2"/><path d="M18 14.5v1.5M18 20v1.5M14.5 18H16M20 18h1.5"/>)";
    case Icon::People:
        return R"(<circle cx="9" cy="8" r="3.5"/><path d="M2.5 20c0-3.8 2.9-6 6.5-6s6.5 2.2 6.5 6"/><path d="M15.5 4.7a3.5 3.5 0 0 1 0 6.6M18 14.3c2.2.6 3.5 2.6 3.5 5.7"/>)";
    // The fill sits on a group, so only the front figure is solid; the path after the group keeps
    // the inherited outline style.
    case Icon::PeopleFilled:
        return R"(<g fill="C"><circle cx="9" cy="8" r="3.5"/><path d="M2.5 20c0-3.8 2.9-6 6.5-6s6.5 2.2 6.5 6z"/></g><path d="M15.5 4.7a3.5 3.5 0 0 1 0 6.6M18 14.3c2.2.6 3.5 2.6 3.5 5.7"/>)";
    // The dot turns the stroke off. With the inherited stroke of width 2, its radius of 0.9 would
    // grow by 1 to 1.9.
    case Icon::HelpOutline:
        return R"(<circle cx="12" cy="12" r="9.5"/><path d="M9.5 9.5a2.5 2.5 0 1 1 3.6 2.2c-.7.4-1.1.9-1.1 1.7v.6"/><circle cx="12" cy="17.2" r=".9" fill="C" stroke="none"/>)";
    case Icon::Lightbulb:
        return R"(<path d="M9.5 18h5M10.5 21h3"/><path d="M12 3a6 6 0 0 0-3.6 10.8c.7.6 1.1 1.3 1.1 2.2h5c0-.9.4-1.6 1.1-2.2A6 6 0 0 0 12 3z"/>)";
    case Icon::Info:
        return R"(<circle cx="12" cy="12" r="9.5"/><path d="M12 11v6"/><circle cx="12" cy="7.5" r=".9" fill="C" stroke="none"/>)";
    case Icon::Warning:
        return R"(<path d="M12 3.5L2.5 20h19z"/><path d="M12 10v4.5"/><circle cx="12" cy="17.2" r=".9" fill="C" stroke="none"/>)";
    case Icon::Error:
        return R"(<circle cx="12" cy="12" r="9.5"/><path d="M12 7v6"/><circle cx="12" cy="16.5" r=".9" fill="C" stroke="none"/>)";
    case Icon::Wave:
        return R"(<path d="M2 9.5c2.5-3 5-3 7.5 0s5 3 7.5 0c1.8-2.1 3.5-2.6 5-1.6"/><path d="M2 15.5c2.5-3 5-3 7.5 0s5 3 7.5 0c1.8-2.1 3.5-2.6 5-1.6"/>)";
    case Icon::Calendar:
        return R"(<rect x="3.5" y="5" width="17" height="15.5" rx="2.5"/><path d="M3.5 10h17M8 3v4M16 3v4"/>)";
    case Icon::CalendarCheck:
        return R"(<rect x="3.5" y="5" width="17" height="15.5" rx="2.5"/><path d="M3.5 10h17M8 3v4M16 3v4M9 15l2 2 4-4"/>)";
    case Icon::CalendarMonth:
        return R"(<rect x="3.5" y="5" width="17" height="15.5" rx="2.5"/><path d="M3.5 10h17M8 3v4M16 3v4"/><g fill="C" stroke="none"><circle cx="8" cy="13.5" r="1"/><circle cx="12" cy="13.5" r="1"/><circle cx="16" cy="13.5" r="1"/><circle cx="8" cy="17" r="1"/><circle cx="12" cy="17" r="1"/></g>)";
    case Icon::Wallet:
        return R"(<path d="M4 7h15a1.5 1.5 0 0 1 1.5 1.5v10A1.5 1.5 0 0 1 19 20H5.5A1.5 1.5 0 0 1 4 18.5V7zm0 0V6a2 2 0 0 1 2-2h10"/><path d="M20.5 11.5H16a1.75 1.75 0 0 0 0 3.5h4.5"/>)";
    // The small circle is literal black, not "C", so svgFor leaves it alone and it stands out from
    // the filled body instead of taking the icon's colour.
    case Icon::WalletFilled:
        return R"(<path fill="C" d="M4 7h15a1.5 1.5 0 0 1 1.5 1.5v10A1.5 1.5 0 0 1 19 20H5.5A1.5 1.5 0 0 1 4 18.5V7z"/><path d="M4 7V6a2 2 0 0 1 2-2h10"/><circle cx="16.5" cy="13.25" r="1.2" fill="black" stroke="none"/>)";
    case Icon::Gear:
        return R"(<circle cx="12" cy="12" r="3"/><circle cx="12" cy="12" r="6.5"/><path d="M12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3M5.3 5.3l2.1 2.1M16.6 16.6l2.1 2.1M5.3 18.7l2.1-2.1M16.6 7.4l2.1-2.1"/>)";
    // The even-odd rule cuts the inner circle out of the outer one, whichever way the arcs run.
    // The stroke covers one unit on both sides of an edge, so the radii 6.5 and 3 show as a ring
    // reaching from 2 to 7.5.
    case Icon::GearFilled:
        return R"(<path fill="C" fill-rule="evenodd" d="M12 5.5a6.5 6.5 0 1 1 0 13 6.5 6.5 0 0 1 0-13zm0 3.5a3 3 0 1 0 0 6 3 3 0 0 0 0-6z"/><path d="M12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3M5.3 5.3l2.1 2.1M16.6 16.6l2.1 2.1M5.3 18.7l2.1-2.1M16.6 7.4l2.1-2.1"/>)";
    case Icon::MusicNote:
        return R"(<path d="M9 18V5.5l10-2V16"/><circle cx="6.5" cy="18" r="2.5"/><circle cx="16.5" cy="16" r="2.5"/>)";
    case Icon::Bell: return R"(<path d="M6 16.5V11a6 6 0 0 1 12 0v5.5l1.5 1.5h-15z"/><path d="M10 21h4"/>)";
    case Icon::Sparkles:
        return R"(<path d="M11 3l1.8 5.2L18 10l-5.2 1.8L11 17l-1.8-5.2L4 10l5.2-1.8z"/><path d="M18.5 14.5l.8 2.2 2.2.8-2.2.8-.8 2.2-.8-2.2-2.2-.8 2.2-.8z"/>)";
    case Icon::Phone:
        return R"(<path d="M5 3.5h3.5l2 5-2.5 1.5a11 11 0 0 0 6 6l1.5-2.5 5 2V19a2 2 0 0 1-2 2C10.5 21 3 13.5 3 5.5a2 2 0 0 1 2-2z"/>)";
    case Icon::Email: return R"(<rect x="3" y="5" width="18" height="14" rx="2"/><path d="M3.5 6.5L12 13l8.5-6.5"/>)";
    case Icon::Location:
        return R"(<path d="M12 21s-7-6.2-7-11.5a7 7 0 0 1 14 0C19 14.8 12 21 12 21z"/><circle cx="12" cy="9.5" r="2.5"/>)";
    case Icon::Walk:
        return R"(<circle cx="13.5" cy="4" r="2"/><path d="M9 21l2.5-6.5 3 3V21M8 11.5l4-3.5 2.5 3.5 3 1M12 8l-1 6.5"/>)";
    case Icon::Psychology:
        return R"(<path d="M14 21v-3h2a2 2 0 0 0 2-2v-2.5l2-.8-2-3.2A7.2 7.2 0 1 0 7 15.5V21"/><circle cx="11.5" cy="9.5" r="2"/><path d="M11.5 5.5v2M11.5 11.5v2M7.5 9.5h2M13.5 9.5h2"/>)";
    case Icon::Archive:
        return R"(<rect x="3" y="4" width="18" height="4" rx="1"/><path d="M5 8v11a1 1 0 0 0 1 1h12a1 1 0 0 0 1-1V8M10 12h4"/>)";
    case Icon::CloudSync:
        return R"(<path d="M7 17a4.5 4.5 0 0 1-.4-9A6 6 0 0 1 18 9.5a3.75 3.75 0 0 1-.5 7.5"/><path d="M9.5 21v-8M7.5 15l2-2 2 2M14.5 13v8M12.5 19l2 2 2-2"/>)";
    case Icon::Logout:
        return R"(<path d="M10 4H5a1 1 0 0 0-1 1v14a1 1 0 0 0 1 1h5M15 8l4 4-4 4M19 12H9"/>)";
    case Icon::Camera:
        return R"(<path d="M4 8h3l2-3h6l2 3h3a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1V9a1 1 0 0 1 1-1z"/><circle cx="12" cy="13.5" r="3.5"/>)";
    case Icon::Image:
        return R"(<rect x="3" y="4" width="18" height="16" rx="2"/><circle cx="8.5" cy="9.5" r="1.5"/><path d="M21 15.5l-5-5L6.5 20"/>)";
    case Icon::Bolt: return R"(<path d="M13 2.5L4.5 14H11l-1 7.5L18.5 10H12z"/>)";
    // A line of length .01 with round caps comes out as a dot about 2 units wide, the stroke
    // width. The eyes here are drawn that way, and so are the dots in Checklist and ViewList.
    case Icon::Masks:
        return R"(<path d="M3 4h10v6a5 5 0 0 1-10 0z"/><path d="M6 8h.01M10 8h.01M6 11.5c1.2 1 2.8 1 4 0"/><path d="M14 9h7v6a5 5 0 0 1-10 0v-1"/><path d="M15.5 13h.01M19.5 13h.01M15.5 17c1.2-1 2.8-1 4 0"/>)";
    case Icon::Bug:
        return R"(<rect x="7" y="7" width="10" height="13" rx="5"/><path d="M12 10v10M9 4l1.5 2.5M15 4l-1.5 2.5M3 10.5h4M17 10.5h4M3 15.5h4M17 15.5h4"/>)";
    case Icon::Book: return R"(<path d="M5 5.5A2.5 2.5 0 0 1 7.5 3H19v15H7.5A2.5 2.5 0 0 0 5 20.5z"/><path d="M5 20.5A2.5 2.5 0 0 0 7.5 21H19v-3M9 7h6"/>)";
    case Icon::History:
        return R"(<path d="M4.5 12a7.5 7.5 0 1 0 2.2-5.3"/><path d="M4.5 4v4h4"/><path d="M12 8v4.5l3 2"/>)";
    case Icon::Compare: return R"(<rect x="3" y="3" width="18" height="18" rx="2"/><path d="M12 3v18M6 9l2-2 2 2M14 15l2 2 2-2"/>)";
    case Icon::Clipboard:
        return R"(<rect x="5" y="4" width="14" height="17" rx="2"/><path d="M9 4V2.5h6V4"/><circle cx="12" cy="10.5" r="2"/><path d="M8.5 17c.5-2 2-3 3.5-3s3 1 3.5 3"/>)";
    case Icon::Mic:
        return R"(<rect x="9" y="3" width="6" height="11" rx="3"/><path d="M5.5 11a6.5 6.5 0 0 0 13 0M12 17.5V21M8.5 21h7"/>)";
    // The fill comes with the inherited stroke, which rounds the corners and makes the triangle
    // one unit larger all round than its path.
    case Icon::Play: return R"(<path fill="C" d="M8 5v14l11-7z"/>)";
    case Icon::Pause: return R"(<path d="M9 5v14M15 5v14"/>)";
    case Icon::Stop: return R"(<rect x="6" y="6" width="12" height="12" rx="1.5" fill="C"/>)";
    case Icon::RotateRight:
        return R"(<path d="M4.5 13a7.5 7.5 0 1 0 2.6-5.7"/><path d="M4 4v4.5h4.5"/><rect x="9" y="10" width="6" height="6" rx="1"/>)";
    case Icon::Robot:
        return R"(<rect x="4" y="8" width="16" height="12" rx="3"/><path d="M12 8V4.5M2 13v3M22 13v3"/><circle cx="12" cy="3.5" r="1"/><g fill="C" stroke="none"><circle cx="9" cy="13" r="1.4"/><circle cx="15" cy="13" r="1.4"/></g><path d="M9.5 17h5"/>)";
    case Icon::BrokenImage:
        return R"(<path d="M3 13V5a1 1 0 0 1 1-1h16a1 1 0 0 1 1 1v6l-3 2.5-3-3-3 3-3-3z"/><path d="M21 15v4a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1v-2l3-3 3 3 3-3 3 3 3-2.5z"/>)";
    case Icon::PlusCircle: return R"(<circle cx="12" cy="12" r="9.5"/><path d="M12 7.5v9M7.5 12h9"/>)";
    // The tick is fixed white so that it shows on the solid disc; only the disc takes the icon's
    // colour. Having no stroke, the disc needs its full radius of 10 in the shape itself.
    case Icon::CheckCircle:
        return R"(<circle cx="12" cy="12" r="10" fill="C" stroke="none"/><path d="M7.5 12.5l3 3 6-6.5" stroke="#FFFFFF"/>)";
    case Icon::Circle: return R"(<circle cx="12" cy="12" r="9.5"/>)";
    case Icon::Checklist:
        return R"(<path d="M3 6.5l1.8 1.8L8 5M3 13.5l1.8 1.8L8 12M11 7h10M11 14h10M4 20h.01M11 20h10"/>)";
    case Icon::Comment:
        return R"(<path d="M4 5h16a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H9l-5 4V6a1 1 0 0 1 1-1z"/><path d="M8 9.5h8M8 13h5"/>)";
    case Icon::PhotoLibrary:
        return R"(<rect x="7" y="3" width="14" height="14" rx="2"/><path d="M3 7v12a2 2 0 0 0 2 2h12"/><path d="M21 13l-4-4-7 7"/><circle cx="11.5" cy="7.5" r="1.2"/>)";
    case Icon::ViewLarge: return R"(<rect x="3.5" y="5" width="17" height="14" rx="2"/>)";
    case Icon::ViewMedium:
        return R"(<rect x="4" y="4" width="7" height="7" rx="1"/><rect x="13" y="4" width="7" height="7" rx="1"/><rect x="4" y="13" width="7" height="7" rx="1"/><rect x="13" y="13" width="7" height="7" rx="1"/>)";
    // Three cells of 4.5 with gaps of 1.75 start at 3.5, 9.75 and 16 and end at 20.5, which leaves
    // 3.5 on both sides. The stroke must stay off: one unit from each neighbour would close the
    // 1.75 gaps.
    case Icon::ViewSmall:
        return R"(<g fill="C" stroke="none"><rect x="3.5" y="3.5" width="4.5" height="4.5" rx=".8"/><rect x="9.75" y="3.5" width="4.5" height="4.5" rx=".8"/><rect x="16" y="3.5" width="4.5" height="4.5" rx=".8"/><rect x="3.5" y="9.75" width="4.5" height="4.5" rx=".8"/><rect x="9.75" y="9.75" width="4.5" height="4.5" rx=".8"/><rect x="16" y="9.75" width="4.5" height="4.5" rx=".8"/><rect x="3.5" y="16" width="4.5" height="4.5" rx=".8"/><rect x="9.75" y="16" width="4.5" height="4.5" rx=".8"/><rect x="16" y="16" width="4.5" height="4.5" rx=".8"/></g>)";
    case Icon::ViewList: return R"(<path d="M8 6h13M8 12h13M8 18h13M3.5 6h.01M3.5 12h.01M3.5 18h.01"/>)";
    case Icon::Radar:
        return R"(<path d="M12 2.5l9 6.5-3.4 10.5H6.4L3 9z"/><path d="M12 8l4 3-1.5 4.5h-5L8 11z" fill="C" stroke="none"/>)";
    case Icon::BarChart: return R"(<path d="M4 20h16M7 20v-6M12 20V6M17 20v-9"/>)";
    case Icon::Mosaic:
        return R"(<rect x="3.5" y="3.5" width="8" height="10" rx="1.5"/><rect x="13.5" y="3.5" width="7" height="6" rx="1.5"/><rect x="3.5" y="15.5" width="8" height="5" rx="1.5"/><rect x="13.5" y="11.5" width="7" height="9" rx="1.5"/>)";
    case Icon::Analytics:
        return R"(<rect x="3" y="3" width="18" height="18" rx="2"/><path d="M7.5 16.5v-4M12 16.5v-9M16.5 16.5v-6"/>)";
    }
    return "";
}

// The colour is written as #rrggbb, so its alpha is lost here; paintIcon applies it as painter
// opacity instead. Anyone using this SVG elsewhere has to do the same.
QByteArray svgFor(Icon icon, const QColor &color) {
    const QByteArray c = color.name(QColor::HexRgb).toLatin1();
    QByteArray body(shape(icon));
    // The quotes are part of the search text. They limit the match to whole attribute values such
    // as fill="C" and spare the curve command C inside path data, as in Location's "C19 14.8 12 21
    // 12 21".
    body.replace("\"C\"", "\"" + c + "\"");
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"" + c +
           "\" stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\">" + body + "</svg>";
}

// Parses the SVG anew on every call, which is why the callers cache the result where they can. The
// drawing is stretched to fill rect, so callers pass a square to keep the proportions.
void paintIcon(QPainter &p, const QRectF &rect, Icon icon, const QColor &color) {
    QSvgRenderer renderer(svgFor(icon, color));
    p.save();
    // Multiplies into the opacity already set, so a painter at 0.5 and a colour with alpha 0.5
    // give 0.25. The save and restore around it hand the painter back unchanged.
    p.setOpacity(p.opacity() * color.alphaF());
    renderer.render(&p, rect);
    p.restore();
}

// Draws one icon in one colour at whatever size Qt asks for. The icon and colour are its whole
// state: a field added later has to go into clone and, if it changes the picture, into the key in
// pixmap, or icons that differ would share a cached picture.
class SvgIconEngine : public QIconEngine {
public:
    SvgIconEngine(Icon icon, QColor color) : m_icon(icon), m_color(color) {}
    void paint(QPainter *p, const QRect &rect, QIcon::Mode mode, QIcon::State) override {
        QColor c = m_color;
        // Only the disabled mode looks different. The factor applies to the colour's own alpha, so
        // 0.5 becomes 0.19; m_color itself stays as it was for the next paint.
        if (mode == QIcon::Disabled)
            c.setAlphaF(c.alphaF() * 0.38f);
        // Takes the largest square that fits and centres it. A rect of 30 x 22 gives a side of 22,
        // moved 4 to the right and 0 down.
        const int side = std::min(rect.width(), rect.height());
        const QRect square(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2, side, side);
        paintIcon(*p, square, m_icon, c);
    }
    // Kept for every button of the same icon: a button paints its icon anew on each paint, and
    // drawing it means reading its SVG and filling its curves.
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override {
        // The prefix keeps these keys apart from those of other drawnOnce callers, who share the
        // same hash. rgba() includes the alpha, so a faded icon and a solid one get separate
        // pictures.
        const QString key = QStringLiteral("icon:%1/%2/%3x%4/%5/%6")
                                .arg(int(m_icon))
                                .arg(m_color.rgba())
                                .arg(size.width())
                                .arg(size.height())
                                .arg(int(mode))
                                .arg(int(state));
        // With a ratio of 1.0 the size is the pixel count itself, and paint works in those same
        // pixels. The lambda may capture locals by reference because drawnOnce runs it before
        // returning and does not keep it.
        return drawnOnce(key, size, 1.0, Qt::transparent,
                         [&](QPainter &p) { paint(&p, QRect(QPoint(0, 0), size), mode, state); });
    }
    QIconEngine *clone() const override { return new SvgIconEngine(m_icon, m_color); }

private:
    Icon m_icon;
    QColor m_color;
};

} // namespace

// Unlike drawnOnce, this hash is never trimmed: each combination of icon, colour, size and ratio
// stays until the program ends. That suits the fixed sizes of labels, not sizes that follow a
// window being resized.
QPixmap iconPixmap(Icon icon, const QColor &color, int size, qreal dpr) {
    static QHash<QString, QPixmap> cache;
    // Size and ratio are both needed. Size 48 at ratio 1 and size 24 at ratio 2 have the same 48
    // pixels but take up different room in a layout.
    const QString key = QStringLiteral("%1/%2/%3/%4").arg(int(icon)).arg(color.rgba()).arg(size).arg(dpr);
    auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return *it;
    // Rounds to the nearest whole pixel: 22 at a ratio of 1.25 is 27.5 and becomes 28.
    const int px = int(size * dpr + 0.5);
    QPixmap pm(px, px);
    // A new pixmap has undefined contents, so it must be cleared before the icon is drawn over it.
    pm.fill(Qt::transparent);
    {
        // The inner block ends the painter before pm is changed further and copied into the hash;
        // a pixmap should not be copied while it is being painted on.
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        paintIcon(p, QRectF(0, 0, px, px), icon, color);
    }
    // Set only after drawing, since the rect above is in device pixels. Set earlier, at ratio 2
    // the painter would scale a 48 pixel rect to 96 and most of the icon would fall outside.
    pm.setDevicePixelRatio(dpr);
    cache.insert(key, pm);
    return pm;
}

// The QIcon takes ownership of the engine, so nothing here deletes it.
QIcon makeIcon(Icon icon, const QColor &color) { return QIcon(new SvgIconEngine(icon, color)); }

// On a hit draw is not called at all, so it must do nothing but paint. Only the ratio is added to
// the key: size, ground, colours and anything else that changes the picture must already be in it,
// or the caller gets an earlier picture back.
QPixmap drawnOnce(const QString &key, const QSize &size, qreal devicePixelRatio, const QColor &ground,
                  const std::function<void(QPainter &)> &draw) {
    static QHash<QString, QPixmap> drawn;
    const QString fullKey = key + QLatin1Char('@') + QString::number(devicePixelRatio);
    if (const auto it = drawn.constFind(fullKey); it != drawn.cend())
        return *it;
    // The test runs before the insert, so the hash can reach 257 pictures; the next new one
    // empties it and starts again from one. Pixmaps already handed out stay valid, because callers
    // hold their own shared copies.
    if (drawn.size() > 256)
        drawn.clear();
    QPixmap pm(size * devicePixelRatio);
    // Set before the painter opens, the reverse of iconPixmap, so that draw can work in logical
    // pixels. A size of 20 x 10 at ratio 1.5 has 30 x 15 pixels, yet draw still sees 20 x 10.
    pm.setDevicePixelRatio(devicePixelRatio);
    pm.fill(ground);
    {
        QPainter p(&pm);
        draw(p);
    }
    return *drawn.insert(fullKey, pm);
}

} // namespace tz::app
