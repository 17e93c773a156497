/*
 * Answers questions about platforms from one constant table with a row per one-character code.
 * Lookups by code go through the hash in rowsByCode(), while lists come from scanning the rows in
 * table order. The hashes and lists returned by reference are built once, on first call, and stay
 * valid until process exit. Smaller tables lead from system version numbers back to a code and
 * name icons, registry value types and Windows accounts; where one is searched, the first fitting
 * row decides and a value without a row gets a fallback.
 */
#include "core/Platform.h"

#include "core/PlatformInfo.h"

#include <QCoreApplication>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>

namespace VT {

namespace {

using Tri = PlatformRow::Tri;
// Short aliases that keep each table row on one line. Unset is not the same as No: platformTable()
// leaves the protobuf field absent for it. The filters in this code compare with Yes, so for them
// the two act alike.
constexpr Tri Y = Tri::Yes;
constexpr Tri N = Tri::No;
constexpr Tri U = Tri::Unset;
constexpr int U_ = PlatformRow::kUnset;

// code, type, description, ppc, abstract, obsolete, major, minor, smart-group order
constexpr PlatformRow kRows[] = {
    {'x', PlatformType::Mac, "macOS", N, Y, N, U_, U_, 0},
    {'i', PlatformType::Mac, "macOS (Intel)", N, Y, N, U_, U_, 1},
    {'X', PlatformType::Mac, "macOS (PPC)", Y, Y, Y, U_, U_, 2},
    {'l', PlatformType::Mac, "macOS (Silicon)", N, Y, N, U_, U_, U_},
    {'g', PlatformType::Mac, "Mac OS X 10.3 Panther (PPC)", Y, U, Y, 10, 3, 3},
    {'b', PlatformType::Mac, "Mac OS X 10.4 Tiger (PPC)", Y, U, Y, 10, 4, 4},
    {'a', PlatformType::Mac, "Mac OS X 10.4 Tiger (Intel)", U, U, Y, 10, 4, 5},
    {'d', PlatformType::Mac, "Mac OS X 10.5 Leopard (PPC)", Y, U, Y, 10, 5, 6},
    {'c', PlatformType::Mac, "Mac OS X 10.5 Leopard (Intel)", U, U, Y, 10, 5, 7},
    {'f', PlatformType::Mac, "Mac OS X 10.6 Snow Leopard", U, U, Y, 10, 6, 8},
    {'h', PlatformType::Mac, "Mac OS X 10.7 Lion", U, U, U, 10, 7, 9},
    {'m', PlatformType::Mac, "Mac OS X 10.8 Mountain Lion", U, U, U, 10, 8, 10},
    {'n', PlatformType::Mac, "Mac OS X 10.9 Mavericks", U, U, U, 10, 9, 11},
    {'y', PlatformType::Mac, "Mac OS X 10.10 Yosemite", U, U, U, 10, 10, 12},
    {'E', PlatformType::Mac, "Mac OS X 10.11 ElCapitan", U, U, U, 10, 11, 13},
    {'s', PlatformType::Mac, "macOS 10.12 Sierra", U, U, U, 10, 12, 14},
    {'e', PlatformType::Mac, "macOS 10.13 High Sierra", U, U, U, 10, 13, 15},
    {'v', PlatformType::Mac, "macOS 10.14 Mojave", U, U, U, 10, 14, 16},
    {'k', PlatformType::Mac, "macOS 10.15 Catalina", U, U, U, 10, 15, 17},
    {'r', PlatformType::Mac, "macOS 11 Big Sur", U, U, U, 11, U_, 18},
    {'t', PlatformType::Mac, "macOS 12 Monterey", U, U, U, 12, U_, 19},
    {'1', PlatformType::Mac, "macOS 13 Ventura", U, U, U, 13, U_, 20},
    {'2', PlatformType::Mac, "macOS 14 Sonoma", U, U, U, 14, U_, 21},
    {'3', PlatformType::Mac, "macOS 15 Sequoia", U, U, U, 15, U_, 22},
    {'4', PlatformType::Mac, "macOS 26 Tahoe", U, U, U, 26, U_, 23},
    {'5', PlatformType::Mac, "macOS 27 Golden Gate", U, U, U, 27, U_, 24},
    {'W', PlatformType::Win, "Windows", U, Y, U, U_, U_, 25},
    {'w', PlatformType::Win, "Windows Tornel", U, U, U, U_, U_, U_},
    {'K', PlatformType::Win, "Windows 2000", U, U, U, U_, U_, 26},
    {'p', PlatformType::Win, "Windows XP", U, U, U, U_, U_, 27},
    {'V', PlatformType::Win, "Windows Vista", U, U, U, U_, U_, 28},
    {'Z', PlatformType::Win, "Windows 7", U, U, U, U_, U_, 29},
    {'B', PlatformType::Win, "Windows 8", U, U, U, U_, U_, 30},
    {'C', PlatformType::Win, "Windows 8.1", U, U, U, U_, U_, 31},
    {'D', PlatformType::Win, "Windows 10.0", U, U, U, U_, U_, 32},
    {'z', PlatformType::Win, "Windows 11.0", U, U, U, U_, U_, 33},
    {'F', PlatformType::Win, "Windows Server 2008 R2", U, U, U, U_, U_, 34},
    {'G', PlatformType::Win, "Windows Server 2012", U, U, U, U_, U_, 35},
    {'H', PlatformType::Win, "Windows Server 2012 R2", U, U, U, U_, U_, 36},
    {'I', PlatformType::Win, "Windows Server 2016", U, U, U, U_, U_, 37},
    {'j', PlatformType::Win, "Windows Server 2019", U, U, U, U_, U_, 38},
    {'q', PlatformType::Win, "Windows Server 2022", U, U, U, U_, U_, 39},
    {'=', PlatformType::Win, "Windows Server 2025", U, U, U, U_, U_, 40},
    {'o', PlatformType::Ios, "Apple iOS", U, U, U, U_, U_, U_},
    {'L', PlatformType::Linux, "Linux", U, Y, U, U_, U_, U_},
    {'Y', PlatformType::AndroidEmm, "Android", U, U, U, U_, U_, U_},
    {'A', PlatformType::ChromeOs, "ChromeOS", U, U, U, U_, U_, U_},
};

// Maps a code to its row in kRows; the pointers stay valid because that array has static storage.
// Codes have to be unique: a later row with the same code would replace the earlier one here,
// while scans over the array would still see both.
const QHash<char, const PlatformRow *> &rowsByCode()
{
    static const QHash<char, const PlatformRow *> table = [] {
        QHash<char, const PlatformRow *> byCode;
        for (const PlatformRow &row : kRows)
            byCode.insert(row.code, &row);
        return byCode;
    }();
    return table;
}

// Collects the codes of the rows that satisfy the predicate, in table order. Going through
// unsigned char keeps the integers non-negative whether or not plain char is signed.
template<typename Pred>
QList<int> codesWhere(Pred pred)
{
    QList<int> codes;
    for (const PlatformRow &row : kRows) {
        if (pred(row))
            codes.append(static_cast<unsigned char>(row.code));
    }
    return codes;
}

// Descriptions of the concrete platforms of a type, in table order.
QStringList concretePlatformNames(PlatformType type)
{
    QStringList names;
    for (const PlatformRow &row : kRows) {
        // An explicit Yes excludes a row; Unset counts as concrete. "Windows" is left out this
        // way, while "Windows Tornel" stays.
        if (row.type == type && row.isAbstract != Tri::Yes)
            names.append(QString::fromLatin1(row.description));
    }
    return names;
}

// Looks the text up in the "QObject" translation context and returns the text itself when no
// translation is installed.
QString translated(const char *text)
{
    return QCoreApplication::translate("QObject", text);
}

// How a rule's pattern is compared with the SID. DomainSuffix demands kDomainSidPrefix at the
// start as well, so a foreign SID that happens to end in "-500" does not match.
enum class SidTest {
    Prefix,
    DomainSuffix,
    EqualIgnoringCase
};

// One rule for wellKnownSidAccount(). Position matters, because prefixes overlap: "S-1-5-1" also
// begins "S-1-5-18" and "S-1-5-1000", so the longer patterns have to stand before it. "S-1-5-2" is
// compared as a whole, since as a prefix it would also take domain SIDs, which begin with
// "S-1-5-21".
struct SidRule
{
    SidTest test;
    const char *pattern;
    bool isUser;
    std::uint32_t classNumber;
    const char *name;
};

// Tried in order; the first rule that matches decides.
constexpr SidRule kSidRules[] = {
    {SidTest::Prefix, "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", false, 1, "TrustedInstaller"},
    {SidTest::Prefix, "S-1-5-1000", false, 62, "Other Organization"},
    {SidTest::Prefix, "S-1-5-32-551", false, 80, "Backup Operators"},
    {SidTest::Prefix, "S-1-5-32-547", false, 80, "Power Users"},
    {SidTest::Prefix, "S-1-5-32-545", false, 20, "Users"},
    {SidTest::Prefix, "S-1-5-32-544", false, 80, "Administrators"},
    {SidTest::Prefix, "S-1-5-19", true, 1, "Local Service"},
    {SidTest::Prefix, "S-1-5-18", true, 0, "Local System"},
    {SidTest::Prefix, "S-1-5-15", false, 52, "This Organization"},
    {SidTest::Prefix, "S-1-5-13", false, 0, "Terminal Services"},
    {SidTest::Prefix, "S-1-5-11", false, 20, "Authenticated Users"},
    {SidTest::Prefix, "S-1-5-7", true, 0, "Anonymous"},
    {SidTest::Prefix, "S-1-5-6", false, 1, "Service"},
    {SidTest::Prefix, "S-1-5-4", false, 51, "Interactive"},
    {SidTest::Prefix, "S-1-5-3", false, 20, "Batch"},
    {SidTest::DomainSuffix, "-500", true, 0, "Domain Administrator"},
    {SidTest::DomainSuffix, "-501", true, 0, "Domain Guest"},
    {SidTest::DomainSuffix, "-502", false, 20, "Domain Key Distribution Center (KDC) service"},
    {SidTest::DomainSuffix, "-512", false, 80, "Domain Administrators"},
    {SidTest::DomainSuffix, "-513", false, 20, "Domain Users"},
    {SidTest::DomainSuffix, "-514", false, 20, "Domain Guests"},
    {SidTest::DomainSuffix, "-515", false, 80, "Domain Computers"},
    {SidTest::DomainSuffix, "-516", false, 80, "Domain Controllers"},
    {SidTest::DomainSuffix, "-517", false, 80, "Cert Publishers"},
    {SidTest::DomainSuffix, "-518", false, 80, "Schema Administrators"},
    {SidTest::DomainSuffix, "-519", false, 80, "Enterprise Administrators"},
    {SidTest::DomainSuffix, "-520", false, 80, "Group Policy Creator Owners"},
    {SidTest::DomainSuffix, "-553", false, 80, "RAS and IAS Servers"},
    {SidTest::Prefix, "S-1-5-20", false, 1, "Network Service"},
    {SidTest::EqualIgnoringCase, "S-1-5-2", false, 20, "Network"},
    {SidTest::Prefix, "S-1-5-1", false, 20, "Dialup"},
    {SidTest::Prefix, "S-1-3-1", false, 80, "Creator Group"},
    {SidTest::Prefix, "S-1-3-0", false, 80, "Creator Owner"},
    {SidTest::Prefix, "S-1-1-0", false, 12, "Everyone"},
};

constexpr char kDomainSidPrefix[] = "S-1-5-21";

struct RegistryTypeRow
{
    std::uint32_t type;
    const char *name;
};
// Type numbers without a row, such as 0 or 5, are reported as "Unknown".
constexpr RegistryTypeRow kRegistryTypes[] = {
    {1, "REG_SZ"},   {2, "REG_EXPAND_SZ"}, {3, "REG_BINARY"}, {4, "REG_DWORD"},
    {6, "REG_LINK"}, {7, "REG_MULTI_SZ"},  {11, "REG_QWORD"},
};

struct IconRow
{
    const char *kind;
    const char *resource;
};
// Device kinds compared exactly; Apple TV and Vision Pro models follow them.
constexpr IconRow kDeviceIcons[] = {
    {"iPad", ":/iPad_Icon.svg"},
    {"iPod", ":/iPod_Icon.svg"},
    {"iPhone", ":/iPod_Icon.svg"},
    {"EMM Android", ":/IDI_ICON_CLIENT_VIEW_ANDROID_EMM.svg"},
    {"Android", ":/IDI_ICON_CLIENT_VIEW_ANDROID.svg"},
    {"ChromeBook", ":/IDI_ICON_CLIENT_VIEW_CHROMEBOOK.svg"},
};

// Pairs a platform test with the icon for codes that pass it. A code has a single type, so at most
// one of the tests can succeed and the order of the rows does not affect the result.
struct PlatformIconRow
{
    bool (*test)(char);
    const char *resource;
};
const PlatformIconRow kPlatformIcons[] = {
    {isMacPlatform, ":/IDI_ICON_CLIENT_VIEW_OSX.svg"},
    {isWindowsPlatform, ":/IDI_ICON_CLIENT_VIEW_WIN.svg"},
    {isAndroidPlatform, ":/IDI_ICON_CLIENT_VIEW_ANDROID_EMM.svg"},
    {isChromeOsPlatform, ":/IDI_ICON_CLIENT_VIEW_CHROMEBOOK.svg"},
    {isLinuxPlatform, ":/IDI_ICON_CLIENT_VIEW_LINUX.svg"},
};

// Mac minor versions 5 to 16 of major 10.
constexpr char kMac10Codes[] = {'c', 'f', 'h', 'm', 'n', 'y', 'E', 's', 'e', 'v', 'k', 'r'};

// Finds the code by major version alone, for the releases from 11 on, where the minor number no
// longer marks a new system.
struct MajorCodeRow
{
    int major;
    char code;
};
constexpr MajorCodeRow kMacMajorCodes[] = {
    {11, 'r'}, {12, 't'}, {13, '1'}, {14, '2'}, {15, '3'}, {26, '4'}, {27, '5'},
};

} // namespace

// Turns each row into a protobuf record, once. A field is set just when the row has a value for
// it, so the has_ accessors tell "not stated" from "no" or zero. The cast of the type relies on
// PlatformType and the protobuf enum using the same numbers.
const QHash<char, gpb_client::Platform> &platformTable()
{
    static const QHash<char, gpb_client::Platform> table = [] {
        QHash<char, gpb_client::Platform> records;
        for (const PlatformRow &row : kRows) {
            gpb_client::Platform record;
            record.set_constant(static_cast<unsigned char>(row.code));
            record.set_type(static_cast<gpb_client::Platform::Type>(row.type));
            record.set_description(row.description);
            if (row.ppc != Tri::Unset)
                record.set_ppc(row.ppc == Tri::Yes);
            if (row.isAbstract != Tri::Unset)
                record.set_is_abstract(row.isAbstract == Tri::Yes);
            if (row.minorVersion != PlatformRow::kUnset)
                record.set_minor_version(unsigned(row.minorVersion));
            if (row.smartgroupOrder != PlatformRow::kUnset)
                record.set_smartgroup_order(row.smartgroupOrder);
            if (row.majorVersion != PlatformRow::kUnset)
                record.set_major_version(unsigned(row.majorVersion));
            if (row.isObsolete != Tri::Unset)
                record.set_is_obsolete(row.isObsolete == Tri::Yes);
            records.insert(row.code, record);
        }
        return records;
    }();
    return table;
}

// Orders records by smart-group position. An absent position is replaced by -1, a value outside
// the 0 to 40 that the table uses; records that both lack one compare as equivalent.
bool platformLessThan(const gpb_client::Platform &a, const gpb_client::Platform &b)
{
    const auto order = [](const gpb_client::Platform &p) {
        return p.has_smartgroup_order() ? p.smartgroup_order() : -1;
    };
    return order(a) < order(b);
}

// An unknown code gives a default record with no field set, so callers can test for a field
// instead of handling an error.
gpb_client::Platform platformRecord(char code)
{
    return platformTable().value(code, gpb_client::Platform());
}

// Points at the first of platformRowCount() consecutive rows; the array has no end marker, so both
// functions are needed to walk it.
const PlatformRow *platformRows()
{
    return kRows;
}

int platformRowCount()
{
    return int(std::size(kRows));
}

// Returns null for a code without a row; the callers here check for that before reading the row.
const PlatformRow *platformRow(char code)
{
    return rowsByCode().value(code, nullptr);
}

// A code without a row counts as PlatformType::Unknown, so asking for that type succeeds.
// kNoPlatformCode is turned away first and belongs to no type at all, not even Unknown.
bool isPlatformType(char code, PlatformType type)
{
    if (code == kNoPlatformCode)
        return false;
    const PlatformRow *row = platformRow(code);
    return (row ? row->type : PlatformType::Unknown) == type;
}

bool isWindowsPlatform(char code)
{
    return isPlatformType(code, PlatformType::Win);
}
bool isMacPlatform(char code)
{
    return isPlatformType(code, PlatformType::Mac);
}
bool isIosPlatform(char code)
{
    return isPlatformType(code, PlatformType::Ios);
}
bool isLinuxPlatform(char code)
{
    return isPlatformType(code, PlatformType::Linux);
}
bool isChromeOsPlatform(char code)
{
    return isPlatformType(code, PlatformType::ChromeOs);
}
bool isAndroidPlatform(char code)
{
    return isPlatformType(code, PlatformType::AndroidEmm);
}

// Covers iOS and Android. ChromeOS is in neither this group nor isDesktopPlatform(), so the two
// tests are not opposites.
bool isMobilePlatform(char code)
{
    return isIosPlatform(code) || isAndroidPlatform(code);
}

bool isDesktopPlatform(char code)
{
    return isMacPlatform(code) || isWindowsPlatform(code) || isLinuxPlatform(code);
}

// Codes that are neither Mac nor Windows, Linux among them, give a null string.
QString platformShortKey(char code)
{
    if (isMacPlatform(code))
        return QStringLiteral("OSX");
    if (isWindowsPlatform(code))
        return QStringLiteral("WIN");
    return QString();
}

// Copies just the numbers that the row states and leaves the others at their defaults: 'k' sets 10
// and 15, 'r' sets major 11 alone, and the Windows rows set neither.
PlatformVersion platformVersion(char code)
{
    PlatformVersion version;
    if (const PlatformRow *row = platformRow(code)) {
        if (row->majorVersion != PlatformRow::kUnset)
            version.major = unsigned(row->majorVersion);
        if (row->minorVersion != PlatformRow::kUnset)
            version.minor = unsigned(row->minorVersion);
    }
    return version;
}

bool isAppleTvModel(const QString &model)
{
    return model == QLatin1String("AppleTV") || model == QLatin1String("Apple TV");
}

bool isVisionProModel(const QString &model)
{
    return model == QLatin1String("VisionPro") || model == QLatin1String("RealityDevice");
}

// The device model matters for the iOS code alone, because Apple TV and Vision Pro share that code
// and have no row of their own. With another code, or an unlisted model, the description from the
// table is used.
QString platformName(char code, const QString &deviceModel)
{
    if (code == kNoPlatformCode)
        return QString();
    if (isIosPlatform(code) && isAppleTvModel(deviceModel))
        return QStringLiteral("Apple tvOS");
    if (isIosPlatform(code) && isVisionProModel(deviceModel))
        return QStringLiteral("Apple visionOS");
    const PlatformRow *row = platformRow(code);
    return row ? QString::fromLatin1(row->description) : QString();
}

QString intelMacPlatformName()
{
    return platformName(kIntelMacPlatformCode);
}
QString ppcMacPlatformName()
{
    return platformName(kPpcMacPlatformCode);
}
QString siliconMacPlatformName()
{
    return platformName(kSiliconMacPlatformCode);
}
QString windowsPlatformName()
{
    return platformName(kWindowsPlatformCode);
}
QString macPlatformName()
{
    return platformName(kMacPlatformCode);
}

// Version word layouts:
//  - 2^24 and above (any platform): major << 24 | minor << 16 | patch (16 bits);
//  - Windows: major << 16 | minor << 8 when bits 16..23 are set, else the
//    nibbles major << 8 | minor << 4;
//  - Mac: major << 16 | minor << 8 | patch.
QString platformDisplayName(char code, std::uint32_t v)
{
    QString text = platformName(code);
    // Zero means that no version is known, so the bare name is returned and not "(0.0)".
    if (v == 0)
        return text;
    // This test has to come before the platform branches. 0x0B060002 reads as 11.6.2 here, while
    // the Mac branch would take 0x0B06, or 2822, for the major number.
    if (v >= (1u << 24))
        return text + QStringLiteral(" (%1.%2.%3)").arg(v >> 24).arg((v >> 16) & 0xFF).arg(v & 0xFFFF);
    if (isWindowsPlatform(code)) {
        // Bits 16 to 23 tell the two Windows layouts apart. 0x0A0000 has 0x0A there and reads as
        // 10.0; 0x0610 has zero there, so its nibbles give 6.1.
        const bool wide = ((v >> 16) & 0xFF) != 0;
        const std::uint32_t major = wide ? v >> 16 : (v >> 8) & 0xF;
        const std::uint32_t minor = wide ? (v >> 8) & 0xFF : (v >> 4) & 0xF;
        return text + translated(" (%1.%2)").arg(major).arg(minor);
    }
    // For example, 0x0A0F07 splits into 10, 15 and 7.
    if (isMacPlatform(code))
        return text + translated(" (%1.%2.%3)").arg(v >> 16).arg((v >> 8) & 0xFF).arg(v & 0xFF);
    // Other platforms have no layout for a word below 2^24, so the version is left out.
    return text;
}

// Extracts "major.minor" from a kernel version, or from platformInfo() when that string is empty.
// The pattern is not anchored: it takes the first two numbers joined by a dot, so "10.0.19045"
// gives "10.0". Text without such a pair, or a code that is not Windows, gives a null string.
QString windowsVersionText(char code, const QString &kernelVersion)
{
    if (!isWindowsPlatform(code))
        return QString();
    // Windows 11 and Server 2025 still report kernel version 10.0, so the code decides here and
    // the kernel string is ignored.
    if (code == 'z' || code == '=')
        return QStringLiteral("11.0");
    static const QRegularExpression majorMinor(QStringLiteral("\\d+\\.\\d+"));
    QString version = kernelVersion;
    if (version.isEmpty()) {
        const PlatformInfo &info = platformInfo();
        version = QStringLiteral("%1.%2.%3").arg(info.majorVersion).arg(info.minorVersion).arg(info.patchVersion);
    }
    const QRegularExpressionMatch match = majorMinor.match(version);
    return match.hasMatch() ? match.captured(0) : QString();
}

QString platformIconResource(char code)
{
    for (const PlatformIconRow &row : kPlatformIcons) {
        if (row.test(code))
            return QString::fromLatin1(row.resource);
    }
    // Reached by iOS codes too, since the icon table has no row for them.
    return QStringLiteral(":/IDI_ICON_CLIENT_VIEW_DEFAULT.svg");
}

// Includes the abstract "Windows" row along with the concrete releases, unlike
// windowsPlatformNames().
const QList<int> &windowsPlatformCodes()
{
    static const QList<int> codes = codesWhere([](const PlatformRow &row) { return row.type == PlatformType::Win; });
    return codes;
}

const QList<int> &ppcMacPlatformCodes()
{
    static const QList<int> codes =
        codesWhere([](const PlatformRow &row) { return row.type == PlatformType::Mac && row.ppc == Tri::Yes; });
    return codes;
}

// Takes each Mac row that is not marked PPC, except the Silicon one. Unset counts as not PPC, so
// the generic "macOS" row and the releases from macOS 11 on are in the list as well.
const QList<int> &intelMacPlatformCodes()
{
    static const QList<int> codes = codesWhere([](const PlatformRow &row) {
        return row.type == PlatformType::Mac && row.ppc != Tri::Yes && row.code != kSiliconMacPlatformCode;
    });
    return codes;
}

// Rows without a smart-group position, such as 'l' and 'w', are not offered. Sorting by position
// makes the menu order independent of where a row stands in the table. An Unset obsolete mark
// becomes false in the option.
const QList<PlatformOption> &smartGroupPlatformOptions()
{
    static const QList<PlatformOption> options = [] {
        QList<const PlatformRow *> rows;
        for (const PlatformRow &row : kRows) {
            if (row.smartgroupOrder != PlatformRow::kUnset)
                rows.append(&row);
        }
        std::stable_sort(rows.begin(), rows.end(), [](const PlatformRow *a, const PlatformRow *b) {
            return a->smartgroupOrder < b->smartgroupOrder;
        });
        QList<PlatformOption> list;
        for (const PlatformRow *row : rows)
            list.append({QString::fromLatin1(row->description), row->code, row->isObsolete == Tri::Yes});
        return list;
    }();
    return options;
}

QStringList macPlatformNames()
{
    QStringList names = concretePlatformNames(PlatformType::Mac);
    // Plain character order: "10.10" comes before "10.3", and names starting with "Mac" before
    // those starting with "macOS".
    names.sort();
    return names;
}

QStringList windowsPlatformNames()
{
    return concretePlatformNames(PlatformType::Win);
}

char macPlatformCodeForVersion(int major, int minor)
{
    // The array has 12 entries, so minor 5 to 16 is accepted: 10.15 takes index 10, 'k'. macOS 11
    // can report itself as 10.16, and index 11 gives it the same 'r' as major 11.
    if (major == 10 && minor >= 5 && minor < 5 + int(std::size(kMac10Codes)))
        return kMac10Codes[minor - 5];
    for (const MajorCodeRow &row : kMacMajorCodes) {
        if (row.major == major)
            return row.code;
    }
    // Reached by 10.4 and older, and by majors that have no row, so a new release gets this
    // generic code until a row is added.
    return kIntelMacPlatformCode;
}

// Chooses the code from the kernel version, the server flag and, for major 10 alone, the product
// name. Majors other than 5, 6 and 10 get the generic Windows code.
char windowsPlatformCodeForVersion(int major, int minor, bool isServer, const QString &productName)
{
    const auto names = [&](const char *text) { return productName.contains(QLatin1String(text), Qt::CaseInsensitive); };
    switch (major) {
    case 5:
        return 'p';
    case 6:
        switch (minor) {
        case 0:
            return 'V';
        case 1:
            return isServer ? 'F' : 'Z';
        case 2:
            return isServer ? 'G' : 'B';
        // Minor 3 and anything above it share this branch.
        default:
            return isServer ? 'H' : 'C';
        }
    case 10:
        // Newer Windows releases kept kernel version 10.0, so the numbers cannot separate them and
        // the product name has to. A desktop name without "Windows 11" gives 'D'; a server name
        // that fits neither test below gives 'j'.
        if (!isServer)
            return names("Windows 11") ? 'z' : 'D';
        if (names("Windows Server 2025"))
            return '=';
        return names("Windows Server 2022") ? 'q' : 'j';
    default:
        return kWindowsPlatformCode;
    }
}

// This and the next two strings must stay identical to the kinds in kDeviceIcons. With a differing
// spelling, deviceIconResource() would fall through to the generic iOS icon.
QString androidDeviceKind()
{
    return QStringLiteral("Android");
}
QString emmAndroidDeviceKind()
{
    return QStringLiteral("EMM Android");
}
QString chromebookDeviceKind()
{
    return QStringLiteral("ChromeBook");
}

QString deviceIconResource(const QString &deviceKind)
{
    for (const IconRow &row : kDeviceIcons) {
        // The comparison is exact and case-sensitive, so "ipad" would end at the generic icon.
        if (deviceKind == QLatin1String(row.kind))
            return QString::fromLatin1(row.resource);
    }
    if (isAppleTvModel(deviceKind))
        return QStringLiteral(":/Apple_TV_Icon.svg");
    if (isVisionProModel(deviceKind))
        return QStringLiteral(":/Apple_Vision_Icon.svg");
    return QStringLiteral(":/iOS_Generic_Icon.svg");
}

// Walks the rules from the top and returns at the first match. "S-1-5-21-1-2-3-500" fits none of
// the prefixes ahead of the domain rules, then passes the "-500" rule and becomes "Domain
// Administrator". A SID that no rule fits gives a default-constructed account.
WellKnownAccount wellKnownSidAccount(const QString &sid)
{
    for (const SidRule &rule : kSidRules) {
        const QLatin1String pattern(rule.pattern);
        bool matches = false;
        switch (rule.test) {
        case SidTest::Prefix:
            matches = sid.startsWith(pattern);
            break;
        case SidTest::DomainSuffix:
            // The hyphen in the pattern makes the last number match as a whole: an account ending
            // in "-1500" does not pass for "-500".
            matches = sid.startsWith(QLatin1String(kDomainSidPrefix)) && sid.endsWith(pattern);
            break;
        case SidTest::EqualIgnoringCase:
            matches = sid.compare(pattern, Qt::CaseInsensitive) == 0;
            break;
        }
        if (matches)
            return {rule.isUser, rule.classNumber, QString::fromLatin1(rule.name)};
    }
    return {};
}

QString registryValueTypeName(std::uint32_t type)
{
    for (const RegistryTypeRow &row : kRegistryTypes) {
        if (row.type == type)
            return QString::fromLatin1(row.name);
    }
    return QStringLiteral("Unknown");
}

} // namespace VT
