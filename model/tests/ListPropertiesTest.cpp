// The list setters of the object-list fields: every one round-trips through
// its getter; the stored elements share their data with the listed objects
// until one side is written, and lists nest as they were set.
#include "model/ModelManifest.h"
#include "model/tests/ModelTestSupport.h"
#include "model/VTIApplication.h"
#include "model/VTIClient.h"
#include "model/VTIFileset.h"
#include "model/VTINetworkAddress.h"
#include "model/VTINetworkInterface.h"

#include <gtest/gtest.h>

using namespace VTIManifest;
using modeltest::expectSame;

namespace {

const QString kOther = QStringLiteral("zz_other");

TEST(ListProperties, EveryListFieldRoundTripsThroughItsSetterAndGetter)
{
    const QVariantList maps{QVariantMap{{QStringLiteral("name"), QStringLiteral("first")}, {QStringLiteral("n"), 1}},
                            QVariantMap(), QVariantMap{{QStringLiteral("name"), QStringLiteral("third")}}};
    const QVariantList shorter{QVariantMap{{QStringLiteral("id"), 9}}};
    bool anyList = false;
    for (const FieldEntry &field : fields()) {
        if (qstrcmp(field.kind, "object-list") != 0)
            continue;
        anyList = true;
        const std::string name = std::string(field.className) + "." + field.key;
        const QString key = QString::fromLatin1(field.key);
        ASSERT_NE(field.set, nullptr) << name;

        const QVariantMap stored = field.set({{kOther, 1}}, maps);
        expectSame(field.read(stored), maps, name);
        EXPECT_EQ(stored.value(kOther), QVariant(1)) << name;

        // A later list replaces the whole earlier one.
        expectSame(field.read(field.set(stored, shorter)), shorter, name + " replaced");

        // An empty vector stores an empty list: the key is present and reads
        // as no objects, as a key never set does.
        const QVariantMap empty = field.set(stored, QVariantList());
        ASSERT_TRUE(empty.contains(key)) << name;
        expectSame(empty.value(key), QVariantList(), name + " empty");
        expectSame(field.read(empty), QVariantList(), name + " empty read");
        expectSame(field.read({}), QVariantList(), name + " never set");
    }
    EXPECT_TRUE(anyList);
}

TEST(ListProperties, StoredElementsShareTheirDataUntilOneSideIsWritten)
{
    VTIApplication editor;
    editor.setName(QStringLiteral("Editor"));
    editor.setVersion(QStringLiteral("2.1"));
    VTIApplication viewer;
    viewer.setName(QStringLiteral("Viewer"));

    VTIClient client;
    client.setApplications({editor, viewer});
    const QVariantList stored = client.value(QStringLiteral("applications")).toList();
    ASSERT_EQ(stored.size(), 2);
    EXPECT_TRUE(stored[0].toMap().isSharedWith(editor.data()));
    EXPECT_TRUE(stored[1].toMap().isSharedWith(viewer.data()));
    // The getter hands out the stored maps, not copies of them.
    std::vector<VTIApplication> read = client.applications();
    ASSERT_EQ(read.size(), 2u);
    EXPECT_TRUE(read[0].data().isSharedWith(editor.data()));

    // Writing the source, or an object read back, leaves the stored list as it was.
    editor.setVersion(QStringLiteral("3.0"));
    read[1].setName(QStringLiteral("Renamed"));
    EXPECT_EQ(client.applications()[0].version(), QStringLiteral("2.1"));
    EXPECT_EQ(client.applications()[1].name(), QStringLiteral("Viewer"));

    // Writing the owner's list leaves the listed objects as they were.
    client.setApplications({});
    EXPECT_EQ(viewer.name(), QStringLiteral("Viewer"));
    EXPECT_EQ(editor.version(), QStringLiteral("3.0"));
}

TEST(ListProperties, ObjectsComeBackInOrderAndListsNestAsTheyWereSet)
{
    std::vector<VTIFileset> filesets(3);
    for (int i = 0; i < 3; ++i) {
        filesets[i].setFilesetId(100 - i);
        filesets[i].setVersion(i + 1);
    }
    VTIClient client;
    client.setFilesets(filesets);
    const std::vector<VTIFileset> back = client.filesets();
    ASSERT_EQ(back.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(back[i].data(), filesets[i].data()) << i;

    VTINetworkAddress address;
    address.setIpAddress(QStringLiteral("192.0.2.7"));
    VTINetworkInterface withAddress;
    withAddress.setInterfaceName(QStringLiteral("eth0"));
    withAddress.setNetworkAddresses({address});
    VTINetworkInterface laterAddress;
    laterAddress.setInterfaceName(QStringLiteral("wlan0"));
    client.setNetworkInterfaces({withAddress, laterAddress});
    // Addresses given to an interface after it was listed stay with the interface.
    laterAddress.setNetworkAddresses({address, address});
    EXPECT_EQ(laterAddress.networkAddresses().size(), 2u);

    const std::vector<VTINetworkInterface> interfaces = client.networkInterfaces();
    ASSERT_EQ(interfaces.size(), 2u);
    ASSERT_EQ(interfaces[0].networkAddresses().size(), 1u);
    EXPECT_EQ(interfaces[0].networkAddresses()[0].ipAddress(), QStringLiteral("192.0.2.7"));
    EXPECT_FALSE(interfaces[1].contains(QStringLiteral("network_addresses")));
    EXPECT_TRUE(interfaces[1].networkAddresses().empty());
}

} // namespace
