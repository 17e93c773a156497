/*
 * Checks the functions that turn fileset numbers into texts and those that read and write fileset
 * settings in a QVariantMap. The map is the shared form of the data: readers convert loosely typed
 * values and fall back to a default when a key is absent, and setters fill the same keys. Kiosk
 * details exist there twice, as a serialized protobuf message and as plain keys, so the later
 * tests settle which one wins and how a category is found. The tests are mostly tables of input
 * and expected result, need no files or set-up, and do not depend on each other.
 */
#include "QtClient/FilesetContainer/FilesetProperties.h"
#include "QtClient/FilesetContainer/FilesetStatus.h"

#include "testing/LogCapture.h"
#include "vantrell/vt_gpb/KioskProtocol.pb.h"

#include <google/protobuf/util/message_differencer.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>

namespace {

TEST(FilesetStatusText, EveryValueHasItsText)
{
    // Besides values with a text of their own, the table holds neighbours and gaps such as -1, 20,
    // 115 and 3602, which must give the general "Fileset Error". Several negative values share one
    // text, for example -52 and -51.
    const struct
    {
        FilesetStatusValue status;
        // Changes the text for status 4 only among these rows: 1 gives the kiosk text, 2 the
        // dependency text, 0 and 3 the plain "Active". Status 5 with origin 1 stays "Passive".
        int origin;
        // For status 2 this selects a template in which %1 is still unfilled, so the caller has to
        // supply the percentage. Statuses 3 and 4 keep their usual text when it is set.
        bool progress;
        const char *text;
    } cases[] = {
        {-149, 0, false, "Failed CRC Validation"},
        {-52, 0, false, "Waiting for user to log out..."},
        {-51, 0, false, "Waiting for user to log out..."},
        {-50, 0, false, "Waiting for user to log in..."},
        {-32, 0, false, "Network error"},
        {-7, 0, false, "Network error"},
        {-5, 0, false, "Waiting for tornel..."},
        {0, 0, false, "Fileset Error"},
        {20, 0, false, "Fileset Error"},
        {27, 0, false, "Fileset Error"},
        {100, 0, false, "Fileset Error"},
        {-1, 0, false, "Fileset Error"},
        {1, 0, false, "Idle"},
        {2, 0, false, "Downloading"},
        {2, 0, true, "Downloading: %1%"},
        {3, 0, true, "Downloaded"},
        {4, 0, false, "Active"},
        {4, 3, false, "Active"},
        {4, 1, false, "Installed via Kiosk"},
        {4, 2, true, "Installed as dependency"},
        {5, 1, false, "Passive"},
        {7, 0, false, "Installed Successfully"},
        {9, 0, false, "Disk Full!"},
        {17, 0, false, "Fileset install failed, a more recent version is installed"},
        {21, 0, false, "Activating..."},
        {22, 0, false, "Script execution failure"},
        {26, 0, false, "Not available in Kiosk because a non Kiosk revision is installed"},
        {30, 0, false, "Vantrell client is about to close."},
        {98, 0, false, "Requirements Not Met: Architecture"},
        {104, 0, false, "User needs to accept the invite to the organization with a valid iTunes account."},
        {114, 0, false, "Preparing MDM OS Update scheduling"},
        {115, 0, false, "Fileset Error"},
        {138, 0, false, "Superseded by another DDM Configuration of the same type"},
        {210, 0, false, "Skipped"},
        {666, 0, false, "Remote Wipe Executed"},
        {1024, 0, false, "Requirements Met"},
        {2051, 0, false, "Profiles cannot be managed via the profiles command since macOS 11"},
        {3601, 0, false, "Software Update is outdated."},
        {3602, 0, false, "Fileset Error"},
    };
    // The three inputs are printed on failure because many rows share a text, which alone would
    // not identify the row.
    for (const auto &c : cases)
        EXPECT_EQ(VT::filesetStatusText(c.status, c.origin, c.progress), QString::fromUtf8(c.text))
            << c.status << " " << c.origin << " " << c.progress;
    // Having a text does not make a status reportable: 210 reads "Skipped" yet is held back like
    // 0. Negative values are not excluded as such, as -5 shows.
    EXPECT_FALSE(VT::isReportableStatus(0));
    EXPECT_FALSE(VT::isReportableStatus(210));
    EXPECT_TRUE(VT::isReportableStatus(4));
    EXPECT_TRUE(VT::isReportableStatus(-5));
}

TEST(FilesetVocabulary, ObjectTypesModesAndLevelsHaveTheirLabels)
{
    // 12 and 49 lie just outside the named types 13 and 48, and the largest 32-bit value guards
    // against indexing a table without a range check.
    const std::pair<quint32, const char *> types[] = {{12, "?"},
                                                      {13, "USER"},
                                                      {22, "PROFILE_FILESET"},
                                                      {36, "VANTRELL_POLICY_FILESET"},
                                                      {48, "WIN_UPDATE_FILESET"},
                                                      {49, "?"},
                                                      {0xffffffffu, "?"}};
    for (const auto &[type, name] : types)
        EXPECT_STREQ(VT::filesetObjectTypeName(type), name) << type;
    EXPECT_STREQ(VT::verificationModeName(0), "Self Healing");
    EXPECT_STREQ(VT::verificationModeName(1), "Download If Missing");
    EXPECT_STREQ(VT::verificationModeName(2), "Ignore At Verify (Left Behind)");
    EXPECT_STREQ(VT::verificationModeName(3), "?");
    // The value is compared as a whole, not bit by bit: 0x30 combines 0x10 and 0x20 and still has
    // no name. Unlike the other label functions, this one answers an unknown value with an empty
    // string instead of "?".
    EXPECT_STREQ(VT::overwriteModeName(0x10), "No Overwrite");
    EXPECT_STREQ(VT::overwriteModeName(0x20), "Don't overwrite existing files upon deployment");
    EXPECT_STREQ(VT::overwriteModeName(0x30), "");
    EXPECT_STREQ(VT::overwriteModeName(0), "");
    EXPECT_STREQ(VT::permissionLevelName(0), "read / write / delete");
    EXPECT_STREQ(VT::permissionLevelName(3), "no permissions");
    EXPECT_STREQ(VT::permissionLevelName(4), "?");
}

TEST(FilesetProperties, AnEmptyMapGivesEveryDefault)
{
    // An absent key reads as 0, an empty text or false. The two store options below are the
    // exceptions and name a default of their own.
    const QVariantMap none;
    EXPECT_EQ(VT::filesetSubType(none), 0u);
    EXPECT_EQ(VT::filesetIosApplicationId(none), 0u);
    EXPECT_EQ(VT::filesetIosApplicationType(none), 0);
    EXPECT_EQ(VT::filesetIosApplicationITunesId(none), 0u);
    EXPECT_EQ(VT::filesetEvid(none), 0u);
    EXPECT_EQ(VT::filesetSoftwareUpdateSize(none), 0u);
    EXPECT_EQ(VT::filesetRebootOption(none), 0);
    EXPECT_EQ(VT::filesetAutomaticAppUpdates(none), QStringLiteral("StoreSettings"));
    EXPECT_EQ(VT::filesetAllowDownloadsOverCellular(none), QStringLiteral("StoreSettings"));
    // Readers with an empty text as default. Held as std::function objects, they can all be run by
    // one loop.
    const std::function<QString(const QVariantMap &)> texts[] = {
        VT::filesetName,
        VT::filesetPatchInstallerName,
        VT::filesetSoftwareUpdateVersion,
        VT::filesetSoftwareUpdateId,
        VT::filesetSoftwareUpdateDescription,
        VT::filesetSoftwareUpdateCategory,
        VT::filesetSoftwareUpdateKb,
        VT::filesetSoftwareUpdateSupportUrls,
        VT::filesetWingetPackageName,
        VT::filesetWingetPackageIdentifier,
        VT::filesetWingetPublisher,
        VT::filesetWingetPackageUrl,
        VT::filesetWingetDescription,
        VT::filesetAutopkgPackageName,
        VT::filesetAutopkgPackageVersion,
        VT::filesetAutopkgPackageIdentifier,
        VT::filesetAutopkgPublisher,
        VT::filesetAutopkgPackageUrl,
        VT::filesetAutopkgDescription,
    };
    for (const auto &reader : texts)
        EXPECT_TRUE(reader(none).isEmpty());
    // The subtype predicates belong here too: without the key the subtype reads as 0, which none
    // of them accepts.
    const std::function<bool(const QVariantMap &)> flags[] = {
        VT::filesetInstallOnAppleSilicon,
        VT::filesetIsCritical,
        VT::filesetIsSoftwareUpdate,
        VT::filesetRebootFlag,
        VT::filesetIsClientUpgrade,
        VT::filesetWingetUpgradeAutomatically,
        VT::filesetWingetUninstallWhenPassive,
        VT::filesetAutopkgUninstallWhenPassive,
        VT::filesetIsWin64BitReady,
        VT::filesetDisableWinRedirection,
        VT::filesetSubTypeIs22,
        VT::filesetSubTypeIs41,
        VT::filesetSubTypeIs31Or32Or42,
        VT::filesetSubTypeIs31Or42,
        VT::filesetSubTypeIs32,
        VT::filesetSubTypeIs36,
        VT::filesetSubTypeIs47,
        VT::filesetSubTypeIs46,
        VT::filesetSubTypeIs37Or39,
        VT::filesetSubTypeIs44,
        VT::filesetSubTypeIs45,
        VT::filesetSubTypeIs48,
    };
    for (const auto &reader : flags)
        EXPECT_FALSE(reader(none));
}

TEST(FilesetProperties, SubTypePredicatesMatchTheirTypesOnly)
{
    using Predicate = bool (*)(const QVariantMap &);
    // The sets overlap on purpose. Type 32, for example, satisfies filesetSubTypeIs31Or32Or42 and
    // filesetSubTypeIs32 but not filesetSubTypeIs31Or42.
    const struct
    {
        Predicate predicate;
        QList<quint32> types;
    } cases[] = {
        {VT::filesetSubTypeIs22, {22}},
        {VT::filesetSubTypeIs41, {41}},
        {VT::filesetSubTypeIs31Or32Or42, {31, 32, 42}},
        {VT::filesetSubTypeIs31Or42, {31, 42}},
        {VT::filesetSubTypeIs32, {32}},
        {VT::filesetSubTypeIs36, {36}},
        {VT::filesetSubTypeIs47, {47}},
        {VT::filesetSubTypeIs46, {46}},
        {VT::filesetSubTypeIs37Or39, {37, 39}},
        {VT::filesetSubTypeIs44, {44}},
        {VT::filesetSubTypeIs45, {45}},
        {VT::filesetSubTypeIs48, {48}},
    };
    // Each of the 12 predicates meets all 51 types from 0 to 50, so a type accepted by mistake is
    // caught as well as one that is missed.
    for (const auto &c : cases)
        for (quint32 type = 0; type <= 50; ++type) {
            const QVariantMap properties{{QStringLiteral("subType"), type}};
            EXPECT_EQ(c.predicate(properties), c.types.contains(type)) << type;
        }
    // The server may send the number as text.
    EXPECT_TRUE(VT::filesetSubTypeIs22({{QStringLiteral("subType"), QStringLiteral("22")}}));
}

TEST(FilesetProperties, ReadersConvertTheirValues)
{
    // The values deliberately differ in type from what the readers return. The iTunes id is the
    // largest unsigned 64-bit number, given as text, so reading it as a signed or 32-bit number
    // would lose it; the application type must keep its sign.
    const QVariantMap properties{
        {QStringLiteral("iosApplicationITunesId"), QStringLiteral("18446744073709551615")},
        {QStringLiteral("iosApplicationType"), -3},
        {QStringLiteral("rebootOption"), 258}, // cut to eight bits
        {QStringLiteral("isCritical"), QStringLiteral("true")},
        {QStringLiteral("name"), QStringLiteral("Editor")},
        {QStringLiteral("AutomaticAppUpdates"), QStringLiteral("Always")},
    };
    EXPECT_EQ(VT::filesetIosApplicationITunesId(properties), 18446744073709551615ull);
    EXPECT_EQ(VT::filesetIosApplicationType(properties), -3);
    // Only the low eight bits remain: 258 - 256 = 2.
    EXPECT_EQ(VT::filesetRebootOption(properties), 2);
    EXPECT_TRUE(VT::filesetIsCritical(properties));
    EXPECT_EQ(VT::filesetName(properties), QStringLiteral("Editor"));
    EXPECT_EQ(VT::filesetAutomaticAppUpdates(properties), QStringLiteral("Always"));
    // Text that is not a number gives 0, the same result as an absent key.
    EXPECT_EQ(VT::filesetRebootOption({{QStringLiteral("rebootOption"), QStringLiteral("x")}}), 0);
}

TEST(FilesetProperties, ASoftwareUpdateHasAnIdAndIsNotAWindowsUpdate)
{
    EXPECT_TRUE(VT::filesetIsSoftwareUpdate({{QStringLiteral("softwareUpdateID"), QStringLiteral("abc")}}));
    // Subtype 48 overrules the id, so both properties have to be looked at.
    EXPECT_FALSE(VT::filesetIsSoftwareUpdate(
        {{QStringLiteral("softwareUpdateID"), QStringLiteral("abc")}, {QStringLiteral("subType"), 48}}));
    // The key alone is not enough, its text must not be empty.
    EXPECT_FALSE(VT::filesetIsSoftwareUpdate({{QStringLiteral("softwareUpdateID"), QString()}}));
}

TEST(FilesetProperties, SettersStoreWhatTheReadersRead)
{
    // These entries are not written by the first setters. They are there so the later steps can
    // show which existing keys are kept and which are removed.
    QVariantMap properties{{QStringLiteral("kioskCategory"), QStringLiteral("Tools")},
                           {QStringLiteral("filesToExecute"), QByteArray("x")},
                           {QStringLiteral("exec"), QByteArray("y")}};
    VT::setFilesetName(properties, QStringLiteral("Editor"));
    // Above 4294967295, so the size must be stored and read back with 64 bits.
    VT::setFilesetSoftwareUpdateSize(properties, 5000000000ull);
    VT::setFilesetAutopkgUninstallWhenPassive(properties, true);
    // The arguments are the application id, its type and the iTunes id, each read back separately
    // below.
    VT::setFilesetIosApplication(properties, 7, -2, QVariant(qulonglong(99)));
    EXPECT_EQ(VT::filesetName(properties), QStringLiteral("Editor"));
    EXPECT_EQ(VT::filesetSoftwareUpdateSize(properties), 5000000000ull);
    EXPECT_TRUE(VT::filesetAutopkgUninstallWhenPassive(properties));
    EXPECT_EQ(VT::filesetIosApplicationId(properties), 7u);
    EXPECT_EQ(VT::filesetIosApplicationType(properties), -2);
    EXPECT_EQ(VT::filesetIosApplicationITunesId(properties), 99u);

    // This information carries no category, so no category id appears and the category name
    // already in the map is kept.
    VT::setKioskInfoTexts(properties, QStringLiteral("Title"), QStringLiteral("About"));
    EXPECT_FALSE(properties.contains(QStringLiteral("kioskCategoryID")));
    EXPECT_EQ(properties.value(QStringLiteral("kioskCategory")), QStringLiteral("Tools"));
    EXPECT_EQ(properties.value(QStringLiteral("kioskName")), QStringLiteral("Title"));
    // The override flag is true because a title was given, and the recommendation is false because
    // there is no rating. Both are derived from the message written beside them.
    EXPECT_EQ(properties.value(QStringLiteral("kioskOverrideName")), true);
    EXPECT_EQ(properties.value(QStringLiteral("kioskRecommended")), false);
    // The complete message is stored as serialized bytes next to the plain keys, so it has to be
    // parsed before its fields can be compared.
    gpb_kiosk::KioskInfo stored;
    const QByteArray bytes = properties.value(QStringLiteral("kioskInfo")).toByteArray();
    ASSERT_TRUE(stored.ParseFromArray(bytes.constData(), int(bytes.size())));
    EXPECT_EQ(stored.title(), "Title");
    EXPECT_EQ(stored.description(), "About");

    // The opposite case, with a category and a rating but no title. The category id 4 replaces the
    // category name, so the map does not hold both; the override flag falls back to false, and the
    // rating of 5 makes it recommended.
    gpb_kiosk::KioskInfo categorised;
    categorised.set_category_id(4);
    categorised.set_rating(5);
    VT::setFilesetKioskInfo(properties, categorised);
    EXPECT_EQ(properties.value(QStringLiteral("kioskCategoryID")), 4u);
    EXPECT_FALSE(properties.contains(QStringLiteral("kioskCategory")));
    EXPECT_EQ(properties.value(QStringLiteral("kioskOverrideName")), false);
    EXPECT_EQ(properties.value(QStringLiteral("kioskRecommended")), true);

    // Map keys are strings, so script number 12 is stored under "12".
    VT::setFilesetEmbeddedScripts(properties, {{12, QByteArray("s")}});
    EXPECT_EQ(properties.value(QStringLiteral("embeddedScripts")).toMap(),
              (QVariantMap{{QStringLiteral("12"), QByteArray("s")}}));
    VT::removeFilesetExecutables(properties);
    EXPECT_FALSE(properties.contains(QStringLiteral("filesToExecute")));
    EXPECT_FALSE(properties.contains(QStringLiteral("exec")));
}

TEST(FilesetKioskInfo, ReadFromTheStoredMessageOrThePlainProperties)
{
    gpb_kiosk::KioskInfo stored;
    stored.set_title("Stored");
    stored.set_category_id(7);
    const QByteArray storedBytes = QByteArray::fromStdString(stored.SerializeAsString());
    // Builds the expected message. The category is optional so that a row can leave the field
    // unset rather than give it the value 0, and a recommendation becomes a rating of 5.
    const auto info = [](const char *title, std::optional<quint32> category, bool recommended) {
        gpb_kiosk::KioskInfo expected;
        expected.set_title(title);
        if (category)
            expected.set_category_id(*category);
        if (recommended)
            expected.set_rating(5.0);
        return expected;
    };
    const QString name = QStringLiteral("kioskName");
    const QString categoryId = QStringLiteral("kioskCategoryID");
    const QString recommended = QStringLiteral("kioskRecommended");
    const QString kioskInfo = QStringLiteral("kioskInfo");
    // The stored message takes precedence, so in the first row the plain name "Other" is ignored.
    // The plain keys are used when there is no stored message or when its bytes cannot be parsed.
    const struct
    {
        const char *name;
        QVariantMap properties;
        gpb_kiosk::KioskInfo expected;
        // A warning is expected only for unreadable bytes. A missing message is normal and stays
        // silent.
        bool warned;
    } cases[] = {
        {"stored message wins", {{kioskInfo, storedBytes}, {name, QStringLiteral("Other")}}, stored, false},
        {"plain keys",
         {{name, QStringLiteral("Plain")}, {categoryId, 12u}, {recommended, true}},
         info("Plain", 12u, true),
         false},
        {"category 0 is still set", {{categoryId, 0u}}, info("", 0u, false), false},
        {"not recommended", {{name, QStringLiteral("N")}, {recommended, false}}, info("N", std::nullopt, false), false},
        {"nothing", {}, info("", std::nullopt, false), false},
        {"unreadable stored bytes",
         {{kioskInfo, QByteArray("\xff\xff\xff")}, {name, QStringLiteral("Fallback")}},
         info("Fallback", std::nullopt, false),
         true},
    };
    for (const auto &c : cases) {
        // A new capture for each row keeps a warning from one row out of the count of the next.
        vttest::LogCapture log;
        const gpb_kiosk::KioskInfo result = VT::kioskInfoFromProperties(c.properties);
        // Compares whole messages, so a field that was filled unexpectedly fails the row just like
        // a wrong value.
        EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(result, c.expected))
            << c.name << ": " << result.ShortDebugString();
        EXPECT_EQ(log.messages("WARN").size(), c.warned ? 1 : 0) << c.name;
    }
}

TEST(FilesetKioskInfo, CategoryIdFromTheInformationOrTheCategoryName)
{
    gpb_kiosk::KioskCategoryResponse categories;
    // "Docs" occurs twice, with ids 1002 and 1003, to fix the rule that the first match in list
    // order is taken.
    for (const auto &[id, name] : {std::pair{1001u, "Tools"}, std::pair{1002u, "Docs"}, std::pair{1003u, "Docs"}}) {
        gpb_kiosk::KioskCategory *category = categories.add_categories();
        category->set_id(id);
        category->set_parent_id(0);
        category->set_name(name);
    }
    const QString categoryId = QStringLiteral("kioskCategoryID");
    const QString category = QStringLiteral("kioskCategory");
    // An id other than 0 is returned as it is, even 12, which is not in the list. An id of 0
    // counts as absent, so the third row looks up "Tools" and gets 1001. Names match with regard
    // to case, so "docs" finds nothing, and 0 stands for no category.
    const struct
    {
        QVariantMap properties;
        quint32 id;
    } cases[] = {
        {{{categoryId, 12u}, {category, QStringLiteral("Tools")}}, 12},
        {{{category, QStringLiteral("Docs")}}, 1002},
        {{{categoryId, 0u}, {category, QStringLiteral("Tools")}}, 1001},
        {{{category, QStringLiteral("docs")}}, 0},
        {{{category, QStringLiteral("Missing")}}, 0},
        {{}, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(VT::kioskCategoryIdFromProperties(c.properties, categories), c.id) << c.properties.size();
        // Both functions must give the same answer for these properties, so a change to the lookup
        // in one has to hold for the other.
        EXPECT_EQ(VT::kioskCategoryId(c.properties, categories), c.id);
    }
}

} // namespace
