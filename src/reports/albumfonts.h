#pragma once

#include <QByteArray>
#include <QFont>
#include <QString>

namespace tz::reports {

// The TrueType font with its family name (name records 1, 3, 4 and 16) replaced; the PostScript
// name stays. Throws AppException when the data is not a TrueType font with a name table.
QByteArray withFamilyName(const QByteArray &font, const QString &family, const QString &style);

// The family names a TrueType font declares (name record 1, every platform that spells it).
QStringList familyNamesOf(const QByteArray &font);

// The album's two faces, registered for the life of the object under a family name of their own,
// so that a font of the same name installed on the machine can never stand in for them. Safe to
// use on any thread.
class AlbumFonts {
public:
    // Throws AppException when a face is missing or unreadable.
    AlbumFonts(const QByteArray &regular, const QByteArray &bold);
    ~AlbumFonts();
    AlbumFonts(const AlbumFonts &) = delete;
    AlbumFonts &operator=(const AlbumFonts &) = delete;

    QString family() const { return m_family; }
    // Size in points (the album's pages are laid out at 72 units per inch). There is no italic
    // face: italic text is the regular face slanted.
    QFont font(qreal size, bool bold = false, bool italic = false, qreal letterSpacing = 0) const;

private:
    QString m_family;
    int m_regularId = -1;
    int m_boldId = -1;
};

} // namespace tz::reports
