#include "core/BusNames.h"
#include "core/ClientConstants.h"
#include "core/RestVocabulary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>

namespace {

TEST(ConstantTables, TablesHaveTheirCountsAndEnds)
{
    const struct
    {
        const char *label;
        const char *const *begin;
        size_t size;
        size_t count;
        const char *first;
        const char *last;
    } cases[] = {
        {"preference keys", VT::PrefKey::kAll, std::size(VT::PrefKey::kAll), 31, "server", "deviceState"},
        {"server events", VT::Bus::kServerEvents, std::size(VT::Bus::kServerEvents), 56, "client.conflict_resolved",
         "oauth.authorization.completed"},
        {"component keys", VT::Rest::kComponentKeys, std::size(VT::Rest::kComponentKeys), 12, "description",
         "app_label"},
        {"field keys", VT::Rest::kFieldKeys, std::size(VT::Rest::kFieldKeys), 14, "choices", "key"},
        {"field operator keys", VT::Rest::kFieldOperatorKeys, std::size(VT::Rest::kFieldOperatorKeys), 7, "units",
         "isnot"},
        {"value types", VT::Rest::kValueTypeNameList, std::size(VT::Rest::kValueTypeNameList), 12, "string",
         "jsonlist"},
        {"query keys", VT::Rest::kQueryKeys, std::size(VT::Rest::kQueryKeys), 25, "component", "*"},
        {"count keys", VT::Rest::kCountKeys, std::size(VT::Rest::kCountKeys), 9, "query_count", "shortage_count"},
        {"enrolment keys", VT::Rest::kEnrolmentProfileKeys, std::size(VT::Rest::kEnrolmentProfileKeys), 4,
         "await_device_configured", "setup_requires_approval"},
        {"permissions", VT::Rest::kPermissionNames, std::size(VT::Rest::kPermissionNames), 55,
         "vtauth.activation_lock.manage_activation_lock_bypass_codes", "vtauth.users.administer"},
        {"mail keys", VT::Rest::kMailSettingKeys, std::size(VT::Rest::kMailSettingKeys), 18, "host", "body"},
        {"status icons", VT::Rest::kStatusIcons, std::size(VT::Rest::kStatusIcons), 3, ":/status-available.png",
         ":/status-error.png"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(c.size, c.count);
        EXPECT_STREQ(c.begin[0], c.first);
        EXPECT_STREQ(c.begin[c.count - 1], c.last);
        for (size_t i = 0; i < c.size; ++i)
            EXPECT_TRUE(c.begin[i] && *c.begin[i]) << i;
    }
}

TEST(ConstantTables, NamesAreUniqueWhereTheyAreKeys)
{
    const auto unique = [](const char *const *begin, size_t size) {
        std::set<std::string> seen(begin, begin + size);
        return seen.size() == size;
    };
    EXPECT_TRUE(unique(VT::PrefKey::kAll, std::size(VT::PrefKey::kAll)));
    EXPECT_TRUE(unique(VT::Bus::kServerEvents, std::size(VT::Bus::kServerEvents)));
    EXPECT_TRUE(unique(VT::Rest::kPermissionNames, std::size(VT::Rest::kPermissionNames)));
}

TEST(ConstantTables, NamedPreferenceKeysFollowTheListOrder)
{
    const QString named[] = {VT::PrefKey::kServer, VT::PrefKey::kTornelRouting, VT::PrefKey::kTornel5Port,
                             VT::PrefKey::kDeviceState};
    const int index[] = {0, 13, 23, 30};
    for (size_t i = 0; i < std::size(named); ++i)
        EXPECT_EQ(named[i], QLatin1String(VT::PrefKey::kAll[index[i]]));
}

TEST(ConstantTables, OnlyTwoRemoteCommandsHaveNoHandler)
{
    ASSERT_EQ(std::size(VT::BusCommand::kCommands), 14u);
    int unhandled = 0;
    for (const auto &row : VT::BusCommand::kCommands)
        unhandled += row.handled ? 0 : 1;
    EXPECT_EQ(unhandled, 2);
    EXPECT_FALSE(VT::BusCommand::isHandled(VT::BusCommand::kWindowsReboot));
    EXPECT_FALSE(VT::BusCommand::isHandled(VT::BusCommand::kTriggerMdmSync));
    EXPECT_TRUE(VT::BusCommand::isHandled(VT::BusCommand::kVerify));
    EXPECT_TRUE(VT::BusCommand::isHandled(VT::BusCommand::kGetLogList));
    EXPECT_FALSE(VT::BusCommand::isHandled(QByteArrayLiteral("Verify")));
    EXPECT_FALSE(VT::BusCommand::isHandled(QByteArray()));
}

TEST(ConstantTables, BusNamesAreByteExact)
{
    ASSERT_EQ(std::size(VT::Bus::kEncryptedRequestSubjects), 2u);
    EXPECT_EQ(VT::Bus::kClientRequestSubject, QByteArray(VT::Bus::kEncryptedRequestSubjects[0]));
    EXPECT_EQ(VT::Bus::kHttpsFilesetsMetadataSubject, QByteArray(VT::Bus::kEncryptedRequestSubjects[1]));
    EXPECT_EQ(VT::Bus::kLightCrlChangedSubject, QByteArray("light_crl_changed"));
    EXPECT_NE(VT::Bus::kLightCrlChangedSubject, QByteArray("Light_crl_changed"));
    EXPECT_EQ(VT::Bus::kServerBucket, QStringLiteral("VantrellServer"));
    EXPECT_EQ(VT::Bus::kPublicKeyEntry, QByteArray("request_reply.public_key"));
    EXPECT_FALSE(VT::Bus::servingNodeTlsHostName().isEmpty());
    EXPECT_FALSE(VT::Bus::cachingServerTlsHostName().isEmpty());
}

TEST(ConstantTables, ValueTypeNamesEndWithTheUnknownEntry)
{
    const auto &names = VT::Rest::valueTypeNames();
    ASSERT_EQ(names.size(), 13u);
    EXPECT_EQ(names[0], QStringLiteral("string"));
    EXPECT_EQ(names[11], QStringLiteral("jsonlist"));
    EXPECT_TRUE(names[VT::Rest::kUnknownValueType].isEmpty());
}

TEST(ConstantTables, PermissionsFallIntoEighteenGroups)
{
    const auto &groups = VT::Rest::permissionGroups();
    ASSERT_EQ(groups.size(), 18);
    EXPECT_EQ(groups.first().name, QStringLiteral("activation_lock"));
    EXPECT_EQ(groups.first().permissions.size(), 2);
    EXPECT_EQ(groups.last().name, QStringLiteral("users"));
    int total = 0;
    for (const auto &group : groups) {
        for (const QString &p : group.permissions)
            EXPECT_EQ(p.section(QLatin1Char('.'), 1, 1), group.name);
        total += int(group.permissions.size());
    }
    EXPECT_EQ(total, 55);
    EXPECT_EQ(VT::Rest::allPermissions().size(), 55);
    const auto preferences = std::find_if(groups.begin(), groups.end(),
                                          [](const auto &g) { return g.name == QLatin1String("preferences"); });
    ASSERT_NE(preferences, groups.end());
    EXPECT_EQ(preferences->permissions.size(), 13);
}

TEST(ConstantTables, RestHeaders)
{
    EXPECT_EQ(VT::Rest::kAcceptLanguageHeader, QByteArray("accept-language"));
    EXPECT_EQ(VT::Rest::kAcceptLanguageValue, QStringLiteral("en,*"));
    EXPECT_EQ(VT::Rest::kUiValue, QStringLiteral("Quenmar"));
}

TEST(ConstantTables, PathAndPlatformTexts)
{
    EXPECT_EQ(VT::kBinaryPlistSignature.size(), 8);
    EXPECT_EQ(VT::kBinaryPlistSignature, QByteArray("bplist00"));
    EXPECT_EQ(std::size(VT::AccountKey::kLabels), 6u);
    EXPECT_STREQ(VT::AccountKey::kLabels[1].label, "UserName");
    EXPECT_STREQ(VT::AccountKey::kLabels[1].key, "short_name");
}

} // namespace

#include "core/KioskCategories.h"

namespace {

TEST(KioskCategories, DefaultListAndLookUp)
{
    ASSERT_EQ(std::size(VT::kKioskCategoryNames), 9u);
    EXPECT_STREQ(VT::kKioskCategoryNames[7], "Package Updates");
    const gpb_kiosk::KioskCategoryResponse defaults = VT::defaultKioskCategories();
    ASSERT_EQ(defaults.categories_size(), 8);
    EXPECT_EQ(defaults.categories(0).id(), 1001u);
    EXPECT_EQ(defaults.categories(0).name(), "Applications");
    EXPECT_EQ(defaults.categories(7).id(), 1008u);
    EXPECT_EQ(defaults.categories(7).name(), "Documents");
    for (const auto &category : defaults.categories()) {
        EXPECT_EQ(category.parent_id(), 0u);
        EXPECT_NE(category.name(), "Package Updates");
    }
    EXPECT_TRUE(defaults.IsInitialized());

    EXPECT_EQ(VT::kioskCategoryIdByName(QStringLiteral("Media"), defaults), 1007u);
    EXPECT_EQ(VT::kioskCategoryIdByName(QStringLiteral("media"), defaults), 0u);
    EXPECT_EQ(VT::kioskCategoryIdByName(QStringLiteral("Media"), gpb_kiosk::KioskCategoryResponse()), 0u);

    gpb_kiosk::KioskCategoryResponse twice = defaults;
    auto *again = twice.add_categories();
    again->set_id(42);
    again->set_parent_id(0);
    again->set_name("Media");
    EXPECT_EQ(VT::kioskCategoryIdByName(QStringLiteral("Media"), twice), 1007u); // the first one wins
}

} // namespace
