#pragma once

#include "vantrell/vt_gpb/VTClientMessages.pb.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

// Platform kinds: every managed computer or device is classified by a
// one-character platform code ("L" Linux, "z" Windows 11, "3" macOS 15...).
// The code travels in protocol headers, replies and manifests; smart-group
// rules compare it. All functions are thread-safe: the tables are built once
// on first use and only read afterwards.
namespace VT {

// The platform type enumeration of the wire schema (gpb_client::Platform::Type).
enum class PlatformType : int {
    Unknown = gpb_client::Platform::UNKNOWN,
    Win = gpb_client::Platform::WIN,
    Mac = gpb_client::Platform::MAC,
    Ios = gpb_client::Platform::IOS,
    Linux = gpb_client::Platform::LINUX,
    ChromeOs = gpb_client::Platform::CHROMEOS,
    AndroidEmm = gpb_client::Platform::ANDROID_EMM,
};

// One row of the platform table. A field that a row leaves blank is unset:
// kUnset for the numbers, Tri::Unset for the flags.
struct PlatformRow
{
    enum class Tri : signed char {
        Unset = -1,
        No = 0,
        Yes = 1
    };
    static constexpr int kUnset = -1;

    char code;
    PlatformType type;
    const char *description;
    Tri ppc;
    Tri isAbstract;
    Tri isObsolete;
    int majorVersion;
    int minorVersion;
    int smartgroupOrder;
};

// The platform table: every row as a wire record, keyed by code; a field a
// row leaves blank is not set in its record. Built on first use.
const QHash<char, gpb_client::Platform> &platformTable();
// A copy of the code's record, or the empty record (no field set, type
// UNKNOWN) for a code without a row.
gpb_client::Platform platformRecord(char code);

// Sort order of platform records: by smartgroup_order ascending, a record
// without one counting as -1 (before order 0).
bool platformLessThan(const gpb_client::Platform &a, const gpb_client::Platform &b);

// The 47 rows in the order in which they are inserted into the table.
const PlatformRow *platformRows();
int platformRowCount();
// The row of a code, or nullptr for a code without a row (including 0 and "M").
const PlatformRow *platformRow(char code);

// Codes with an accessor of their own.
constexpr char kWindowsPlatformCode = 'W';
constexpr char kWindowsTornelPlatformCode = 'w';
constexpr char kIosPlatformCode = 'o';
constexpr char kMacPlatformCode = 'x';
constexpr char kPpcMacPlatformCode = 'X';
constexpr char kIntelMacPlatformCode = 'i';
constexpr char kSiliconMacPlatformCode = 'l';
constexpr char kLinuxPlatformCode = 'L';
constexpr char kMacServerPlatformCode = 'M'; // no row in the table
constexpr char kAndroidPlatformCode = 'Y';
constexpr char kChromeOsPlatformCode = 'A';
constexpr char kNoPlatformCode = 0;
// The code of this build.
constexpr char buildPlatformCode()
{
    return kLinuxPlatformCode;
}

// Type tests. All are false for a code without a row; isPlatformType is
// false for the code 0 whatever the type, Unknown included.
bool isPlatformType(char code, PlatformType type);
bool isWindowsPlatform(char code);
bool isMacPlatform(char code);
bool isIosPlatform(char code);
bool isLinuxPlatform(char code);
bool isChromeOsPlatform(char code);
bool isAndroidPlatform(char code);
bool isMobilePlatform(char code);
bool isDesktopPlatform(char code);

// "OSX" for a Mac code, "WIN" for a Windows code, otherwise empty.
QString platformShortKey(char code);

struct PlatformVersion
{
    unsigned major = 0;
    unsigned minor = 0;
};
PlatformVersion platformVersion(char code);

// The description of the code's row; "Apple tvOS" / "Apple visionOS" for an
// iOS code with such a device model; empty for 0 or a code without a row.
QString platformName(char code, const QString &deviceModel = QString());
QString intelMacPlatformName();
QString ppcMacPlatformName();
QString siliconMacPlatformName();
QString windowsPlatformName();
QString macPlatformName();

// The name followed by the version held in a 32-bit version word (see the
// implementation for the layouts), e.g. "Linux (6.8.0)".
QString platformDisplayName(char code, std::uint32_t versionWord);

// "major.minor" of the running system for a Windows code, "11.0" for "z" and
// "=", empty for other codes. kernelVersion is a "%1.%2.%3" version text;
// empty means that of the operating-system record (platformInfo).
QString windowsVersionText(char code, const QString &kernelVersion = QString());

QString platformIconResource(char code);

// Lists built from the table once, then kept.
const QList<int> &windowsPlatformCodes();
const QList<int> &ppcMacPlatformCodes();
const QList<int> &intelMacPlatformCodes();

struct PlatformOption
{
    QString description;
    char code;
    bool isObsolete;
};
// The rows with a smart-group order, sorted by it (41 entries).
const QList<PlatformOption> &smartGroupPlatformOptions();
// Non-abstract Mac descriptions sorted alphabetically; non-abstract Windows
// descriptions in table order.
QStringList macPlatformNames();
QStringList windowsPlatformNames();

// Version to code.
char macPlatformCodeForVersion(int major, int minor);
char windowsPlatformCodeForVersion(int major, int minor, bool isServer, const QString &productName);

// Device kinds and models.
QString androidDeviceKind();
QString emmAndroidDeviceKind();
QString chromebookDeviceKind();
bool isAppleTvModel(const QString &model);
bool isVisionProModel(const QString &model);
QString deviceIconResource(const QString &deviceKind);

// Well-known Windows accounts.
struct WellKnownAccount
{
    bool isUser = false;
    std::uint32_t classNumber = 0;
    QString name;
};
// All zero and an empty name when no rule matches.
WellKnownAccount wellKnownSidAccount(const QString &sid);

// Windows registry value type names; "Unknown" for other numbers.
QString registryValueTypeName(std::uint32_t type);

} // namespace VT
