/*
 * Checks the platform table from several sides: the raw rows, the protobuf records built from
 * them, and the type tests, names, version texts, icons and code lists derived from them. The rows
 * are the common source, so one changed row can touch the row dump, the row count, the code sets,
 * the smart-group options and the name lists together. The tests share no state and need no order.
 * Two expectations depend on the surroundings: the build's own code must be the Linux one, and one
 * version text is compared with the running system.
 */
#include "core/Platform.h"
#include "core/PlatformInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

using VT::PlatformType;

// One row as text: code|type|description|ppc|abstract|obsolete|major|minor|order,
// "-" for a field the row leaves unset.
QString rowText(const VT::PlatformRow &row)
{
    // A flag has three states, since a row may leave it open, which differs from no: macOS (Intel)
    // stores no for ppc, while Mac OS X 10.4 Tiger (Intel) leaves it unset and prints "-".
    const auto tri = [](VT::PlatformRow::Tri t) {
        return t == VT::PlatformRow::Tri::Unset ? QStringLiteral("-")
               : t == VT::PlatformRow::Tri::Yes ? QStringLiteral("yes")
                                                : QStringLiteral("no");
    };
    // Printing the unset marker as "-" keeps it apart from a real 0: the macOS row has smart-group
    // order 0, macOS (Silicon) has no order.
    const auto number = [](int n) { return n == VT::PlatformRow::kUnset ? QStringLiteral("-") : QString::number(n); };
    return QStringList{QString(QLatin1Char(row.code)),
                       QString::fromStdString(gpb_client::Platform::Type_Name(gpb_client::Platform::Type(row.type))),
                       QString::fromUtf8(row.description),
                       tri(row.ppc),
                       tri(row.isAbstract),
                       tri(row.isObsolete),
                       number(row.majorVersion),
                       number(row.minorVersion),
                       number(row.smartgroupOrder)}
        .join(QLatin1Char('|'));
}

// Turns a string into the sorted list of its character values, so an expected set can be typed in
// any order: "Xgbd" becomes 88, 98, 100, 103. A code typed twice stays twice.
QList<int> codes(const char *text)
{
    QList<int> out;
    for (const char *c = text; *c; ++c)
        out.append(*c);
    std::sort(out.begin(), out.end());
    return out;
}

// Sorts its own copy and keeps duplicates, so a comparison with codes() also catches a platform
// that is returned twice.
QList<int> sorted(QList<int> list)
{
    std::sort(list.begin(), list.end());
    return list;
}

// One list comparison pins content and order, so a row added, dropped or moved fails. The
// smart-group order is a stored field, not the row index: Panther is at index 4 and has order 3.
TEST(PlatformTable, HoldsTheRowsInInsertionOrder)
{
    // code|type|description|ppc|abstract|obsolete|major|minor|smart-group order, "-" where unset
    const QStringList expected = {"x|MAC|macOS|no|yes|no|-|-|0",
                                  "i|MAC|macOS (Intel)|no|yes|no|-|-|1",
                                  "X|MAC|macOS (PPC)|yes|yes|yes|-|-|2",
                                  "l|MAC|macOS (Silicon)|no|yes|no|-|-|-",
                                  "g|MAC|Mac OS X 10.3 Panther (PPC)|yes|-|yes|10|3|3",
                                  "b|MAC|Mac OS X 10.4 Tiger (PPC)|yes|-|yes|10|4|4",
                                  "a|MAC|Mac OS X 10.4 Tiger (Intel)|-|-|yes|10|4|5",
                                  "d|MAC|Mac OS X 10.5 Leopard (PPC)|yes|-|yes|10|5|6",
                                  "c|MAC|Mac OS X 10.5 Leopard (Intel)|-|-|yes|10|5|7",
                                  "f|MAC|Mac OS X 10.6 Snow Leopard|-|-|yes|10|6|8",
                                  "h|MAC|Mac OS X 10.7 Lion|-|-|-|10|7|9",
                                  "m|MAC|Mac OS X 10.8 Mountain Lion|-|-|-|10|8|10",
                                  "n|MAC|Mac OS X 10.9 Mavericks|-|-|-|10|9|11",
                                  "y|MAC|Mac OS X 10.10 Yosemite|-|-|-|10|10|12",
                                  "E|MAC|Mac OS X 10.11 ElCapitan|-|-|-|10|11|13",
                                  "s|MAC|macOS 10.12 Sierra|-|-|-|10|12|14",
                                  "e|MAC|macOS 10.13 High Sierra|-|-|-|10|13|15",
                                  "v|MAC|macOS 10.14 Mojave|-|-|-|10|14|16",
                                  "k|MAC|macOS 10.15 Catalina|-|-|-|10|15|17",
                                  "r|MAC|macOS 11 Big Sur|-|-|-|11|-|18",
                                  "t|MAC|macOS 12 Monterey|-|-|-|12|-|19",
                                  "1|MAC|macOS 13 Ventura|-|-|-|13|-|20",
                                  "2|MAC|macOS 14 Sonoma|-|-|-|14|-|21",
                                  "3|MAC|macOS 15 Sequoia|-|-|-|15|-|22",
                                  "4|MAC|macOS 26 Tahoe|-|-|-|26|-|23",
                                  "5|MAC|macOS 27 Golden Gate|-|-|-|27|-|24",
                                  "W|WIN|Windows|-|yes|-|-|-|25",
                                  "w|WIN|Windows Tornel|-|-|-|-|-|-",
                                  "K|WIN|Windows 2000|-|-|-|-|-|26",
                                  "p|WIN|Windows XP|-|-|-|-|-|27",
                                  "V|WIN|Windows Vista|-|-|-|-|-|28",
                                  "Z|WIN|Windows 7|-|-|-|-|-|29",
                                  "B|WIN|Windows 8|-|-|-|-|-|30",
                                  "C|WIN|Windows 8.1|-|-|-|-|-|31",
                                  "D|WIN|Windows 10.0|-|-|-|-|-|32",
                                  "z|WIN|Windows 11.0|-|-|-|-|-|33",
                                  "F|WIN|Windows Server 2008 R2|-|-|-|-|-|34",
                                  "G|WIN|Windows Server 2012|-|-|-|-|-|35",
                                  "H|WIN|Windows Server 2012 R2|-|-|-|-|-|36",
                                  "I|WIN|Windows Server 2016|-|-|-|-|-|37",
                                  "j|WIN|Windows Server 2019|-|-|-|-|-|38",
                                  "q|WIN|Windows Server 2022|-|-|-|-|-|39",
                                  "=|WIN|Windows Server 2025|-|-|-|-|-|40",
                                  "o|IOS|Apple iOS|-|-|-|-|-|-",
                                  "L|LINUX|Linux|-|yes|-|-|-|-",
                                  "Y|ANDROID_EMM|Android|-|-|-|-|-|-",
                                  "A|CHROMEOS|ChromeOS|-|-|-|-|-|-"};
    QStringList rows;
    for (int i = 0; i < VT::platformRowCount(); ++i)
        rows.append(rowText(VT::platformRows()[i]));
    EXPECT_EQ(rows, expected);

    const VT::PlatformRow *leopard = VT::platformRow('c');
    ASSERT_NE(leopard, nullptr);
    EXPECT_STREQ(leopard->description, "Mac OS X 10.5 Leopard (Intel)");
    EXPECT_EQ(leopard->ppc, VT::PlatformRow::Tri::Unset);
    EXPECT_EQ(leopard->isObsolete, VT::PlatformRow::Tri::Yes);
    EXPECT_EQ(leopard->majorVersion, 10);
    EXPECT_EQ(leopard->minorVersion, 5);
    // 'M' has no row and 0 is no code. Both give a null pointer, so a caller has to test the
    // result before it reads a field.
    EXPECT_EQ(VT::platformRow('M'), nullptr);
    EXPECT_EQ(VT::platformRow(0), nullptr);
}

// A record takes a value from its row where the row has one and otherwise leaves the protobuf
// field absent. The getter of an absent field returns a default, so has_ is what tells "not
// stated" from false or 0.
TEST(PlatformTable, RecordsSetOnlyTheFieldsTheirRowFills)
{
    EXPECT_EQ(VT::platformTable().size(), 47);
    const gpb_client::Platform panther = VT::platformRecord('g');
    EXPECT_EQ(panther.constant(), int('g'));
    EXPECT_EQ(panther.type(), gpb_client::Platform::MAC);
    EXPECT_EQ(panther.description(), "Mac OS X 10.3 Panther (PPC)");
    EXPECT_TRUE(panther.has_ppc() && panther.ppc());
    EXPECT_FALSE(panther.has_is_abstract());
    EXPECT_TRUE(panther.has_is_obsolete() && panther.is_obsolete());
    EXPECT_EQ(panther.major_version(), 10u);
    EXPECT_EQ(panther.minor_version(), 3u);
    EXPECT_EQ(panther.smartgroup_order(), 3);
    EXPECT_TRUE(panther.IsInitialized());

    const gpb_client::Platform linuxRecord = VT::platformRecord('L');
    EXPECT_EQ(linuxRecord.type(), gpb_client::Platform::LINUX);
    EXPECT_TRUE(linuxRecord.has_is_abstract() && linuxRecord.is_abstract());
    EXPECT_FALSE(linuxRecord.has_ppc());
    EXPECT_FALSE(linuxRecord.has_smartgroup_order());
    EXPECT_FALSE(linuxRecord.has_major_version());

    const gpb_client::Platform none = VT::platformRecord('M');
    EXPECT_FALSE(none.has_constant());
    EXPECT_FALSE(none.has_type());
    // UNKNOWN is just the default of the absent field. Code that must know whether a platform was
    // found has to ask has_type() or has_constant() instead.
    EXPECT_EQ(none.type(), gpb_client::Platform::UNKNOWN);
    // A serialized size of 0 also covers the fields not named above, since a field that is set
    // adds bytes.
    EXPECT_EQ(none.ByteSizeLong(), 0u);
}

TEST(PlatformTable, TypeTests)
{
    // In these cases mobile goes with iOS and Android, desktop with Windows, Mac and Linux, and
    // ChromeOS belongs to neither. 'M' and '?' have no row, so they fail all eight tests.
    const struct
    {
        char code;
        bool win, mac, ios, lin, chrome, android, mobile, desktop;
    } cases[] = {
        {'L', false, false, false, true, false, false, false, true},
        {'z', true, false, false, false, false, false, false, true},
        {'3', false, true, false, false, false, false, false, true},
        {'o', false, false, true, false, false, false, true, false},
        {'Y', false, false, false, false, false, true, true, false},
        {'A', false, false, false, false, true, false, false, false},
        {'M', false, false, false, false, false, false, false, false},
        {'?', false, false, false, false, false, false, false, false},
    };
    for (const auto &c : cases) {
        // Adds the code to the message of a failing check, as the checks below do not name their
        // case.
        SCOPED_TRACE(c.code);
        EXPECT_EQ(VT::isWindowsPlatform(c.code), c.win);
        EXPECT_EQ(VT::isMacPlatform(c.code), c.mac);
        EXPECT_EQ(VT::isIosPlatform(c.code), c.ios);
        EXPECT_EQ(VT::isLinuxPlatform(c.code), c.lin);
        EXPECT_EQ(VT::isChromeOsPlatform(c.code), c.chrome);
        EXPECT_EQ(VT::isAndroidPlatform(c.code), c.android);
        EXPECT_EQ(VT::isMobilePlatform(c.code), c.mobile);
        EXPECT_EQ(VT::isDesktopPlatform(c.code), c.desktop);
    }
    // A code without a row has type Unknown, but the code 0 is no platform at all.
    EXPECT_TRUE(VT::isPlatformType('M', PlatformType::Unknown));
    EXPECT_FALSE(VT::isPlatformType(0, PlatformType::Unknown));
    EXPECT_EQ(VT::buildPlatformCode(), 'L');
}

TEST(PlatformTable, NamesAndKeys)
{
    EXPECT_EQ(VT::platformName('L'), QStringLiteral("Linux"));
    EXPECT_EQ(VT::platformName('o', QStringLiteral("Apple TV")), QStringLiteral("Apple tvOS"));
    // For the iOS code a device kind can replace the row's description, but its spelling counts:
    // "Apple TV" gives Apple tvOS, "AppleTv" leaves Apple iOS. For Linux, further down, the kind
    // changes nothing.
    EXPECT_EQ(VT::platformName('o', QStringLiteral("AppleTv")), QStringLiteral("Apple iOS"));
    EXPECT_EQ(VT::platformName('o', QStringLiteral("RealityDevice")), QStringLiteral("Apple visionOS"));
    EXPECT_EQ(VT::platformName('L', QStringLiteral("Apple TV")), QStringLiteral("Linux"));
    EXPECT_TRUE(VT::platformName('M').isEmpty());
    EXPECT_TRUE(VT::platformName(0).isEmpty());
    EXPECT_EQ(VT::intelMacPlatformName(), QStringLiteral("macOS (Intel)"));
    EXPECT_EQ(VT::windowsPlatformName(), QStringLiteral("Windows"));
    EXPECT_TRUE(VT::platformShortKey('L').isEmpty());
    EXPECT_EQ(VT::platformShortKey('k'), QStringLiteral("OSX"));
    EXPECT_EQ(VT::platformShortKey('z'), QStringLiteral("WIN"));
    EXPECT_EQ(VT::platformVersion('k').major, 10u);
    EXPECT_EQ(VT::platformVersion('k').minor, 15u);
    // The row of macOS 11 has no minor version. It reads as 0 here, not as the table's unset
    // marker.
    EXPECT_EQ(VT::platformVersion('r').minor, 0u);
}

TEST(PlatformTable, DisplayNameWithVersionWord)
{
    // The word packs a version in a layout that depends on its size. From 2^24 up, the top byte is
    // the major, the next byte the minor and the low 16 bits the patch, so 14, 2 and 300 give
    // 14.2.300. Below that a Mac word has one byte for each part: 659201 is 0x0A0F01, hence
    // 10.15.1.
    const struct
    {
        char code;
        // A word of 0 means no version, and the brackets go as well. Windows shows two parts:
        // 0x0A0300 gives 10.3, and 2560, which is 0xA00, gives 10.0.
        std::uint32_t word;
        const char *expected;
    } cases[] = {
        {'L', (6u << 24) + (8u << 16), "Linux (6.8.0)"},
        {'L', 0, "Linux"},
        {'L', 0x0A0F01, "Linux"},           // below 2^24 only Windows and Mac show a version
        {'z', 2560, "Windows 11.0 (10.0)"}, // nibbles
        {'z', 0x0A0300, "Windows 11.0 (10.3)"},
        {'k', 659201, "macOS 10.15 Catalina (10.15.1)"},
        {'k', (14u << 24) + (2u << 16) + 300, "macOS 10.15 Catalina (14.2.300)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VT::platformDisplayName(c.code, c.word), QString::fromLatin1(c.expected)) << c.word;
}

TEST(PlatformTable, WindowsVersionTextAndIcons)
{
    EXPECT_TRUE(VT::windowsVersionText('L').isEmpty());
    EXPECT_EQ(VT::windowsVersionText('z'), QStringLiteral("11.0"));
    // Windows Server 2025 answers 11.0 like Windows 11, although its description does not contain
    // that number.
    EXPECT_EQ(VT::windowsVersionText('='), QStringLiteral("11.0"));
    // Of a given version string the first two parts are kept, so 10.0.19045 becomes 10.0. A text
    // without a version gives an empty result, not a fallback.
    EXPECT_EQ(VT::windowsVersionText('D', QStringLiteral("10.0.19045")), QStringLiteral("10.0"));
    EXPECT_TRUE(VT::windowsVersionText('D', QStringLiteral("none")).isEmpty());
    const VT::PlatformInfo &os = VT::platformInfo();
    // Without a string, 'D' answers with the version of the running system. The expected text is
    // built from platformInfo() because a literal would tie the test to one machine.
    EXPECT_EQ(VT::windowsVersionText('D'), QStringLiteral("%1.%2").arg(os.majorVersion).arg(os.minorVersion));

    EXPECT_EQ(VT::platformIconResource('L'), QStringLiteral(":/IDI_ICON_CLIENT_VIEW_LINUX.svg"));
    EXPECT_EQ(VT::platformIconResource('k'), QStringLiteral(":/IDI_ICON_CLIENT_VIEW_OSX.svg"));
    EXPECT_EQ(VT::platformIconResource('o'), QStringLiteral(":/IDI_ICON_CLIENT_VIEW_DEFAULT.svg"));
    EXPECT_EQ(VT::deviceIconResource(QStringLiteral("iPhone")), QStringLiteral(":/iPod_Icon.svg"));
    EXPECT_EQ(VT::deviceIconResource(VT::emmAndroidDeviceKind()),
              QStringLiteral(":/IDI_ICON_CLIENT_VIEW_ANDROID_EMM.svg"));
    // This lookup is given "AppleTV" without a space, while platformName() above is given "Apple
    // TV" with one: the two functions are fed different texts for such a device.
    EXPECT_EQ(VT::deviceIconResource(QStringLiteral("AppleTV")), QStringLiteral(":/Apple_TV_Icon.svg"));
    EXPECT_EQ(VT::deviceIconResource(QStringLiteral("VisionPro")), QStringLiteral(":/Apple_Vision_Icon.svg"));
    EXPECT_EQ(VT::deviceIconResource(QStringLiteral("ipad")), QStringLiteral(":/iOS_Generic_Icon.svg"));
}

TEST(PlatformTable, CodeLists)
{
    // The code lists follow the hash map's order: compared as sets.
    EXPECT_EQ(sorted(VT::intelMacPlatformCodes()), codes("xiacfhmnyEsevkrt12345"));
    // These four are the rows with ppc yes. The Intel list above holds 21 of the other 22 Mac
    // rows, including those that leave ppc unset. macOS (Silicon), code 'l', is in neither list.
    EXPECT_EQ(sorted(VT::ppcMacPlatformCodes()), codes("Xgbd"));
    // All 17 Windows rows count here, while the options below leave out Windows Tornel and the
    // name list leaves out the abstract Windows row.
    EXPECT_EQ(sorted(VT::windowsPlatformCodes()), codes("WwKpVZBCDzFGHIjq="));

    // A row becomes an option if it has a smart-group order, and the options are sorted by it: 41
    // of 47 rows, orders 0 to 40. Without one are macOS (Silicon), Windows Tornel, iOS, Linux,
    // Android and ChromeOS.
    QStringList options;
    // An option knows just obsolete or not: Lion leaves the flag unset in the table and comes out
    // as current.
    for (const auto &option : VT::smartGroupPlatformOptions())
        options.append(QStringLiteral("%1|%2|%3")
                           .arg(option.description, QString(QLatin1Char(char(option.code))),
                                option.isObsolete ? QStringLiteral("obsolete") : QStringLiteral("current")));
    EXPECT_EQ(options, (QStringList{"macOS|x|current",
                                    "macOS (Intel)|i|current",
                                    "macOS (PPC)|X|obsolete",
                                    "Mac OS X 10.3 Panther (PPC)|g|obsolete",
                                    "Mac OS X 10.4 Tiger (PPC)|b|obsolete",
                                    "Mac OS X 10.4 Tiger (Intel)|a|obsolete",
                                    "Mac OS X 10.5 Leopard (PPC)|d|obsolete",
                                    "Mac OS X 10.5 Leopard (Intel)|c|obsolete",
                                    "Mac OS X 10.6 Snow Leopard|f|obsolete",
                                    "Mac OS X 10.7 Lion|h|current",
                                    "Mac OS X 10.8 Mountain Lion|m|current",
                                    "Mac OS X 10.9 Mavericks|n|current",
                                    "Mac OS X 10.10 Yosemite|y|current",
                                    "Mac OS X 10.11 ElCapitan|E|current",
                                    "macOS 10.12 Sierra|s|current",
                                    "macOS 10.13 High Sierra|e|current",
                                    "macOS 10.14 Mojave|v|current",
                                    "macOS 10.15 Catalina|k|current",
                                    "macOS 11 Big Sur|r|current",
                                    "macOS 12 Monterey|t|current",
                                    "macOS 13 Ventura|1|current",
                                    "macOS 14 Sonoma|2|current",
                                    "macOS 15 Sequoia|3|current",
                                    "macOS 26 Tahoe|4|current",
                                    "macOS 27 Golden Gate|5|current",
                                    "Windows|W|current",
                                    "Windows 2000|K|current",
                                    "Windows XP|p|current",
                                    "Windows Vista|V|current",
                                    "Windows 7|Z|current",
                                    "Windows 8|B|current",
                                    "Windows 8.1|C|current",
                                    "Windows 10.0|D|current",
                                    "Windows 11.0|z|current",
                                    "Windows Server 2008 R2|F|current",
                                    "Windows Server 2012|G|current",
                                    "Windows Server 2012 R2|H|current",
                                    "Windows Server 2016|I|current",
                                    "Windows Server 2019|j|current",
                                    "Windows Server 2022|q|current",
                                    "Windows Server 2025|=|current"}));

    // The four abstract rows are left out, so 22 Mac names remain. They are sorted by character,
    // not by version: "10.10" comes before "10.3" because '1' sorts before '3', and "Mac" before
    // "macOS" because capitals sort first.
    EXPECT_EQ(VT::macPlatformNames(), (QStringList{"Mac OS X 10.10 Yosemite",
                                                   "Mac OS X 10.11 ElCapitan",
                                                   "Mac OS X 10.3 Panther (PPC)",
                                                   "Mac OS X 10.4 Tiger (Intel)",
                                                   "Mac OS X 10.4 Tiger (PPC)",
                                                   "Mac OS X 10.5 Leopard (Intel)",
                                                   "Mac OS X 10.5 Leopard (PPC)",
                                                   "Mac OS X 10.6 Snow Leopard",
                                                   "Mac OS X 10.7 Lion",
                                                   "Mac OS X 10.8 Mountain Lion",
                                                   "Mac OS X 10.9 Mavericks",
                                                   "macOS 10.12 Sierra",
                                                   "macOS 10.13 High Sierra",
                                                   "macOS 10.14 Mojave",
                                                   "macOS 10.15 Catalina",
                                                   "macOS 11 Big Sur",
                                                   "macOS 12 Monterey",
                                                   "macOS 13 Ventura",
                                                   "macOS 14 Sonoma",
                                                   "macOS 15 Sequoia",
                                                   "macOS 26 Tahoe",
                                                   "macOS 27 Golden Gate"}));
    // These names keep the table's order instead of being sorted by text. Windows Tornel stays in
    // because its row is not abstract.
    EXPECT_EQ(VT::windowsPlatformNames(),
              (QStringList{"Windows Tornel", "Windows 2000", "Windows XP", "Windows Vista", "Windows 7", "Windows 8",
                           "Windows 8.1", "Windows 10.0", "Windows 11.0", "Windows Server 2008 R2",
                           "Windows Server 2012", "Windows Server 2012 R2", "Windows Server 2016",
                           "Windows Server 2019", "Windows Server 2022", "Windows Server 2025"}));
}

TEST(PlatformTable, VersionsToCodes)
{
    // Within major 10 the minor picks the platform; from 11 on the major is enough, so 12.3 gives
    // 't'. Version 10.16 counts as macOS 11. A version without a match falls back to 'i', macOS
    // (Intel): 10.17, 20.0 and 28.0, and also 10.4, although the table has rows for it.
    const struct
    {
        int major, minor;
        char code;
    } mac[] = {{10, 5, 'c'}, {10, 6, 'f'}, {10, 15, 'k'}, {10, 16, 'r'}, {10, 4, 'i'}, {10, 17, 'i'}, {11, 0, 'r'},
               {12, 3, 't'}, {15, 1, '3'}, {20, 0, 'i'},  {26, 0, '4'},  {27, 0, '5'}, {28, 0, 'i'}};
    for (const auto &c : mac)
        EXPECT_EQ(VT::macPlatformCodeForVersion(c.major, c.minor), c.code) << c.major << "." << c.minor;

    // The server flag splits equal numbers: 6.1 is Windows 7 or Windows Server 2008 R2. Several
    // releases share 10.0, so there the product text decides, with "windows" in either case. 6.0
    // with the flag still gives Windows Vista, and 4.0 falls back to the abstract 'W'.
    const struct
    {
        int major, minor;
        bool server;
        const char *product;
        char code;
    } win[] = {
        {5, 1, false, "", 'p'},
        {6, 0, true, "", 'V'},
        {6, 1, false, "", 'Z'},
        {6, 1, true, "", 'F'},
        {6, 2, true, "", 'G'},
        {6, 3, false, "", 'C'},
        {6, 3, true, "", 'H'},
        {10, 0, false, "Microsoft windows 11 Pro", 'z'},
        {10, 0, false, "Windows 10 Pro", 'D'},
        {10, 0, true, "windows server 2025 Datacenter", '='},
        {10, 0, true, "Windows Server 2022 Standard", 'q'},
        {10, 0, true, "Windows Server 2019", 'j'},
        {4, 0, false, "", 'W'},
    };
    for (const auto &c : win)
        EXPECT_EQ(VT::windowsPlatformCodeForVersion(c.major, c.minor, c.server, QString::fromLatin1(c.product)), c.code)
            << c.product;
}

TEST(PlatformTable, WellKnownAccounts)
{
    // Domain SIDs are recognised by their last part, whatever numbers of the domain precede it:
    // 512 and 500 have names, 1104 has none. The leading letter may be lower case, as in
    // "s-1-5-2".
    const struct
    {
        const char *sid;
        bool user;
        std::uint32_t classNumber;
        const char *name;
    } cases[] = {
        {"S-1-5-32-544", false, 80, "Administrators"},
        {"S-1-5-21-1-2-3-512", false, 80, "Domain Administrators"},
        {"S-1-5-21-1-2-3-500", true, 0, "Domain Administrator"},
        {"S-1-5-21-1-2-3-1104", false, 0, ""},
        {"s-1-5-2", false, 20, "Network"},
        {"S-1-5-12", false, 20, "Dialup"},
        {"S-1-5-18", true, 0, "Local System"},
        {"S-1-1-0", false, 12, "Everyone"},
        {"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", false, 1, "TrustedInstaller"},
        {"", false, 0, ""},
    };
    for (const auto &c : cases) {
        // No match gives an empty name, no user flag and class 0. The two user accounts have class
        // 0 as well, so the empty name is the sign to test for.
        const VT::WellKnownAccount account = VT::wellKnownSidAccount(QString::fromLatin1(c.sid));
        EXPECT_EQ(account.name, QString::fromLatin1(c.name)) << c.sid;
        EXPECT_EQ(account.isUser, c.user) << c.sid;
        EXPECT_EQ(account.classNumber, c.classNumber) << c.sid;
    }
    EXPECT_EQ(VT::registryValueTypeName(5), QStringLiteral("Unknown"));
    EXPECT_EQ(VT::registryValueTypeName(0), QStringLiteral("Unknown"));
    EXPECT_EQ(VT::registryValueTypeName(11), QStringLiteral("REG_QWORD"));
    EXPECT_EQ(VT::registryValueTypeName(7), QStringLiteral("REG_MULTI_SZ"));
}

} // namespace

// Sorting treats an absent order as -1, so such a record lands between -2 and 0, ahead of the
// orders the table uses, and not at the end.
TEST(PlatformTable, RecordsSortBySmartGroupOrderWithAnUnsetOrderFirst)
{
    const auto record = [](const char *name, std::optional<int> order) {
        gpb_client::Platform platform;
        platform.set_description(name);
        if (order)
            platform.set_smartgroup_order(*order);
        return platform;
    };
    std::vector<gpb_client::Platform> records = {
        record("five", 5),       record("unset-a", std::nullopt), record("zero", 0),
        record("minus-two", -2), record("unset-b", std::nullopt), record("three", 3),
    };
    // The sort has to be stable for a fixed result: unset-a and unset-b compare as equal, and
    // std::sort could return them in either order.
    std::stable_sort(records.begin(), records.end(), VT::platformLessThan);
    std::vector<std::string> names;
    for (const gpb_client::Platform &platform : records)
        names.push_back(platform.description());
    EXPECT_EQ(names, (std::vector<std::string>{"minus-two", "unset-a", "unset-b", "zero", "three", "five"}));

    // An explicit -1 and an absent order are the same place.
    EXPECT_FALSE(VT::platformLessThan(record("a", -1), record("b", std::nullopt)));
    // Neither one is less than the other, in both directions, which is what the sort functions
    // require of equal keys.
    EXPECT_FALSE(VT::platformLessThan(record("b", std::nullopt), record("a", -1)));
}
