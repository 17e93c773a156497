#pragma once

#include <QString>
#include <QtGlobal>

namespace VT {

// A three-part version with an optional revision and build tag. The default
// record is the program's own version; fromString reads other programs'.
class VersionInfo
{
public:
    VersionInfo();

    // Finds the first "major.minor[.patch[ (revision)]]" anywhere in the text;
    // a text without one gives 0.0.0 with empty strings. The revision is only
    // taken in lower-case hexadecimal.
    static VersionInfo fromString(const QString &text);

    // 1 part: "16", 2: "16.4", 3: "16.4.2", 4 or more: "16.4.2 (94c72033)".
    QString toString(int parts) const;
    // Major in bits 31-24, minor 23-16, patch 15-8; numbers above 255 are not
    // masked.
    quint32 toNumber(int parts) const;
    // 0 major, 1 minor, 2 patch; any other index gives 0.
    int component(int index) const;

    // Equality includes the revision; ordering only the three numbers. The
    // build tag takes part in neither.
    bool operator==(const VersionInfo &other) const;
    bool operator!=(const VersionInfo &other) const { return !(*this == other); }
    bool operator<(const VersionInfo &other) const;
    bool operator>(const VersionInfo &other) const { return other < *this; }

    qint32 major = 0;
    qint32 minor = 0;
    qint32 patch = 0;
    QString revision;
    QString buildTag;

private:
    struct Empty
    { };
    explicit VersionInfo(Empty) { }
};

int buildYear();
// Root of the build tree; only code that runs the programs from a source
// tree uses it.
QString buildDirectory();

} // namespace VT
