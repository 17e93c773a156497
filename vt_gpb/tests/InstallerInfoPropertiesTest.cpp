#include "vt_gpb/InstallerInfoProperties.h"
#include "vt_gpb/tests/ProtocFixture.h"

#include "core/Log.h"
#include "testing/LogCapture.h"

#include <gtest/gtest.h>

namespace {

const QString kListKey = QStringLiteral("patchInstallerInfoList");

QByteArray encodedList(const char *text)
{
    return vttest::protocEncode(QStringLiteral("InstallersInfo.proto"),
                                QStringLiteral("gpb_installer.InstallerInfoList"), text);
}

TEST(InstallerInfoPropertiesTest, ReadsTheListInOrder)
{
    const QByteArray bytes = encodedList(
        R"(installer_info_list { unique_identifier: "com.example.first" version: "1.2" pkg_name: "first.pkg"
                                 install_parameters: "-q \"a b\"" installer_type: WindowsMSI }
           installer_info_list { unique_identifier: "com.example.second" })");
    ASSERT_FALSE(bytes.isEmpty());
    const gpb_installer::InstallerInfoList list =
        VT::installerInfoListFromProperties({{kListKey, bytes}, {QStringLiteral("isPatchInstaller"), true}});
    ASSERT_EQ(list.installer_info_list_size(), 2);
    EXPECT_EQ(list.installer_info_list(0).unique_identifier(), "com.example.first");
    EXPECT_EQ(list.installer_info_list(0).pkg_name(), "first.pkg");
    EXPECT_EQ(list.installer_info_list(0).install_parameters(), "-q \"a b\"");
    EXPECT_EQ(list.installer_info_list(0).installer_type(), gpb_installer::WindowsMSI);
    EXPECT_EQ(list.installer_info_list(1).unique_identifier(), "com.example.second");
    EXPECT_FALSE(list.installer_info_list(1).has_pkg_name());
    EXPECT_EQ(list.installer_info_list(1).installer_type(), gpb_installer::MacOSX_PKG);
}

// Absent, empty and unreadable values all give an empty list, never a
// partly filled one.
TEST(InstallerInfoPropertiesTest, UnusableValuesGiveAnEmptyList)
{
    const QByteArray good = encodedList(R"(installer_info_list { unique_identifier: "com.example.a" })");
    ASSERT_FALSE(good.isEmpty());
    gpb_installer::InstallerInfoList withoutIdentifier;
    withoutIdentifier.add_installer_info_list()->set_unique_identifier("com.example.a");
    withoutIdentifier.add_installer_info_list()->set_pkg_name("b.pkg");

    struct Case
    {
        const char *what;
        QVariantMap properties;
    };
    const Case cases[] = {
        {"absent", {{QStringLiteral("patchInstallerIndentifier"), QStringList{QStringLiteral("x")}}}},
        {"empty", {{kListKey, QByteArray()}}},
        {"garbage", {{kListKey, QByteArray("\xff\xff\xff\xff")}}},
        {"truncated", {{kListKey, good.left(good.size() - 3)}}},
        {"entry without identifier",
         {{kListKey, QByteArray::fromStdString(withoutIdentifier.SerializePartialAsString())}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(VT::installerInfoListFromProperties(c.properties).installer_info_list_size(), 0);
    }
}

TEST(InstallerInfoPropertiesTest, LegacyIdentifiersBecomeEntriesWithOnlyTheIdentifier)
{
    const QVariantMap properties{
        {QStringLiteral("patchInstallerIndentifier"),
         QStringList{QStringLiteral("com.example.a"), QString(), QStringLiteral("com.example.b")}}};
    const gpb_installer::InstallerInfoList list = VT::installerInfoListFromLegacyIdentifiers(properties);
    ASSERT_EQ(list.installer_info_list_size(), 3);
    EXPECT_EQ(list.installer_info_list(0).unique_identifier(), "com.example.a");
    EXPECT_TRUE(list.installer_info_list(1).unique_identifier().empty());
    EXPECT_TRUE(list.installer_info_list(1).has_unique_identifier());
    EXPECT_EQ(list.installer_info_list(2).unique_identifier(), "com.example.b");
    for (const gpb_installer::InstallerInfo &entry : list.installer_info_list())
        EXPECT_FALSE(entry.has_version() || entry.has_pkg_name() || entry.has_installer_type());

    EXPECT_EQ(VT::installerInfoListFromLegacyIdentifiers({}).installer_info_list_size(), 0);
}

TEST(InstallerInfoPropertiesTest, LogsTheListOnlyAtDebugLevelAndOnlyWhenItParses)
{
    const QByteArray bytes = encodedList(R"(installer_info_list { unique_identifier: "com.example.logged" })");

    const vttest::LogCapture capture(VT::Log::Debug, "CLIENT");
    VT::installerInfoListFromProperties({{kListKey, bytes}});
    VT::installerInfoListFromProperties({{kListKey, QByteArray("\x0a\x05")}});
    VT::Log::setLevel(10);
    VT::installerInfoListFromProperties({{kListKey, bytes}});
    const QByteArray log = capture.text().toUtf8();
    EXPECT_EQ(log.count("Checking package identifier list: "), 1) << log.toStdString();
    EXPECT_TRUE(log.contains("com.example.logged"));
}

} // namespace
