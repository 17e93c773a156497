// The object base: field access, shared maps, equality, list conversion,
// identity hashes and the readers' edge cases on real classes.
#include "model/ModelManifest.h"
#include "model/QueryCount.h"
#include "model/VTIAndroidClient.h"
#include "model/VTIBaseClass.h"
#include "model/VTIChromebookClient.h"
#include "model/VTIClient.h"
#include "model/VTICustomFieldDefinition.h"
#include "model/VTIFileset.h"
#include "model/VTIIOSClient.h"
#include "model/VTIMacOSClient.h"
#include "model/VTINetworkAddress.h"
#include "model/VTINetworkInterface.h"
#include "model/VTIOperatingSystem.h"
#include "model/VTIPolicy.h"
#include "model/VTIPlatformClient.h"
#include "model/VTITornel.h"
#include "model/VTIUnmanagedDevice.h"
#include "model/VTIUpdate.h"
#include "model/VTIUser.h"
#include "model/VTIUserLogin.h"
#include "model/VTIWindowsUpdate.h"

#include "testing/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <type_traits>

namespace {

// The inheritance tree; no class adds data to the one map.
static_assert(std::is_base_of_v<VTIClient,
                                VTIDesktopClient> && std::is_base_of_v<VTIClient, VTIIOSClient> && std::is_base_of_v<VTIClient, VTIUnmanagedDevice> && std::is_base_of_v<VTIClient, VTIAndroidClient> && std::is_base_of_v<VTIClient, VTITornel> && std::is_base_of_v<VTIClient, VTIChromebookClient> && std::is_base_of_v<VTIDesktopClient, VTIMacOSClient> && std::is_base_of_v<VTIUpdate, VTIWindowsUpdate> && std::is_base_of_v<VTIBaseClass, VTIPolicy> && !std::is_base_of_v<VTIClient, VTIUser>);
// Equal sizes mean neither class carries a member beside the inherited map, so all their state
// lives there and copying one through the base type drops nothing.
static_assert(sizeof(VTIMacOSClient) == sizeof(VTIBaseClass) && sizeof(VTIWindowsUpdate) == sizeof(VTIBaseClass));
static_assert(std::is_same_v<std::underlying_type_t<VTIClient::EState>, quint8>);
// VTIPlatformClient is another name for VTIDesktopClient, not a class of its own, so an overload
// or specialisation for both would clash.
static_assert(std::is_same_v<VTIPlatformClient, VTIDesktopClient>);

// The hash sits in the same map as the fields. It therefore takes part in equality, and setData
// can replace it like any other entry.
const QString kUniqueHash = QStringLiteral("unique_hash");

// Keeps three states of a key apart: absent, present with a null value, and present with a value.
// contains, value with a default and the has... readers each draw the line differently.
TEST(VTIBaseClass, FieldAccessTellsAbsentFromNull)
{
    VTIClient client;
    EXPECT_TRUE(client.data().isEmpty());
    EXPECT_FALSE(client.value(QStringLiteral("x")).isValid());
    // The default stands in for a missing key alone. Once x is stored as null below, the same call
    // returns the null value instead of 7.
    EXPECT_EQ(client.value(QStringLiteral("x"), 7), QVariant(7));
    EXPECT_FALSE(client.contains(QStringLiteral("x")));

    client.setValue(QStringLiteral("x"), QVariant());
    EXPECT_TRUE(client.contains(QStringLiteral("x")));
    EXPECT_FALSE(client.value(QStringLiteral("x")).isValid());
    EXPECT_EQ(client.value(QStringLiteral("x"), 7), QVariant()); // present: no default
    client.setValue(QStringLiteral("current_ip_address"), QVariant());
    // The has... readers want a value that is not null, so this is false although the key has just
    // been stored. contains would answer true here.
    EXPECT_FALSE(client.hasCurrentIpAddress());
    client.remove(QStringLiteral("x"));
    EXPECT_FALSE(client.contains(QStringLiteral("x")));

    // setData replaces, and keeps keys the class does not declare.
    client.setData({{QStringLiteral("unknown_key"), 1}});
    // The current_ip_address entry written above is gone as well, which shows that setData does
    // not merge. insertValues is the call that merges.
    EXPECT_EQ(client.data(), (QVariantMap{{QStringLiteral("unknown_key"), 1}}));
    EXPECT_EQ(VTIClient(QVariantMap{{QStringLiteral("zz"), 2}}).value(QStringLiteral("zz")), QVariant(2));
}

TEST(VTIBaseClass, InsertValuesMergesAndRemoveValueCopiesOnlyWhenItRemoves)
{
    const QString a = QStringLiteral("a");
    const QString b = QStringLiteral("b");
    const QString c = QStringLiteral("c");
    const struct
    {
        const char *name;
        QVariantMap before;
        QVariantMap inserted;
        QVariantMap after;
    } cases[] = {
        {"into an empty object", {}, {{b, 2}, {a, 1}}, {{a, 1}, {b, 2}}},
        {"new value wins, others stay",
         {{a, 1}, {c, 3}},
         {{a, QStringLiteral("one")}, {b, QVariant()}},
         {{a, QStringLiteral("one")}, {b, QVariant()}, {c, 3}}},
        {"nothing to insert", {{a, 1}}, {}, {{a, 1}}},
    };
    // Each row starts from a fresh object filled by setData, so the result depends on that row's
    // two maps alone. In the second row a goes from 1 to "one", b arrives as a stored null and c
    // keeps its 3.
    for (const auto &t : cases) {
        VTIBaseClass object;
        object.setData(t.before);
        object.insertValues(t.inserted);
        EXPECT_EQ(object.data(), t.after) << t.name;
    }

    VTIClient first(QVariantMap{{a, 1}, {b, 2}});
    VTIClient second = first;
    // The key c is absent, so the map must not detach. isSharedWith tells this apart from a copy
    // with equal content, which the comparison of the two maps alone would accept.
    second.removeValue(c);
    EXPECT_TRUE(second.data().isSharedWith(first.data()));
    EXPECT_EQ(second.data(), first.data());
    // Removing a key that exists has to detach first. Otherwise the entry would vanish from first
    // too, since both objects point at one map until now.
    second.removeValue(a);
    EXPECT_EQ(second.data(), (QVariantMap{{b, 2}}));
    EXPECT_EQ(first.data(), (QVariantMap{{a, 1}, {b, 2}}));
    VTIClient empty;
    empty.removeValue(a);
    EXPECT_TRUE(empty.data().isEmpty());
}

// The count is read as a 64-bit number: 5000000000 does not fit in 32 bits and must come back
// whole. Text holding a number is converted, so "12" gives 12, while "many", a list and a missing
// key all give 0. Negative numbers pass through unchanged.
TEST(VTIBaseClass, QueryCountReadsANumberOrZero)
{
    const QString key = QStringLiteral("query_count");
    const struct
    {
        QVariant value;
        qint64 count;
    } cases[] = {
        {QVariant(), 0},
        {QVariant(qlonglong(5000000000)), 5000000000},
        {QVariant(-3), -3},
        {QVariant(QStringLiteral("12")), 12},
        {QVariant(QStringLiteral("many")), 0},
        {QVariant(QVariantList{1}), 0},
    };
    for (const auto &t : cases) {
        VTIBaseClass object;
        // The row with the invalid value leaves the key out altogether, so it covers a missing
        // entry and not a stored null.
        if (t.value.isValid())
            object.setValue(key, t.value);
        EXPECT_EQ(VT::queryCount(object), t.count) << t.value.toString().toStdString();
    }
}

// Relies on the implicit sharing of QVariantMap: copying an object copies a reference to the map,
// and the first write through either copy separates them.
TEST(VTIBaseClass, CopiesShareTheMapUntilOneWrites)
{
    VTIClient first(QVariantMap{{QStringLiteral("device_id"), QStringLiteral("a")}});
    VTIClient second = first;
    EXPECT_TRUE(second.data().isSharedWith(first.data()));
    EXPECT_EQ(second.deviceId(), QStringLiteral("a")); // reading does not detach
    EXPECT_TRUE(second.data().isSharedWith(first.data()));
    EXPECT_EQ(first, second);

    // The write detaches second, which is why first still reads "a" afterwards.
    second.setValue(QStringLiteral("device_id"), QStringLiteral("b"));
    EXPECT_FALSE(second.data().isSharedWith(first.data()));
    EXPECT_EQ(first.deviceId(), QStringLiteral("a"));
    EXPECT_NE(first, second);

    // A nested object is a copy: changing it leaves the owner alone.
    VTIClient owner(QVariantMap{
        {QStringLiteral("operating_system"), QVariantMap{{QStringLiteral("name"), QStringLiteral("Linux")}}}});
    // operatingSystem() builds a new object from the nested map. To change the owner, the changed
    // map has to be written back under its key.
    VTIOperatingSystem system = owner.operatingSystem();
    system.setValue(QStringLiteral("name"), QStringLiteral("other"));
    EXPECT_EQ(owner.operatingSystem().name(), QStringLiteral("Linux"));
}

// Equality covers the whole map, including null entries and the stored hash, and is stricter about
// types than QVariant's own comparison.
TEST(VTIBaseClass, EqualityComparesMapsEntryByEntry)
{
    const QVariantMap map{{QStringLiteral("a"), 1}, {QStringLiteral("b"), QStringLiteral("x")}};
    // QVariantMap keeps its entries sorted by key, so the order of insertion leaves no trace in
    // the comparison.
    QVariantMap reordered;
    reordered.insert(QStringLiteral("b"), QStringLiteral("x"));
    reordered.insert(QStringLiteral("a"), 1);
    EXPECT_EQ(VTIClient(map), VTIClient(reordered));
    QVariantMap extra = map;
    // A key stored as null still counts as an entry: three entries against two makes the objects
    // unequal, although value() would return an invalid variant for c on both.
    extra.insert(QStringLiteral("c"), QVariant());
    EXPECT_NE(VTIClient(map), VTIClient(extra));
    // What Qt's QVariant == would call equal but an upload tells apart.
    EXPECT_NE(VTIClient(QVariantMap{{QStringLiteral("a"), 5}}),
              VTIClient(QVariantMap{{QStringLiteral("a"), QStringLiteral("5")}}));
    // An integer and a floating-point number of the same value are equal, unlike the number and
    // its text in the check above.
    EXPECT_EQ(VTIClient(QVariantMap{{QStringLiteral("a"), 5}}), VTIClient(QVariantMap{{QStringLiteral("a"), 5.0}}));
    // The hash is part of the map: same identity, other fields, not equal.
    VTIFileset one, two;
    // Writing version through VTIFileset makes the class compute the hash. Both objects get the
    // same value and so the same hash.
    for (VTIFileset *f : {&one, &two})
        f->setValue(QStringLiteral("version"), 2);
    // size is not an identity key, so this write adds an entry and leaves the hash alone.
    two.setValue(QStringLiteral("size"), 10);
    EXPECT_EQ(one.value(kUniqueHash), two.value(kUniqueHash));
    EXPECT_NE(one, two);
}

// The conversion keeps positions: element i of the list becomes object i of the result, whatever
// its type. Callers can match both by index, but must expect empty objects in between.
TEST(VTIBaseClass, ListsBecomeOneObjectPerElement)
{
    const QVariantMap login{{QStringLiteral("username"), QStringLiteral("ann")}};
    EXPECT_TRUE(VTIBaseClass::fromVariantList<VTIUserLogin>({}).empty());
    // The text and the 5 are not maps and turn into objects with an empty map instead of being
    // skipped, so five elements give five objects.
    const std::vector<VTIUserLogin> logins = VTIBaseClass::fromVariantList<VTIUserLogin>(
        {login, QStringLiteral("text"), 5, login, QVariantMap{{QStringLiteral("username"), QStringLiteral("bo")}}});
    // An ASSERT and not an EXPECT, because the checks below index into the vector and must not run
    // when it is shorter.
    ASSERT_EQ(logins.size(), 5u);
    EXPECT_EQ(logins[0].username(), QStringLiteral("ann"));
    EXPECT_TRUE(logins[1].data().isEmpty());
    EXPECT_TRUE(logins[2].data().isEmpty());
    EXPECT_EQ(logins[3], logins[0]); // equal maps, both kept
    EXPECT_EQ(logins[4].username(), QStringLiteral("bo"));

    // The object-list readers go through it.
    const VTINetworkInterface interface(
        QVariantMap{{QStringLiteral("network_addresses"),
                     QVariantList{QVariantMap{{QStringLiteral("ip_address"), QStringLiteral("10.0.0.1")},
                                              {QStringLiteral("ip_version"), 4}},
                                  QVariant::fromValue(nullptr)}}});
    // The second list element is a null, which still produces an address object, just as text and
    // numbers did above.
    const std::vector<VTINetworkAddress> addresses = interface.networkAddresses();
    ASSERT_EQ(addresses.size(), 2u);
    EXPECT_EQ(addresses[0].ipAddress(), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(addresses[0].ipVersion(), VTINetworkAddress::EIpVersion::IPv4);
    // Without an ip_version the reader returns Count, the value for no known version. This differs
    // from state(), where a missing field reads as code 0 and gives Tracked.
    EXPECT_EQ(addresses[1].ipVersion(), VTINetworkAddress::EIpVersion::Count);
}

// The readers take whatever the map holds, and missing, null or wrongly typed fields yield a
// default instead of an error. Which default depends on the field: null strings, empty objects,
// false, code 0 or the Count value.
TEST(VTIBaseClass, ReadersOfTheDaemonNeverFail)
{
    const VTIClient empty;
    EXPECT_TRUE(empty.deviceId().isNull());
    EXPECT_TRUE(empty.currentIpAddress().isNull());
    EXPECT_EQ(empty.state(), VTIClient::EState::Tracked); // code 0
    EXPECT_TRUE(empty.operatingSystem().data().isEmpty());
    EXPECT_TRUE(empty.networkInterfaces().empty());
    EXPECT_FALSE(VTIPolicy().isActive());
    EXPECT_EQ(VTIPolicy().payload(), VTIPolicy::EPayload::Count);
    // Payload names are matched with their exact case: "kiosk policy" is unknown and gives Count,
    // while "Kiosk policy" in the next check is found.
    EXPECT_EQ(VTIPolicy(QVariantMap{{QStringLiteral("payload"), QStringLiteral("kiosk policy")}}).payload(),
              VTIPolicy::EPayload::Count);
    EXPECT_EQ(VTIPolicy(QVariantMap{{QStringLiteral("payload"), QStringLiteral("Kiosk policy")}}).payload(),
              VTIPolicy::EPayload::KioskPolicy);

    // A record as the server sends it, through JSON.
    const QByteArray json = R"({"device_id":"d-1","cpu_count":"8","state":2,"management_mode":null,
        "operating_system":"none","vantrell_client_locked":null,"free_disk_space":1.5e10,
        "user_logins":[{"username":"ann","currently_logged_in":true,"login_count":3}]})";
    // toVariantMap turns the JSON values into variants, so the readers meet the types a parsed
    // reply contains and not those a test would store by hand.
    const VTIMacOSClient mac(QJsonDocument::fromJson(json).object().toVariantMap());
    EXPECT_EQ(mac.deviceId(), QStringLiteral("d-1"));
    // cpu_count arrives as the text "8" and is still read as a number.
    EXPECT_EQ(mac.cpuCount(), 8);
    // 1.5e10 is written as a floating-point number and lies beyond the 32-bit range, so the reader
    // has to return a 64-bit integer.
    EXPECT_EQ(mac.freeDiskSpace(), 15000000000LL);
    EXPECT_EQ(mac.state(), VTIClient::EState::Missing);
    EXPECT_EQ(mac.managementMode(), VTIClient::EManagementMode::Managed); // null reads as code 0
    // operating_system holds the text "none" where an object is expected. The reader returns an
    // object with an empty map, whose name is then null.
    EXPECT_TRUE(mac.operatingSystem().name().isNull());
    EXPECT_TRUE(mac.hasDeviceId());
    // A null lock flag counts as not set, yet the plain reader below reports false. Callers that
    // must tell unknown from unlocked have to ask the has... reader first.
    EXPECT_FALSE(mac.hasVantrellClientLocked());
    EXPECT_FALSE(mac.vantrellClientLocked());
    ASSERT_EQ(mac.userLogins().size(), 1u);
    EXPECT_TRUE(mac.userLogins()[0].currentlyLoggedIn());
    EXPECT_EQ(mac.userLogins()[0].loginCount(), 3);

    // An empty default_value is a value: hasDefaultValue() is true and the text is empty. A null
    // there would count as not set, as for the lock flag above.
    const VTICustomFieldDefinition definition(
        QVariantMap{{QStringLiteral("is_global"), true},
                    {QStringLiteral("default_value"), QStringLiteral("")},
                    {QStringLiteral("provider"), 2},
                    {QStringLiteral("choices"), QVariantList{QStringLiteral("a")}},
                    {QStringLiteral("metadata"), QVariantMap{{QStringLiteral("m"), 1}}}});
    EXPECT_TRUE(definition.isGlobal());
    EXPECT_TRUE(definition.hasDefaultValue());
    EXPECT_TRUE(definition.defaultValue().isEmpty());
    EXPECT_EQ(definition.provider(), VTICustomFieldDefinition::EProvider::ClientCommandLine);
    EXPECT_EQ(definition.choices().size(), 1);
    EXPECT_EQ(definition.metadata().value(QStringLiteral("m")), QVariant(1));
}

// For each class with identity keys: writes every identity key through the
// class and compares the final hash with Python's hashlib over the same
// values (and with a write of another key, which must leave it alone).
TEST(UniqueHash, MatchesAnIndependentDigestForEveryIdentityClass)
{
    // Values of several types; the digest takes each one's text.
    const QVariantList samples{QStringLiteral("Écran"),
                               5,
                               true,
                               QVariant(),
                               QStringLiteral(""),
                               2.5,
                               QStringLiteral("2021-03-04T05:06:07Z"),
                               qlonglong(-7),
                               false};
    // Filled in step with ours under the same class names: input carries the raw values to the
    // script, ours the hashes computed here.
    QJsonObject input;
    std::map<std::string, QByteArray> ours;
    for (const VTIManifest::ClassEntry &cls : VTIManifest::classes()) {
        // Classes without identity keys have no function here, and calling it would fail.
        if (!cls.identityKeys)
            continue;
        QVariantMap data;
        QJsonArray values;
        int i = 0;
        for (const QString &key : cls.identityKeys()) {
            // The samples are dealt out in key order and start again after the ninth, so the first
            // key gets the accented text, the second 5 and the third true.
            const QVariant value = samples[i++ % samples.size()];
            // setValue takes a map and returns the changed one. Feeding it back lets each write
            // see the earlier ones, and the last hash covers all keys.
            data = cls.setValue(data, key, value);
            // The order of this array is the order in which the script feeds the digest, so it has
            // to follow identityKeys(). An invalid variant becomes a JSON null.
            values.append(QJsonValue::fromVariant(value));
        }
        const QByteArray hash = data.value(kUniqueHash).toByteArray();
        // The type matters as well as the text: a QString with the same characters would pass the
        // toByteArray comparisons but fail here.
        EXPECT_EQ(data.value(kUniqueHash).typeId(), QMetaType::QByteArray) << cls.className;
        EXPECT_EQ(cls.setValue(data, QStringLiteral("not_an_identity_key"), 1).value(kUniqueHash).toByteArray(), hash);
        // first() must not be called on an empty list. The upper-case spelling is a different key,
        // so writing it must leave the hash as it was.
        if (!cls.identityKeys().isEmpty()) {
            const QString upper = cls.identityKeys().first().toUpper();
            EXPECT_EQ(cls.setValue(data, upper, 1).value(kUniqueHash).toByteArray(), hash) << cls.className;
        }
        ours[cls.className] = hash;
        input.insert(QString::fromLatin1(cls.className), values);
    }
    // Fails when a class gains or loses its identity keys in the manifest, or when two entries
    // share a name and overwrite each other in the map.
    ASSERT_EQ(ours.size(), 11u);

    // Each value adds a bar and its UTF-8 text to an MD5 digest, and the hex result gets the
    // prefix 2-. The values "a", 5 and null would be hashed as "|a|5|", so a null and an empty
    // string count the same. Booleans need their own branch because Python would write True, and
    // whole floats lose their ".0".
    const QString script = QStringLiteral(R"(
import hashlib, json, sys
def text(v):
    if v is None: return ""
    if isinstance(v, bool): return "true" if v else "false"
    if isinstance(v, float) and v.is_integer(): return str(int(v))
    return str(v)
out = {}
for cls, values in json.loads(sys.stdin.read()).items():
    h = hashlib.md5()
    for v in values:
        h.update(b"|" + text(v).encode("utf-8"))
    out[cls] = "2-" + h.hexdigest()
print(json.dumps(out))
)");
    const QByteArray output =
        vttest::outputOrFail(QStringLiteral("python3"), {QStringLiteral("-c"), script}, QJsonDocument(input).toJson());
    const QJsonObject expected = QJsonDocument::fromJson(output).object();
    // A class absent from the script's output yields an empty expected text, so it shows up as a
    // mismatch under its name.
    for (const auto &[cls, hash] : ours)
        EXPECT_EQ(hash, expected.value(QString::fromStdString(cls)).toString().toLatin1()) << cls;
}

// The hash is refreshed by setValue of the class itself when the key is an identity key. Writes by
// another route leave the stored hash as it is, even when it no longer fits the fields.
TEST(UniqueHash, IsKeptCurrentOnlyThroughTheClass)
{
    VTIFileset fileset;
    fileset.setValue(QStringLiteral("revision_id"), 5);
    fileset.setValue(QStringLiteral("version"), 2);
    // A digest written out in full pins the key order, separator and prefix without help from
    // python3.
    EXPECT_EQ(fileset.value(kUniqueHash), QVariant(QByteArray("2-e618c0f2365a59879f1fa3fac093d4ff")));
    VTIFileset nullVersion;
    nullVersion.setValue(QStringLiteral("version"), QVariant());
    // Storing a null under an identity key still triggers the computation, so the object gets a
    // hash and not an empty entry.
    EXPECT_EQ(nullVersion.value(kUniqueHash).toByteArray(), QByteArray("2-7d010443693eec253a121e2aa2ba177c"));

    const QVariant before = fileset.value(kUniqueHash);
    fileset.setValue(QStringLiteral("size"), 1);
    fileset.setValue(QStringLiteral("Version"), 3);
    // The static type decides which setValue runs. Through the base reference the version becomes
    // 9 while the hash still describes version 2.
    static_cast<VTIBaseClass &>(fileset).setValue(QStringLiteral("version"), 9);
    EXPECT_EQ(fileset.value(kUniqueHash), before);
    // The map already holds 9 from the base-class write. Skipping the computation for an unchanged
    // value would leave the outdated hash in place for good.
    fileset.setValue(QStringLiteral("version"), 9); // the same value again still recomputes
    EXPECT_NE(fileset.value(kUniqueHash), before);

    // Built from a map, a wrong hash stays until an identity key is written.
    VTIPolicy policy(
        QVariantMap{{kUniqueHash, QByteArray("2-wrong")}, {QStringLiteral("payload"), QStringLiteral("x")}});
    // Neither a write to is_active, which is no identity key, nor setData with the object's own
    // map checks or repairs the hash.
    policy.setValue(QStringLiteral("is_active"), true);
    policy.setData(policy.data());
    EXPECT_EQ(policy.value(kUniqueHash).toByteArray(), QByteArray("2-wrong"));
    policy.setValue(QStringLiteral("policy_type"), QStringLiteral("Configuration"));
    EXPECT_NE(policy.value(kUniqueHash).toByteArray(), QByteArray("2-wrong"));

    // A Windows update hashes the same four keys as its base.
    VTIUpdate update;
    VTIWindowsUpdate windowsUpdate;
    // Each key serves as its own value, which gives every field a distinct text. Equal hashes then
    // also show that the class name does not enter the digest.
    for (const QString &key : VTIUpdate::identityKeys()) {
        update.setValue(key, key);
        windowsUpdate.setValue(key, key);
    }
    EXPECT_EQ(VTIWindowsUpdate::identityKeys(), VTIUpdate::identityKeys());
    EXPECT_EQ(update.value(kUniqueHash), windowsUpdate.value(kUniqueHash));
}

} // namespace
