// The real inventory client loads the registries from a stand-in inventory
// service over TLS: the realistic metadata set, a failing first step, and
// the hand-written edge cases through the same chain.
#include "model/ModelManifest.h"
#include "model/VTIClassRegistry.h"
#include "model/VTIFieldTypeRegistry.h"
#include "network/InventoryClient.h"

#include "testing/InventoryServiceStandin.h"
#include "testing/LogCapture.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// The own field keys of a model class in table order.
QStringList ownKeys(const char *className)
{
    QStringList keys;
    for (const VTIManifest::FieldEntry &field : VTIManifest::fields())
        if (qstrcmp(field.className, className) == 0)
            keys.append(QString::fromLatin1(field.key));
    return keys;
}

// Keeps order and repeated names, so a comparison also catches fields in the wrong place or listed
// twice.
QStringList columns(const QList<VTIFieldInfo> &fields)
{
    QStringList result;
    for (const VTIFieldInfo &f : fields)
        result.append(f.column);
    return result;
}

TEST(RegistryLoading, TheInventoryClientFillsBothRegistriesAndAFailedStepKeepsThem)
{
    vttest::InventoryServiceStandin service;
    ASSERT_TRUE(service.isReady()) << qPrintable(service.errorString());
    vttest::ManagementServerStandin &standin = service.standin();
    service.serve(vttest::InventoryMetadata::realistic());

    InventoryClient *inventory = InventoryClient::instance();
    // Counts the completed loads; the test waits for the exact values 1 and 2, so a load that
    // finishes twice would be noticed.
    int finished = 0;
    const QMetaObject::Connection counting =
        QObject::connect(inventory, &InventoryClient::buildMetadataFinished, [&finished] { ++finished; });
    // This load starts from configure() itself, without a call to buildMetadata(). The later ones
    // are started by hand.
    inventory->configure(QStringLiteral("127.0.0.1"), standin.port(), QStringLiteral("s"), true);
    ASSERT_TRUE(vttest::processEventsUntil([&] { return finished == 1; }));
    inventory->configure(QStringLiteral("127.0.0.1"), standin.port(), QStringLiteral("s"), false);

    // Kept to compare with the size after the failed load.
    const qsizetype classCount = VTIClassRegistry::classes(true).size();
    EXPECT_EQ(classCount, qsizetype(VTIManifest::classes().size + 74));
    qsizetype fieldCount = 0;
    for (const VTIClassInfo &info : VTIClassRegistry::classes(true))
        fieldCount += info.fields.size();
    EXPECT_GT(fieldCount, 2900);
    // Three classes deep: own fields first, then the base's, then its base's.
    const VTIClassInfo mac = VTIClassRegistry::classInfo(QStringLiteral("MacOSClient"));
    EXPECT_EQ(columns(mac.allFields()), ownKeys("VTIMacOSClient") + ownKeys("VTIDesktopClient") + ownKeys("VTIClient"));
    EXPECT_FALSE(mac.subComponents.isEmpty());
    EXPECT_EQ(VTIClassRegistry::classInfo(QStringLiteral("Extension04")).allFields().size(), 4 * 27);
    EXPECT_EQ(VTIFieldTypeRegistry::typeInfo(VTIFieldTypes::kByteSize).units,
              QStringList({"B", "kB", "MB", "GB", "TB"}));
    EXPECT_EQ(VTIFieldTypeRegistry::instance().size(), 13u);

    // A failing first step logs once and changes neither registry.
    standin.setAnswer("component", vttest::ScriptedResponse::text(500, "broken"));
    // Forgets the requests of the first load, so the count below covers the failing one alone.
    standin.http().clearRequests();
    // Empties the field types on purpose. If the failed load went on to its later steps they would
    // be filled again, and hasTypes() below would show it.
    VTIFieldTypeRegistry::load({});
    {
        // Captures only within this block, so messages from the loads before and after it do not
        // count.
        const vttest::LogCapture log(VT::Log::Fatal, "CLIENT");
        inventory->buildMetadata();
        // Waits for the log message because a failed load does not raise buildMetadataFinished;
        // waiting for the counter would run into the timeout.
        ASSERT_TRUE(vttest::processEventsUntil([&] { return !log.messages(QStringLiteral("FATAL")).isEmpty(); }));
        const QStringList fatal = log.messages(QStringLiteral("FATAL"));
        ASSERT_EQ(fatal.size(), 1);
        EXPECT_TRUE(
            fatal.first().startsWith(QStringLiteral("Error 500 while retrieving component information from server: ")))
            << qPrintable(fatal.first());
    }
    EXPECT_EQ(VTIClassRegistry::classes(true).size(), classCount);
    EXPECT_FALSE(VTIFieldTypeRegistry::hasTypes());
    // One request means that the chain stopped at the failed step instead of asking for the rest.
    EXPECT_EQ(standin.http().requests().size(), 1);
    EXPECT_EQ(finished, 1);

    // The cyclic and short-choice metadata loads through the chain as well.
    standin.clearAnswers();
    service.serve(vttest::InventoryMetadata::fromFiles(QStringLiteral("edge")));
    inventory->buildMetadata();
    ASSERT_TRUE(vttest::processEventsUntil([&] { return finished == 2; }));
    // The bases form a ring, so the walk gives each class's field once and stops on coming back to
    // LoopB.
    EXPECT_EQ(columns(VTIClassRegistry::classInfo(QStringLiteral("LoopB")).allFields()), QStringList({"b", "c", "a"}));
    EXPECT_EQ(VTIClassRegistry::fieldInfo(QStringLiteral("Client"), QStringLiteral("state")).choices.at(2).label,
              QStringLiteral("7"));
    EXPECT_EQ(VTIFieldTypeRegistry::defaultOperator(VTIFieldTypes::kLink), QStringLiteral("apple"));
    // The connected lambda refers to the local counter, and the client can outlive this test, so a
    // later signal would write to a variable that is gone.
    QObject::disconnect(counting);
}

} // namespace
