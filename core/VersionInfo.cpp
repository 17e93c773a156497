/*
 * Holds the program's own version constants and reads, prints, packs and compares version records.
 * The default constructor fills a record from the constants, while fromString starts from an empty
 * one and fills in what the text supplies. Comparison works on the parsed fields and not on text,
 * so 16.10 sorts after 16.4.
 */
#include "core/VersionInfo.h"

#include <QRegularExpression>

namespace VT {

namespace {
constexpr qint32 kMajor = 16;
constexpr qint32 kMinor = 4;
constexpr qint32 kPatch = 2;
constexpr char kRevision[] = "94c72033";
constexpr char kBuildTag[] = "1642_tc3";
constexpr int kBuildYear = 2026;
constexpr char kBuildDirectory[] = "/builds/vt";

// Too large for an int reads as 0, as toInt reports failure with 0.
qint32 decimal(const QString &digits)
{
    return digits.toInt();
}
} // namespace

VersionInfo::VersionInfo()
    : major(kMajor)
    , minor(kMinor)
    , patch(kPatch)
    , revision(QString::fromLatin1(kRevision))
    , buildTag(QString::fromLatin1(kBuildTag))
{ }

VersionInfo VersionInfo::fromString(const QString &text)
{
    // Groups 3 and 5 wrap the optional parts with their punctuation; 4 and 6 are the bare values.
    // In "16.4.2 (94c72033)" group 4 is "2" and group 6 is "94c72033".
    static const QRegularExpression pattern(QStringLiteral(R"((\d+)\.(\d+)(\.(\d+)(\s*\(([0-9a-f]+)\))?)?)"));
    // Starting empty keeps this program's own patch, revision and build tag out of a record read
    // from a shorter text.
    VersionInfo result{Empty{}};
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return result;
    result.major = decimal(m.captured(1));
    result.minor = decimal(m.captured(2));
    if (m.hasCaptured(3)) {
        result.patch = decimal(m.captured(4));
        if (m.hasCaptured(5))
            result.revision = m.captured(6);
    }
    return result;
}

QString VersionInfo::toString(int parts) const
{
    // The major number is written whatever parts is, even for 0 or less.
    QString text = QString::number(major);
    if (parts > 1)
        text += QLatin1Char('.') + QString::number(minor);
    if (parts > 2)
        text += QLatin1Char('.') + QString::number(patch);
    if (parts > 3)
        text += QStringLiteral(" (") + revision + QLatin1Char(')');
    return text;
}

quint32 VersionInfo::toNumber(int parts) const
{
    // 16.4.2 with three parts gives 0x10040200; the lowest byte stays 0.
    quint32 n = quint32(major) << 24;
    if (parts >= 2)
        n += quint32(minor) << 16;
    if (parts >= 3)
        n += quint32(patch) << 8;
    return n;
}

int VersionInfo::component(int index) const
{
    switch (index) {
    case 0:
        return major;
    case 1:
        return minor;
    case 2:
        return patch;
    default:
        return 0;
    }
}

bool VersionInfo::operator==(const VersionInfo &o) const
{
    return major == o.major && minor == o.minor && patch == o.patch && revision == o.revision;
}

bool VersionInfo::operator<(const VersionInfo &o) const
{
    // Two records that differ just in revision are unequal, yet neither is less than the other.
    if (major != o.major)
        return major < o.major;
    if (minor != o.minor)
        return minor < o.minor;
    return patch < o.patch;
}

int buildYear()
{
    return kBuildYear;
}
QString buildDirectory()
{
    return QString::fromLatin1(kBuildDirectory);
}

} // namespace VT
