// The generated classInfo and field-descriptor getters over the class
// registry: empty before a load, every getter against metadata made from the
// model's tables, and hand-written metadata with base chains, hiding, a
// cycle, a missing class, letter case and a reload.
#include "model/ModelManifest.h"
#include "model/VTIAndroidEnterprise.h"
#include "model/VTIAndroidPolicy.h"
#include "model/VTIClassRegistry.h"
#include "model/VTIClient.h"
#include "model/VTICustomFieldDefinition.h"
#include "model/VTICustomFields.h"
#include "model/VTIDEPProfile.h"
#include "model/VTIDesktopClient.h"
#include "model/VTIFileVault2Configuration.h"
#include "model/VTIFileset.h"
#include "model/VTIMacOSClient.h"
#include "model/VTIUpdate.h"
#include "model/VTIWindowsUpdate.h"

#include "testing/InventoryMetadata.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

// Text that does not parse, or whose top level is no object, gives an empty map without any
// report. A broken fixture therefore shows up only as failed expectations after the load.
QVariantMap jsonMap(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).toVariant().toMap();
}

// Needs a registry that nothing has filled. When the tests share a process it has to run before
// those below, which holds in the order of definition but not when the tests are shuffled.
TEST(Descriptors, AreEmptyBeforeAnyLoad)
{
    for (const VTIManifest::ClassEntry &cls : VTIManifest::classes()) {
        const VTIClassInfo info = cls.classInfo();
        // isNull is stricter than isEmpty: a name set to an empty text would fail here, so the
        // getter must return a default record.
        EXPECT_TRUE(info.name.isNull()) << cls.className;
        EXPECT_TRUE(info.fields.isEmpty()) << cls.className;
        EXPECT_FALSE(info.isPrivate || info.isClientComponent || info.isSubCategory) << cls.className;
    }
    for (const VTIManifest::FieldEntry &field : VTIManifest::fields()) {
        const VTIFieldInfo info = field.describe();
        // kNoField is how a caller recognizes that no descriptor was found; the null column on the
        // next line confirms it.
        EXPECT_EQ(info.type, VTIFieldInfo::kNoField) << field.className << "::" << field.descriptor;
        EXPECT_TRUE(info.column.isNull()) << field.className << "::" << field.descriptor;
    }
}

// Every class registered with every field of its rows: each getter finds its
// own key in its own class's entry.
TEST(Descriptors, EveryGetterReturnsItsFieldFromItsOwnClass)
{
    // The metadata comes from the same manifest that lists the getters, so a getter tied to the
    // wrong key or class shows up as a difference below.
    VTIClassRegistry::loadComponents(jsonMap(vttest::InventoryMetadata::fromManifest().components));
    for (const VTIManifest::ClassEntry &cls : VTIManifest::classes())
        EXPECT_EQ(cls.classInfo().name, QLatin1String(cls.typeName)) << cls.className;
    int getters = 0;
    for (const VTIManifest::FieldEntry &field : VTIManifest::fields()) {
        const VTIFieldInfo info = field.describe();
        const VTIManifest::ClassEntry *owner = VTIManifest::classNamed(QLatin1String(field.className));
        // Fatal, because the owner is dereferenced two lines further on.
        ASSERT_TRUE(owner);
        EXPECT_EQ(info.column, QLatin1String(field.key)) << field.className << "::" << field.descriptor;
        // The column alone would not be enough: several classes share keys such as "display_name",
        // and a getter reading another class's entry would still pass the check above.
        EXPECT_EQ(info.ownerTypeName, QLatin1String(owner->typeName)) << field.className << "::" << field.descriptor;
        ++getters;
    }
    // The loop would also pass over an empty or shortened manifest, so the total is fixed here. It
    // has to change whenever a described field is added or removed.
    EXPECT_EQ(getters, 1070); // the three Parts' 461 + 337 + 272
}

TEST(Descriptors, FollowTheBaseChainOfHandWrittenMetadata)
{
    // Must come before the table below, whose rows call the getters while they are being
    // initialized.
    VTIClassRegistry::loadComponents(
        jsonMap(vttest::InventoryMetadata::fromFiles(QStringLiteral("descriptors")).components));

    const struct
    {
        const char *getter;
        VTIFieldInfo field;
        const char *owner; // empty: the empty field
        // Compared only in rows that name an owner. An empty text there means that the field was
        // found but has no display name.
        const char *displayName;
    } rows[] = {
        // Only the base lists it: one and two steps up.
        {"VTIDesktopClient::vantrellModelNumberField", VTIDesktopClient::vantrellModelNumberField(), "Client",
         "Model number, listed by the base only"},
        {"VTIMacOSClient::hostNameField", VTIMacOSClient::hostNameField(), "Client", "Host name, two steps up"},
        {"VTIClient::deviceIdField", VTIClient::deviceIdField(), "Client", "Device ID"},
        // An own field hides the base's; each class reads its own entry.
        {"VTIMacOSClient::suViaMdmField", VTIMacOSClient::suViaMdmField(), "MacOSClient", "Mac updates through MDM"},
        {"VTIDesktopClient::suViaMdmField", VTIDesktopClient::suViaMdmField(), "DesktopClient",
         "Desktop updates through MDM"},
        // Letter case counts.
        {"VTIMacOSClient::localHostNameField", VTIMacOSClient::localHostNameField(), "", ""},
        {"VTIFileset::nameField", VTIFileset::nameField(), "", ""},
        {"VTIFileset::filesetIdField", VTIFileset::filesetIdField(), "Fileset", ""},
        // The derived class's getters read their own entry, which names the base.
        {"VTIWindowsUpdate::supportUrlField", VTIWindowsUpdate::supportUrlField(), "Update", "Support page"},
        {"VTIUpdate::supportUrlField", VTIUpdate::supportUrlField(), "Update", "Support page"},
        {"VTIWindowsUpdate::kbArticleField", VTIWindowsUpdate::kbArticleField(), "WindowsUpdate", ""},
        {"VTIUpdate::kbArticleField", VTIUpdate::kbArticleField(), "", ""},
        // A cycle of base components ends the search.
        {"VTIAndroidEnterprise::enterpriseNameField", VTIAndroidEnterprise::enterpriseNameField(), "", ""},
        {"VTIAndroidPolicy::policyContentField", VTIAndroidPolicy::policyContentField(), "", ""},
        {"VTIAndroidPolicy::policyIdField", VTIAndroidPolicy::policyIdField(), "AndroidPolicy", ""},
        // One key, three classes, three entries.
        {"VTIAndroidEnterprise::displayNameField", VTIAndroidEnterprise::displayNameField(), "AndroidEnterprise",
         "Enterprise"},
        {"VTICustomFieldDefinition::displayNameField", VTICustomFieldDefinition::displayNameField(),
         "CustomFieldDefinition", "Label"},
        {"VTIFileVault2Configuration::displayNameField", VTIFileVault2Configuration::displayNameField(),
         "FileVault2Configuration", "Title"},
        // A class the server did not describe.
        {"VTIDEPProfile::anchorCertsField", VTIDEPProfile::anchorCertsField(), "", ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.getter);
        // An empty owner stands for a search that found nothing, so the row must hold the empty
        // field and the name checks are skipped.
        if (*row.owner == '\0') {
            EXPECT_EQ(row.field.type, VTIFieldInfo::kNoField);
            EXPECT_TRUE(row.field.column.isNull());
            continue;
        }
        EXPECT_EQ(row.field.ownerTypeName, QLatin1String(row.owner));
        // Qt treats a null and an empty string as equal here, so a field without a display name
        // passes against "".
        EXPECT_EQ(row.field.displayName, QLatin1String(row.displayName));
    }
    // The manifest test registers every class. When both run in one process, this also shows that
    // a load drops the classes of the one before.
    EXPECT_TRUE(VTIDEPProfile::classInfo().name.isNull());
    EXPECT_EQ(VTICustomFields::classInfo().displayName, QStringLiteral("Custom fields"));
    // The base is named as the metadata spells it, "Update", without the prefix of the C++ class.
    EXPECT_EQ(VTIWindowsUpdate::classInfo().baseComponent, QStringLiteral("Update"));
}

// First changes the returned records and asks again, then loads a second time and checks that
// records taken earlier keep their old contents.
TEST(Descriptors, ReturnCopiesAndSeeTheNextLoad)
{
    const QByteArray first = R"({"Client": {"display_name": "Computer",
                                            "fields": [{"column": "device_id", "display_name": "Device ID",
                                                        "type": "string"}]}})";
    VTIClassRegistry::loadComponents(jsonMap(first));
    VTIClassInfo info = VTIClient::classInfo();
    VTIFieldInfo field = VTIClient::deviceIdField();
    info.displayName = QStringLiteral("changed");
    field.displayName = QStringLiteral("changed");
    // Goes beyond the plain texts: the list inside the copy must be independent of the registry
    // too.
    field.choices.append({QVariant(1), QStringLiteral("one")});
    EXPECT_EQ(VTIClient::classInfo().displayName, QStringLiteral("Computer"));
    EXPECT_EQ(VTIClient::deviceIdField().displayName, QStringLiteral("Device ID"));
    EXPECT_TRUE(VTIClient::deviceIdField().choices.isEmpty());

    // Taken after the edits above, so these hold the first load's values when the second load
    // replaces them.
    const VTIClassInfo before = VTIClient::classInfo();
    const VTIFieldInfo fieldBefore = VTIClient::deviceIdField();
    QByteArray second = first;
    // The order is harmless: the first step writes "Device" followed by a quote, which the search
    // for "Device ID" does not match. The column "device_id" stays as it is because the search
    // respects letter case.
    second.replace("Computer", "Device").replace("Device ID", "Identifier");
    VTIClassRegistry::loadComponents(jsonMap(second));
    EXPECT_EQ(before.displayName, QStringLiteral("Computer"));
    EXPECT_EQ(fieldBefore.displayName, QStringLiteral("Device ID"));
    EXPECT_EQ(VTIClient::classInfo().displayName, QStringLiteral("Device"));
    EXPECT_EQ(VTIClient::deviceIdField().displayName, QStringLiteral("Identifier"));
}

} // namespace
