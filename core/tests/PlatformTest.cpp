#include "core/Platform.h"
#include "core/PlatformInfo.h"

#include <gtest/gtest.h>

namespace {

using VT::PlatformType;

TEST(PlatformTable, HoldsTheRowsInInsertionOrder)
{
    ASSERT_EQ(VT::platformRowCount(), 47);
    const VT::PlatformRow &first = VT::platformRows()[0];
    EXPECT_EQ(first.code, 'x');
    EXPECT_STREQ(first.description, "macOS");
    EXPECT_EQ(first.isAbstract, VT::PlatformRow::Tri::Yes);
    EXPECT_EQ(first.smartgroupOrder, 0);
    const VT::PlatformRow &last = VT::platformRows()[46];
    EXPECT_EQ(last.code, 'A');
    EXPECT_EQ(last.type, PlatformType::ChromeOs);
    EXPECT_EQ(last.smartgroupOrder, VT::PlatformRow::kUnset);

    const VT::PlatformRow *leopard = VT::platformRow('c');
    ASSERT_NE(leopard, nullptr);
    EXPECT_STREQ(leopard->description, "Mac OS X 10.5 Leopard (Intel)");
    EXPECT_EQ(leopard->ppc, VT::PlatformRow::Tri::Unset);
    EXPECT_EQ(leopard->isObsolete, VT::PlatformRow::Tri::Yes);
    EXPECT_EQ(leopard->majorVersion, 10);
    EXPECT_EQ(leopard->minorVersion, 5);
    EXPECT_EQ(VT::platformRow('M'), nullptr);
    EXPECT_EQ(VT::platformRow(0), nullptr);
}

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
    EXPECT_EQ(none.type(), gpb_client::Platform::UNKNOWN);
    EXPECT_EQ(none.ByteSizeLong(), 0u);
}

TEST(PlatformTable, TypeTests)
{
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
    EXPECT_EQ(VT::platformVersion('r').minor, 0u);
}

TEST(PlatformTable, DisplayNameWithVersionWord)
{
    const struct
    {
        char code;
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
    EXPECT_EQ(VT::windowsVersionText('='), QStringLiteral("11.0"));
    EXPECT_EQ(VT::windowsVersionText('D', QStringLiteral("10.0.19045")), QStringLiteral("10.0"));
    EXPECT_TRUE(VT::windowsVersionText('D', QStringLiteral("none")).isEmpty());
    const VT::PlatformInfo &os = VT::platformInfo();
    EXPECT_EQ(VT::windowsVersionText('D'), QStringLiteral("%1.%2").arg(os.majorVersion).arg(os.minorVersion));

    EXPECT_EQ(VT::platformIconResource('L'), QStringLiteral(":/IDI_ICON_CLIENT_VIEW_LINUX.svg"));
    EXPECT_EQ(VT::platformIconResource('k'), QStringLiteral(":/IDI_ICON_CLIENT_VIEW_OSX.svg"));
    EXPECT_EQ(VT::platformIconResource('o'), QStringLiteral(":/IDI_ICON_CLIENT_VIEW_DEFAULT.svg"));
    EXPECT_EQ(VT::deviceIconResource(QStringLiteral("iPhone")), QStringLiteral(":/iPod_Icon.svg"));
    EXPECT_EQ(VT::deviceIconResource(VT::emmAndroidDeviceKind()),
              QStringLiteral(":/IDI_ICON_CLIENT_VIEW_ANDROID_EMM.svg"));
    EXPECT_EQ(VT::deviceIconResource(QStringLiteral("AppleTV")), QStringLiteral(":/Apple_TV_Icon.svg"));
    EXPECT_EQ(VT::deviceIconResource(QStringLiteral("VisionPro")), QStringLiteral(":/Apple_Vision_Icon.svg"));
    EXPECT_EQ(VT::deviceIconResource(QStringLiteral("ipad")), QStringLiteral(":/iOS_Generic_Icon.svg"));
}

TEST(PlatformTable, CodeLists)
{
    const QList<int> intel = VT::intelMacPlatformCodes();
    for (char c : {'x', 'i', 'a', 'c', 'f'})
        EXPECT_TRUE(intel.contains(c)) << c;
    for (char c : {'l', 'X', 'g'})
        EXPECT_FALSE(intel.contains(c)) << c;
    const QList<int> ppc = VT::ppcMacPlatformCodes();
    EXPECT_EQ(ppc.size(), 4); // X, g, b, d
    EXPECT_TRUE(ppc.contains('X'));
    const QList<int> windows = VT::windowsPlatformCodes();
    EXPECT_EQ(windows.size(), 17);
    EXPECT_TRUE(windows.contains('W'));
    EXPECT_TRUE(windows.contains('w'));

    const auto &options = VT::smartGroupPlatformOptions();
    ASSERT_EQ(options.size(), 41);
    EXPECT_EQ(options.first().description, QStringLiteral("macOS"));
    EXPECT_EQ(options.first().code, 'x');
    EXPECT_FALSE(options.first().isObsolete);
    EXPECT_EQ(options[2].code, 'X');
    EXPECT_TRUE(options[2].isObsolete);
    EXPECT_EQ(options.last().description, QStringLiteral("Windows Server 2025"));
    EXPECT_EQ(options.last().code, '=');
    EXPECT_FALSE(options.last().isObsolete);

    const QStringList mac = VT::macPlatformNames();
    EXPECT_EQ(mac.size(), 22);
    EXPECT_TRUE(std::is_sorted(mac.begin(), mac.end()));
    EXPECT_FALSE(mac.contains(QStringLiteral("macOS")));
    const QStringList win = VT::windowsPlatformNames();
    EXPECT_EQ(win.size(), 16);
    EXPECT_EQ(win.first(), QStringLiteral("Windows Tornel"));
}

TEST(PlatformTable, VersionsToCodes)
{
    const struct
    {
        int major, minor;
        char code;
    } mac[] = {{10, 5, 'c'}, {10, 6, 'f'}, {10, 15, 'k'}, {10, 16, 'r'}, {10, 4, 'i'}, {10, 17, 'i'}, {11, 0, 'r'},
               {12, 3, 't'}, {15, 1, '3'}, {20, 0, 'i'},  {26, 0, '4'},  {27, 0, '5'}, {28, 0, 'i'}};
    for (const auto &c : mac)
        EXPECT_EQ(VT::macPlatformCodeForVersion(c.major, c.minor), c.code) << c.major << "." << c.minor;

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
