/*
 * Checks how policy payloads are converted to and from variant maps, and how a policy manager
 * stores a policy, applies it and keeps records of it. The manager tests share a fixture that
 * moves the policy folder and the kiosk settings file into a temporary directory, counts the
 * change signal and looks at the state file at the moment of each signal. A policy travels from a
 * list of maps through policyFromVariantList into newPolicy, and its effects are then read back
 * from the manager, from the kiosk file and from both property lists. Those lists are also read
 * with Python's plistlib, so that the writer is not checked only by its own reader. Starting a
 * manager applies the stored policy, so the order of starts and file edits matters in these tests.
 */
#include "core/PropertyList.h"
#include "inventory/FixedFolder.h"
#include "inventory/Policy.h"
#include "inventory/PolicyManager.h"
#include "inventory/PolicyPayloads.h"
#include "testing/EnvironmentOverride.h"
#include "testing/LogCapture.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The extra entries are copied first, so the bundle id and fileset id given as arguments win over
// the same keys in them.
QVariantMap payload(const QString &bundleId, quint32 filesetId, const QVariantMap &more = {})
{
    QVariantMap map = more;
    map.insert(QStringLiteral("bundle_id"), bundleId);
    map.insert(QStringLiteral("fsId"), filesetId);
    return map;
}

QVariantMap kiosk(quint32 id, const QString &name)
{
    return payload(KioskPayload::staticBundleId(), id, {{QStringLiteral("app_name"), name}});
}

// The marker has no meaning beyond telling apart two updates that carry the same fileset id.
QVariantMap update(quint32 id, const QString &marker)
{
    return payload(SoftwareUpdatePayload::staticBundleId(), id, {{QStringLiteral("marker"), marker}});
}

QVariantMap blocker(quint32 id, const QVariantMap &more)
{
    return payload(BlockerScriptPayload::staticBundleId(), id, more);
}

// A file as Python's plistlib reads it, as JSON (dates and bytes as text).
QJsonObject readWithPlistlib(const QString &path)
{
    // The path goes in as an argument rather than into the script text, so it needs no quoting for
    // Python.
    const vttest::ProgramRun run =
        vttest::runPython(QStringLiteral("import json, plistlib, sys\n"
                                         "with open(sys.argv[1], 'rb') as f:\n"
                                         "    print(json.dumps(plistlib.load(f), default=str))\n"),
                          {path});
    // A failed run is recorded here with Python's error output. Output that is not a JSON object
    // turns into an empty one, so callers see missing keys instead of a crash.
    EXPECT_TRUE(run.ok) << run.errorOutput.constData();
    return QJsonDocument::fromJson(run.output).object();
}

// (payload text, fileset id) of each record, in order.
QStringList described(const std::vector<VTIPolicy> &records)
{
    // Gives texts such as "Kiosk policy/1", so a single list comparison checks kind, fileset,
    // number of records and order together.
    QStringList texts;
    for (const VTIPolicy &r : records)
        texts << QStringLiteral("%1/%2").arg(r.value(QStringLiteral("payload")).toString()).arg(r.filesetId());
    return texts;
}

// Members are constructed in the order they are declared and destroyed in reverse. The temporary
// directory must therefore stay first: both overrides take their paths from it, and they are
// undone before it is deleted. The tests hold their managers in local variables, which go before
// any fixture member does.
class PolicyManagerTest : public ::testing::Test
{
protected:
    // The manager of a fresh start, with a count of policyChanged.
    std::unique_ptr<PolicyManager> start()
    {
        // The constructor already applies the stored policy, and the signal is connected only
        // afterwards, so changes counts nothing that happens during the start.
        auto manager = std::make_unique<PolicyManager>();
        QObject::connect(manager.get(), &PolicyManager::policyChanged, [this] {
            ++changes;
            // What the file holds when the signal comes.
            const QVariantMap states = VT::readPlistFile(PolicyManager::policyStatePath(), false)
                                           .values.value(QStringLiteral("states"))
                                           .toMap();
            // Records how many software updates the file on disk holds at each signal, 0 when the
            // kind is missing. A signal sent before its save would show up here as a count one too
            // low.
            updatesSavedAtSignal.append(int(states.value(QStringLiteral("Software Update policy")).toMap().size()));
        });
        return manager;
    }

    QString kioskSettingsPath() const { return dir.filePath(QStringLiteral("kiosk/settings.json")); }
    // The application name in the kiosk settings file, "(removed)" when
    // there is no file.
    QString kioskApplied() const
    {
        if (!QFile::exists(kioskSettingsPath()))
            return QStringLiteral("(removed)");
        return QJsonDocument::fromJson(vttest::readFile(kioskSettingsPath()))
            .object()
            .value(QStringLiteral("kiosk_app_name"))
            .toString();
    }

    QTemporaryDir dir;
    FixedFolder::Override folder{dir.path()};
    // This must name the same file as kioskSettingsPath(), or the tests would look at one file
    // while the manager writes another.
    vttest::EnvironmentOverride kioskSettings{PolicyManager::kKioskSettingsVariable,
                                              QFile::encodeName(dir.filePath(QStringLiteral("kiosk/settings.json")))};
    int changes = 0;
    QList<int> updatesSavedAtSignal;
};

TEST(PolicyPayloads, ConversionsKeepTheCreatableDictionariesInOrder)
{
    const QVariantMap unknown{{QStringLiteral("bundle_id"), QStringLiteral("com.example.unknown")}};
    const QVariantMap theBlocker = blocker(3, {{QStringLiteral("script"), QStringLiteral("exit 0")}});
    const QVariantMap theKiosk = kiosk(4, QStringLiteral("Store"));
    // An unregistered bundle id and an entry that is not a dictionary are dropped without failing
    // the whole list. Four entries give two payloads, still in their order.
    const Policy policy = policyFromVariantList({theBlocker, unknown, QStringLiteral("no dictionary"), theKiosk});
    ASSERT_EQ(policy.size(), 2u);
    EXPECT_NE(dynamic_cast<BlockerScriptPayload *>(policy[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<KioskPayload *>(policy[1].get()), nullptr);
    EXPECT_EQ(policyToVariantList(policy), (QVariantList{theBlocker, theKiosk}));
    EXPECT_EQ(policy[1]->filesetId(), 4u);
    // The display name comes from the general payload, and this policy has none, so the fallback
    // text is used.
    EXPECT_EQ(policyDisplayName(policy), QStringLiteral("Unnamed"));

    // "fsId" absent or not a number gives 0.
    EXPECT_EQ(KioskPayload().filesetId(), 0u);
    EXPECT_EQ(KioskPayload({{QStringLiteral("fsId"), QStringLiteral("seven")}}).filesetId(), 0u);
    // toVariantMap sets the kind's own bundle id.
    EXPECT_EQ(KioskPayload().toVariantMap(),
              (QVariantMap{{QStringLiteral("bundle_id"), QStringLiteral("com.vantrell.policy.kiosk2")}}));

    // The policy's name goes into a general payload and the application's into a kiosk payload.
    // Neither map gets an "fsId", which the exact comparison below confirms.
    const Policy named = makeKioskPolicy(QStringLiteral("Lab"), QStringLiteral("Lab Store"));
    EXPECT_EQ(policyDisplayName(named), QStringLiteral("Lab"));
    EXPECT_EQ(policyToVariantList(named),
              (QVariantList{QVariantMap{{QStringLiteral("bundle_id"), PolicyGeneralPayload::staticBundleId()},
                                        {QStringLiteral("name"), QStringLiteral("Lab")}},
                            QVariantMap{{QStringLiteral("bundle_id"), KioskPayload::staticBundleId()},
                                        {QStringLiteral("app_name"), QStringLiteral("Lab Store")}}}));
    // With an empty application name, "app_name" is left out rather than stored empty, so the map
    // holds only its bundle id.
    EXPECT_EQ(policyToVariantList(makeKioskPolicy(QStringLiteral("x"), QString())).at(1).toMap().size(), 1);

    const QVariantList mixed{update(1, QStringLiteral("a")), theKiosk, unknown, update(2, QStringLiteral("b"))};
    // Picks the payloads of one bundle id and overwrites their own fileset ids: the updates 1 and
    // 2 both come out as 77, in their old order and with their markers intact.
    const QVariantList stamped = payloadMapsForFileset(mixed, SoftwareUpdatePayload::staticBundleId(), 77);
    ASSERT_EQ(stamped.size(), 2);
    EXPECT_EQ(stamped[0].toMap().value(QStringLiteral("fsId")).toUInt(), 77u);
    EXPECT_EQ(stamped[1].toMap().value(QStringLiteral("marker")).toString(), QStringLiteral("b"));
    // One pair per payload that can be created: the unknown entry gives none, and the two software
    // updates are not merged, so four entries yield three pairs.
    const QList<QPair<QString, bool>> traits{{SoftwareUpdatePayload::staticBundleId(), false},
                                             {KioskPayload::staticBundleId(), true},
                                             {SoftwareUpdatePayload::staticBundleId(), false}};
    EXPECT_EQ(payloadTypeTraits(mixed), traits);
    // The kinds not covered by the pairs above. Each must be creatable from its bundle id alone
    // and answer the three traits alike.
    for (const QString &id : {BlockerScriptPayload::staticBundleId(), PolicyGeneralPayload::staticBundleId(),
                              DDMGeneralPayload::staticBundleId(), DDMAssetGeneralPayload::staticBundleId(),
                              GeofencePayload::staticBundleId()}) {
        const Policy one = policyFromVariantList({payload(id, 1)});
        ASSERT_EQ(one.size(), 1u) << qPrintable(id);
        EXPECT_TRUE(one[0]->typeTraitA());
        EXPECT_FALSE(one[0]->typeTraitB());
        EXPECT_FALSE(one[0]->typeTraitC());
    }
}

TEST_F(PolicyManagerTest, ANewPolicyIsStoredAndAppliedStepByStep)
{
    // The folder has to exist before the file can be written. The earlier settings are put there
    // so that their removal can be seen; without them "(removed)" would prove nothing.
    QDir().mkpath(dir.filePath(QStringLiteral("kiosk")));
    ASSERT_TRUE(vttest::writeFile(kioskSettingsPath(), R"({"kiosk_app_name": "Earlier"})"));
    std::unique_ptr<PolicyManager> manager = start();
    // Nothing stored: an empty policy removes the kiosk settings.
    EXPECT_EQ(kioskApplied(), QStringLiteral("(removed)"));
    EXPECT_TRUE(manager->policies().empty());

    const QVariantMap unknown{{QStringLiteral("bundle_id"), QStringLiteral("com.example.unknown")}};
    const QVariantMap general = payload(PolicyGeneralPayload::staticBundleId(), 9, {{QStringLiteral("name"), "P"}});
    // Repeats are chosen to show which one counts. Of the two kiosk payloads the first is applied
    // and gets the only kiosk record; of the two updates for fileset 5 the later one is kept, so
    // its marker becomes "late". The three updates thus make two records, 5 and 6. The blocker and
    // general payloads get no record but are still stored.
    const QVariantList first{
        kiosk(1, QStringLiteral("First")),
        blocker(3, {{QStringLiteral("script"), QStringLiteral("exit 1")},
                    {QStringLiteral("arguments"), QStringList{QStringLiteral("-v")}}}),
        update(5, QStringLiteral("early")),
        kiosk(2, QStringLiteral("Second")),
        unknown,
        update(5, QStringLiteral("late")),
        update(6, QStringLiteral("other")),
        general,
    };
    manager->newPolicy(policyFromVariantList(first));

    EXPECT_EQ(kioskApplied(), QStringLiteral("First"));
    EXPECT_EQ(described(manager->policies()),
              (QStringList{QStringLiteral("Kiosk policy/1"), QStringLiteral("Software Update policy/5"),
                           QStringLiteral("Software Update policy/6")}));
    // One save and one signal per software update new to the map, each file
    // already holding that update's record.
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(updatesSavedAtSignal, (QList<int>{1, 2}));
    ASSERT_EQ(manager->softwareUpdatePayloads().size(), 2u);
    EXPECT_EQ(manager->softwareUpdatePayloads().at(5).value(QStringLiteral("marker")).toString(),
              QStringLiteral("late"));
    EXPECT_EQ(manager->blockerScriptPayload().value(QStringLiteral("script")).toString(), QStringLiteral("exit 1"));
    // Storing a blocker payload does not count as running it, so no run is reported yet.
    EXPECT_FALSE(manager->lastBlockerScriptRun().isValid());

    const std::vector<VTIPolicy> records = manager->policies();
    // Records come in a fixed pattern here: the kiosk one first and already active, the software
    // updates after it and not active.
    EXPECT_EQ(records[0].policyType(), VTIPolicy::EPolicyType::Configuration);
    EXPECT_TRUE(records[0].isActive());
    EXPECT_FALSE(records[1].isActive());
    EXPECT_TRUE(records[0].lastUpdate().isValid());
    EXPECT_FALSE(records[0].value(QStringLiteral("unique_hash")).toString().isEmpty());

    // Both files as another reader sees them.
    const QJsonObject data = readWithPlistlib(PolicyManager::policyDataPath());
    const QJsonArray payloads = data.value(QStringLiteral("payloads")).toArray();
    ASSERT_EQ(payloads.size(), 7); // the unknown payload is not stored
    EXPECT_EQ(payloads[0].toObject().value(QStringLiteral("app_name")).toString(), QStringLiteral("First"));
    // The general payload was at index 7 of the list; with the unknown entry at index 4 gone, it
    // moves to 6. The stored order is otherwise that of the policy.
    EXPECT_EQ(payloads[6].toObject().value(QStringLiteral("bundle_id")).toString(),
              PolicyGeneralPayload::staticBundleId());
    const QJsonObject states =
        readWithPlistlib(PolicyManager::policyStatePath()).value(QStringLiteral("states")).toObject();
    // The kiosk step does not save; the software-update saves hold its record.
    EXPECT_EQ(states.keys(), (QStringList{QStringLiteral("Kiosk policy"), QStringLiteral("Software Update policy")}));
    // States are nested by kind and then by fileset id. Property list dictionaries have text keys,
    // hence "5" and "6" here while the manager's own map is asked with the number 5.
    const QJsonObject updates = states.value(QStringLiteral("Software Update policy")).toObject();
    EXPECT_EQ(updates.keys(), (QStringList{QStringLiteral("5"), QStringLiteral("6")}));
    EXPECT_EQ(updates.value(QStringLiteral("6")).toObject().value(QStringLiteral("fileset_id")).toInt(), 6);
    // The default of true makes a missing "is_active" fail the check instead of passing for false.
    EXPECT_EQ(updates.value(QStringLiteral("6")).toObject().value(QStringLiteral("is_active")).toBool(true), false);

    // The second policy: a blocker payload without "arguments" replaces the
    // stored one whole; the kiosk record of fileset 1 keeps its time.
    const QVariant kioskTime = manager->policies()[0].value(QStringLiteral("last_update"));
    changes = 0;
    // Update 5 is missing from this policy, yet its record stays because update 6 keeps the kind
    // present. That leaves three records: kiosk 1, update 5 and update 6.
    manager->newPolicy(policyFromVariantList({kiosk(1, QStringLiteral("Again")),
                                              blocker(3, {{QStringLiteral("script"), QStringLiteral("exit 0")}}),
                                              update(6, QStringLiteral("other"))}));
    EXPECT_EQ(kioskApplied(), QStringLiteral("Again"));
    EXPECT_FALSE(manager->blockerScriptPayload().contains(QStringLiteral("arguments")));
    EXPECT_EQ(manager->policies()[0].value(QStringLiteral("last_update")), kioskTime);
    EXPECT_EQ(changes, 0); // no kind removed, no update new
    // Records of a kind stay while the kind is present.
    EXPECT_EQ(described(manager->policies()).size(), 3);

    // An empty policy: one save and one signal per removed kind.
    changes = 0;
    manager->newPolicy(Policy());
    EXPECT_EQ(kioskApplied(), QStringLiteral("(removed)"));
    EXPECT_TRUE(manager->policies().empty());
    // The two signals belong to the kiosk and software update kinds. The blocker payload
    // disappears too but had no record in the states, so it adds none.
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(manager->softwareUpdatePayloads().empty());
    EXPECT_TRUE(manager->blockerScriptPayload().isEmpty());
    EXPECT_TRUE(
        readWithPlistlib(PolicyManager::policyStatePath()).value(QStringLiteral("states")).toObject().isEmpty());
    EXPECT_TRUE(
        readWithPlistlib(PolicyManager::policyDataPath()).value(QStringLiteral("payloads")).toArray().isEmpty());
}

// The first manager lives in its own scope, so it is gone before the state file is edited, and the
// second one can know only what is on disk.
TEST_F(PolicyManagerTest, AStartAppliesTheStoredPolicyAgainAndKeepsOnlyItsKindsRecords)
{
    QVariant updateTime;
    {
        std::unique_ptr<PolicyManager> manager = start();
        manager->newPolicy(policyFromVariantList({kiosk(1, QStringLiteral("Store")), update(5, QStringLiteral("u"))}));
        updateTime = manager->policies()[1].value(QStringLiteral("last_update"));
    }
    // A stale record of a kind the stored policy no longer holds.
    VT::PlistDocument states = VT::readPlistFile(PolicyManager::policyStatePath(), false);
    // toMap() returns a copy, so the changed map has to be put back into the document before it is
    // written.
    QVariantMap byKind = states.values.value(QStringLiteral("states")).toMap();
    byKind.insert(QStringLiteral("Blocker script"),
                  QVariantMap{{QStringLiteral("8"), QVariantMap{{QStringLiteral("payload"), "Blocker script"},
                                                                {QStringLiteral("fileset_id"), 8}}}});
    states.values.insert(QStringLiteral("states"), byKind);
    ASSERT_TRUE(VT::writePropertyListFile(states, PolicyManager::policyStatePath(), false));

    // With the file deleted, "Store" can reappear only if the second start applies the stored
    // policy again.
    QFile::remove(kioskSettingsPath());
    std::unique_ptr<PolicyManager> again = start();
    EXPECT_EQ(kioskApplied(), QStringLiteral("Store"));
    EXPECT_EQ(described(again->policies()),
              (QStringList{QStringLiteral("Kiosk policy/1"), QStringLiteral("Software Update policy/5")}));
    // The stored record came back with its time.
    EXPECT_EQ(again->policies()[1].value(QStringLiteral("last_update")), updateTime);
    // No new policy was given, so the start itself must have rewritten the state file without the
    // stale kind, not merely hidden it in memory.
    EXPECT_FALSE(readWithPlistlib(PolicyManager::policyStatePath())
                     .value(QStringLiteral("states"))
                     .toObject()
                     .contains(QStringLiteral("Blocker script")));
}

TEST_F(PolicyManagerTest, AFailedWriteIsLoggedAndLeavesThePreviousFileWhole)
{
    std::unique_ptr<PolicyManager> manager = start();
    // A good policy first, so that there is a file to preserve. The check that it is not empty
    // matters: two unreadable files would compare as equal below.
    manager->newPolicy(policyFromVariantList({update(5, QStringLiteral("kept"))}));
    const QByteArray dataBefore = vttest::readFile(PolicyManager::policyDataPath());
    ASSERT_FALSE(dataBefore.isEmpty());

    // Text no property list can hold (a lone surrogate) cannot be written.
    const vttest::LogCapture log;
    // Only the marker is unwritable, but it makes the whole data file fail. Update 6 still joins
    // update 5 in the manager's map, so memory and data file differ after this call.
    manager->newPolicy(policyFromVariantList({update(6, QString(QChar(0xD800)))}));
    EXPECT_EQ(vttest::readFile(PolicyManager::policyDataPath()), dataBefore);
    // The rest of the policy is applied.
    EXPECT_EQ(manager->softwareUpdatePayloads().size(), 2u);
    EXPECT_TRUE(log.contains(QStringLiteral("Could not write %1").arg(PolicyManager::policyDataPath())));
    // The failure is logged at FATAL once for this path, and the manager goes on working
    // afterwards.
    EXPECT_EQ(log.messages(QStringLiteral("FATAL")).filter(PolicyManager::policyDataPath()).size(), 1);
}

} // namespace
