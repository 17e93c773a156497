// The typed setters: every setter of the manifest with samples of its kind,
// checked against the stored form of that kind; identity hashes kept by the
// setters against digests computed by Python's hashlib; the re-declared
// setters that hide their base's; nested objects stored as copies.
#include "model/ModelManifest.h"
#include "model/tests/ModelTestSupport.h"
#include "model/VTIActivationLockByPassCode.h"
#include "model/VTIAndroidClient.h"
#include "model/VTIAndroidEnterprise.h"
#include "model/VTIAndroidPolicy.h"
#include "model/VTIApplication.h"
#include "model/VTIAxMDevice.h"
#include "model/VTIBackgroundTask.h"
#include "model/VTIChromebookClient.h"
#include "model/VTICommands.h"
#include "model/VTIContentCachingInfo.h"
#include "model/VTIDEPAccount.h"
#include "model/VTIFileset.h"
#include "model/VTIIOSClient.h"
#include "model/VTIIOSUser.h"
#include "model/VTIMDMUser.h"
#include "model/VTIMacOSClient.h"
#include "model/VTIOperatingSystem.h"
#include "model/VTIOrganizationAsset.h"
#include "model/VTIOrganizationLicense.h"
#include "model/VTIWindowsUpdate.h"

#include "testing/TestSupport.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace VTIManifest;
using modeltest::debugText;
using modeltest::expectSame;
using modeltest::rowsOf;

namespace {

// The entry where identity setters leave their digest; setters of other fields must not create it.
const QString kUniqueHash = QStringLiteral("unique_hash");
// A bystander entry put in the map before each store, to show that a setter leaves foreign entries
// alone. It must not be the key of a real field, or the size checks would no longer add up.
const QString kOther = QStringLiteral("zz_other");

// Noon at two hours east of UTC, with milliseconds that the stored text drops.
const QDateTime kEastNoon(QDate(2021, 3, 4), QTime(12, 6, 7, 250), QTimeZone(7200));
// 12:06:07.250 less the offset of 7200 seconds is 10:06:07, and Z marks the result as UTC.
const QString kEastNoonStored = QStringLiteral("2021-03-04T10:06:07Z");

// One value handed to a setter and the variant its key must then hold. An invalid QVariant in the
// second place stands for a stored null, which differs from a valid QVariant holding a null
// QString.
struct Sample
{
    QVariant argument;
    QVariant stored;
};

// The samples of each setter kind with what its field then holds.
std::vector<Sample> samplesOf(const FieldEntry &field)
{
    // A std::string cannot be built from a null pointer, so the field must have a setterKind. The
    // caller ensures this by first asserting the kind against expectedSetterKind.
    const std::string kind = field.setterKind;
    const QVariantMap nested{{QStringLiteral("name"), QStringLiteral("n")}, {QStringLiteral("size"), 3}};
    // A null text stays a valid variant of type QString here, while the next kind turns the same
    // argument into an invalid variant. An empty but non-null text is stored as empty text by
    // both.
    if (kind == "text")
        return {{QString(), QVariant(QString())},
                {QStringLiteral(""), QStringLiteral("")},
                {QStringLiteral("Écran"), QStringLiteral("Écran")}};
    if (kind == "text-or-null")
        return {{QString(), QVariant()},
                {QStringLiteral(""), QStringLiteral("")},
                {QStringLiteral("Écran"), QStringLiteral("Écran")}};
    if (kind == "bool")
        return {{true, true}, {false, false}};
    // 1 << 40 does not fit in 32 bits, so a setter that narrows its argument to int would fail.
    // The zero goes in as a plain int and is expected back as qlonglong.
    if (kind == "integer")
        return {{qlonglong(1) << 40, qlonglong(1) << 40}, {qlonglong(-7), qlonglong(-7)}, {0, qlonglong(0)}};
    // Both numbers are exact in binary, so they can be compared without a tolerance.
    if (kind == "real")
        return {{2.5, 2.5}, {-0.25, -0.25}};
    if (kind == "map")
        return {{nested, nested}, {QVariantMap(), QVariantMap()}};
    if (kind == "list")
        return {{QVariantList{1, QStringLiteral("a")}, QVariantList{1, QStringLiteral("a")}},
                {QVariantList(), QVariantList()}};
    if (kind == "object")
        return {{nested, nested}, {QVariantMap(), QVariantMap()}};
    if (kind == "object-list") {
        const QVariantList maps{nested, QVariantMap(), QVariantMap{{QStringLiteral("name"), QStringLiteral("m")}}};
        // The maps in order and nothing else; an empty vector stores an empty list.
        return {{maps, maps}, {QVariantList(), QVariantList()}};
    }
    // 29 February exists in 2024. 30 February 2021 does not, so that QDate is invalid and must
    // store a null just as the default-constructed one does.
    if (kind == "date")
        return {{QDate(2024, 2, 29), QStringLiteral("2024-02-29")},
                {QDate(), QVariant()},
                {QDate(2021, 2, 30), QVariant()}};
    if (kind == "datetime" || kind == "datetime-or-null") {
        const QDateTime utc(QDate(2021, 3, 4), QTime(5, 6, 7), QTimeZone::utc());
        std::vector<Sample> samples{{kEastNoon, kEastNoonStored}, {utc, QStringLiteral("2021-03-04T05:06:07Z")}};
        // A missing date-time: null where the field may hold null, else the
        // empty text the formatting gives.
        samples.push_back({QDateTime(), kind == "datetime" ? QVariant(QString()) : QVariant()});
        return samples;
    }
    // Every kind not handled above ends here and is treated as an enumeration: "enum-code" stores
    // the number in row->code, the rest the text in row->stored.
    const bool numeric = kind == "enum-code";
    std::vector<Sample> samples;
    // Ends as the number of the last row plus one, so rows numbered 0, 1, 2 give 3. This is the
    // first number out of range only while rowsOf lists the rows in ascending order.
    int count = 0;
    for (const EnumeratorEntry *row : rowsOf(field.target)) {
        samples.push_back({row->number, numeric ? QVariant(row->code) : QVariant(QString::fromUtf8(row->stored))});
        count = row->number + 1;
    }
    // Out of range: code 0, or a text variant holding a null text.
    for (const int outside : {count, 255})
        samples.push_back({outside, numeric ? QVariant(qlonglong(0)) : QVariant(QString())});
    return samples;
}

// The setter kind that a row's kind and presence give.
std::string expectedSetterKind(const FieldEntry &field)
{
    const std::string kind = field.kind;
    if (kind == "text")
        return field.presence ? "text-or-null" : "text";
    if (kind == "date-time")
        return field.presence ? "datetime-or-null" : "datetime";
    // Only these three kinds change their name. Any other, such as "list" or "date", is its own
    // setter kind, whatever its presence says.
    const std::map<std::string, std::string> renamed{
        {"flag", "bool"}, {"numeric-enum", "enum-code"}, {"text-enum", "enum-text"}};
    const auto it = renamed.find(kind);
    return it == renamed.end() ? kind : it->second;
}

// Asks the class that declares the field, not a subclass inheriting it. Classes without identity
// keys have a null identityKeys pointer, which must be tested before the call; the key must match
// in full, letter case included.
bool isIdentityKey(const FieldEntry &field)
{
    const ClassEntry *owner = classNamed(QString::fromLatin1(field.className));
    return owner && owner->identityKeys && owner->identityKeys().contains(QString::fromLatin1(field.key));
}

TEST(Setters, EverySetterStoresTheFormOfItsKind)
{
    int setters = 0;
    for (const FieldEntry &field : fields()) {
        const std::string name = std::string(field.className) + "." + field.key;
        // A null kind becomes an empty string here, so it shows up as a mismatch in the next
        // assert.
        const std::string setterKind = field.setterKind ? field.setterKind : "";
        ASSERT_EQ(setterKind, expectedSetterKind(field)) << name;
        ASSERT_EQ(field.set != nullptr, field.setter != nullptr) << name;
        if (!field.set)
            continue;
        ++setters;
        // Ties the setter's name to its key: setDeviceId without "set" and in lower case is
        // "deviceid", as is "device_id" without its underscore. Underscores and letter case are
        // therefore free to differ, but nothing else is.
        EXPECT_EQ(QString::fromLatin1(field.setter).mid(3).toLower(),
                  QString::fromLatin1(field.key).remove(QLatin1Char('_')).toLower())
            << name;
        const QString key = QString::fromLatin1(field.key);
        const std::vector<Sample> samples = samplesOf(field);
        ASSERT_FALSE(samples.empty()) << name;
        for (const Sample &sample : samples) {
            const std::string what = name + " <- " + debugText(sample.argument);
            const QVariantMap after = field.set({{kOther, 1}}, sample.argument);
            // value() returns an invalid variant for an absent key as well as for a stored null,
            // so presence has to be asserted separately.
            ASSERT_TRUE(after.contains(key)) << what;
            expectSame(after.value(key), sample.stored, what);
            // Nothing else is touched, but for the hash of an identity key.
            EXPECT_EQ(after.value(kOther), QVariant(1)) << what;
            EXPECT_EQ(after.contains(kUniqueHash), isIdentityKey(field)) << what;
            // The bystander and the field's own key make two entries; an identity key adds the
            // hash as a third.
            EXPECT_EQ(after.size(), isIdentityKey(field) ? 3 : 2) << what;
        }
        // A second store replaces the first.
        const QVariantMap twice = field.set(field.set({}, samples.front().argument), samples.back().argument);
        expectSame(twice.value(key), samples.back().stored, name + " twice");
    }
    // Pins the number of rows that have a setter, so that rows dropped from the manifest do not
    // pass unnoticed. Adding or removing a setter means changing this number.
    EXPECT_EQ(setters, 1070);
}

// Writes every identity key of each of the eleven classes through its
// setter and compares "unique_hash" with Python's hashlib over "|" and the
// text each key then holds (no text for an object, nothing for a key without
// a field), in the class's key order.
TEST(Setters, KeepIdentityHashesAsAnIndependentDigest)
{
    // Both containers are keyed by class name: the texts go to Python, and the hashes kept by the
    // setters wait in the map for comparison.
    QJsonObject texts;
    std::map<std::string, QByteArray> ours;
    for (const ClassEntry &cls : classes()) {
        if (!cls.identityKeys)
            continue;
        SCOPED_TRACE(cls.className);
        QVariantMap data;
        QJsonArray expected;
        // Advances with each sample that has a text form and goes into its value, so most keys of
        // a class get different texts and a wrong key order changes the digest.
        int i = 0;
        for (const QString &key : cls.identityKeys()) {
            // The field of the key in the class or its nearest base.
            const FieldEntry *field = nullptr;
            // Climbs from the class through its base names and stops at the first class that
            // declares the key, so a re-declared field wins over the one it hides. The walk ends
            // without a field when classNamed finds no further base.
            for (const ClassEntry *c = &cls; c && !field; c = classNamed(QString::fromLatin1(c->baseName))) {
                for (const FieldEntry &f : fields()) {
                    if (qstrcmp(f.className, c->className) == 0 && key == QLatin1String(f.key))
                        field = &f;
                }
            }
            if (!field) {
                expected.append(QString()); // "itunes_media" is no field: only its "|"
                continue;
            }
            const std::string kind = field->setterKind;
            QVariant argument;
            QString text;
            if (kind == "text" || kind == "text-or-null") {
                // The accented letter takes two bytes in UTF-8, so the digest also depends on the
                // encoding. If "name" is the first key, its text is "é-name-1".
                argument = text = QStringLiteral("é-%1-%2").arg(key).arg(++i);
            } else if (kind == "bool") {
                // Odd counts give false and even ones true; the hash takes the words, not digits.
                argument = (++i % 2) == 0;
                text = argument.toBool() ? QStringLiteral("true") : QStringLiteral("false");
            } else if (kind == "integer") {
                argument = qlonglong(++i) * 1000003;
                text = QString::number(argument.toLongLong());
            } else if (kind == "datetime" || kind == "datetime-or-null") {
                argument = kEastNoon.addDays(++i);
                // For i = 3 the day is 4 + 3, padded to "07". The pattern fixes the month, so it
                // holds only while 4 + i stays within March, that is up to i = 27.
                text = QStringLiteral("2021-03-%1T10:06:07Z").arg(4 + i, 2, 10, QLatin1Char('0'));
            } else if (kind == "enum-text") {
                const auto rows = rowsOf(field->target);
                // The remainder keeps the index inside the rows: with three rows, i = 4 picks row
                // 1. The enumeration must have at least one row.
                const EnumeratorEntry *row = rows[++i % rows.size()];
                argument = row->number;
                text = QString::fromUtf8(row->stored);
            } else if (kind == "object") {
                // The text stays empty, so this key adds only its "|" to the digest although a map
                // is stored.
                argument = QVariantMap{{QStringLiteral("device_id"), QStringLiteral("d")}}; // no text form
            } else {
                // Kinds such as "real" or "enum-code" have no branch, so an identity key of such a
                // kind stops the test until a sample is added.
                FAIL() << "no identity sample for kind " << kind;
            }
            // Each store builds on the map of the previous one, so the hash read after the loop
            // was made with every key that has a field in place.
            data = field->set(data, argument);
            expected.append(text);
        }
        const QVariant hash = data.value(kUniqueHash);
        // The type is checked on its own because toByteArray would also convert a text and hide
        // the difference.
        EXPECT_EQ(hash.typeId(), QMetaType::QByteArray);
        ours[cls.className] = hash.toByteArray();
        texts.insert(QString::fromLatin1(cls.className), expected);

        // Other keys, other letter case: the hash stays.
        QVariantMap other = cls.setValue(data, cls.identityKeys().first().toUpper(), QStringLiteral("x"));
        other = cls.setValue(other, QStringLiteral("not_an_identity_key"), 1);
        EXPECT_EQ(other.value(kUniqueHash), hash);
    }
    ASSERT_EQ(ours.size(), 11u);

    // The separator precedes every text, the first included: texts a and b are digested as "|a|b".
    // The "2-" is put in front of the hex digest and is not hashed itself.
    const QString script = QStringLiteral(R"(
import hashlib, json, sys
out = {}
for cls, texts in json.loads(sys.stdin.read()).items():
    h = hashlib.md5()
    for text in texts:
        h.update(b"|" + text.encode("utf-8"))
    out[cls] = "2-" + h.hexdigest()
print(json.dumps(out))
)");
    const QJsonObject digests =
        QJsonDocument::fromJson(vttest::outputOrFail(QStringLiteral("python3"), {QStringLiteral("-c"), script},
                                                     QJsonDocument(texts).toJson()))
            .object();
    for (const auto &[cls, hash] : ours)
        EXPECT_EQ(hash, digests.value(QString::fromStdString(cls)).toString().toLatin1()) << cls;
}

TEST(Setters, IdentityHashesFollowTheClassNotTheReference)
{
    VTIApplication application;
    application.setName(QStringLiteral("Safari"));
    const QVariant named = application.value(kUniqueHash);
    EXPECT_TRUE(named.isValid());
    application.setSize(10);
    application.setInstallDate(QDate(2024, 1, 2));
    EXPECT_EQ(application.value(kUniqueHash), named);
    // Storing "vendor" through a reference to the base class does not renew the hash. The setter
    // below is given the same text and does, so the static type of the caller decides whether the
    // hash follows.
    static_cast<VTIBaseClass &>(application).setValue(QStringLiteral("vendor"), QStringLiteral("x"));
    EXPECT_EQ(application.value(kUniqueHash), named);
    application.setVendor(QStringLiteral("x"));
    EXPECT_NE(application.value(kUniqueHash), named);
    // Storing the same value again gives the same hash.
    const QVariant vendored = application.value(kUniqueHash);
    application.setVendor(QStringLiteral("x"));
    EXPECT_EQ(application.value(kUniqueHash), vendored);
    // A size never set before stays absent from a fresh object's hash.
    VTIApplication sized;
    sized.setSize(1);
    EXPECT_FALSE(sized.contains(kUniqueHash));

    // Device users of one name share a hash whatever their device: the
    // device record has no text form. The server receives that value.
    VTIIOSClient phone, pad;
    phone.setDeviceId(QStringLiteral("phone"));
    pad.setDeviceId(QStringLiteral("pad"));
    VTIIOSUser first, second, nameOnly;
    // The two objects get device and name in opposite order, which shows that the hash depends on
    // the values held and not on the order of the calls.
    first.setIosclient(phone);
    first.setUserName(QStringLiteral("ann"));
    second.setUserName(QStringLiteral("ann"));
    second.setIosclient(pad);
    nameOnly.setUserName(QStringLiteral("ann"));
    EXPECT_EQ(first.value(kUniqueHash), second.value(kUniqueHash));
    EXPECT_EQ(first.value(kUniqueHash), nameOnly.value(kUniqueHash));
    // The device record is kept in full even though it leaves no trace in the hash.
    EXPECT_EQ(first.iosclient().deviceId(), QStringLiteral("phone"));
    first.setDataUsed(5);
    EXPECT_EQ(first.value(kUniqueHash), nameOnly.value(kUniqueHash));
}

TEST(Setters, ReDeclaredSettersStoreWhatTheirOwnClassSays)
{
    VTIWindowsUpdate update;
    // The subclass setter turns a null text into a stored null: the key exists, yet hasSupportUrl
    // reports false.
    update.setSupportUrl(QString());
    EXPECT_TRUE(update.contains(QStringLiteral("support_url")));
    EXPECT_FALSE(update.value(QStringLiteral("support_url")).isValid());
    EXPECT_FALSE(update.hasSupportUrl());
    VTIUpdate &base = update;
    // The same object and argument through the base's setter now give a valid variant with a null
    // text. That is enough for hasSupportUrl to report true, so it tests for a stored null and not
    // for empty text.
    base.setSupportUrl(QString());
    EXPECT_EQ(update.value(QStringLiteral("support_url")), QVariant(QString()));
    EXPECT_TRUE(update.hasSupportUrl());
    update.setMsrcSeverity(VTIWindowsUpdate::EMsrcSeverity::Critical);
    EXPECT_EQ(update.value(QStringLiteral("msrc_severity")), QVariant(QStringLiteral("4")));
    // Count lies outside the values the base can store, so a null text replaces the "4" written
    // above.
    base.setMsrcSeverity(VTIUpdate::EMsrcSeverity::Count);
    expectSame(update.value(QStringLiteral("msrc_severity")), QVariant(QString()), "base severity");

    // The inherited identity setters store through the base's setValue; the
    // Windows update's own list holds the same keys, so the hash agrees.
    VTIUpdate plain;
    for (VTIUpdate *u : {static_cast<VTIUpdate *>(&update), &plain}) {
        u->setName(QStringLiteral("KB5034441"));
        u->setUpdateId(QStringLiteral("0b2c"));
        u->setVersion(QStringLiteral("1"));
        u->setPlatform(QStringLiteral("WIN"));
    }
    EXPECT_EQ(update.value(kUniqueHash), plain.value(kUniqueHash));
    // Called on the subclass itself, setValue recomputes the hash from the subclass's own key
    // list. The name is unchanged, so any difference would come from that list.
    update.setValue(QStringLiteral("name"), QStringLiteral("KB5034441"));
    EXPECT_EQ(update.value(kUniqueHash), plain.value(kUniqueHash));

    VTIMacOSClient mac, viaDesktop;
    mac.setSuViaMdm(true);
    static_cast<VTIDesktopClient &>(viaDesktop).setSuViaMdm(true);
    EXPECT_EQ(mac.data(), viaDesktop.data());
    mac.setDeviceName(QStringLiteral("lab-07"));
    mac.setHostName(QStringLiteral("lab-07.local"));
    // Three setters, three entries: none of them is an identity key here, so no hash joins the
    // map.
    EXPECT_EQ(mac.data().size(), 3);
}

TEST(Setters, NestedObjectsAreStoredAsCopies)
{
    VTIAndroidEnterprise enterprise;
    enterprise.setEnterpriseName(QStringLiteral("enterprises/LC1"));
    VTIAndroidPolicy policy;
    policy.setEnterprise(enterprise);
    // Changing the source after the store must not reach the policy, which would happen if the two
    // shared their data.
    enterprise.setEnterpriseName(QStringLiteral("changed"));
    EXPECT_EQ(policy.enterprise().enterpriseName(), QStringLiteral("enterprises/LC1"));

    VTIMacOSClient device;
    device.setIsAppleSilicon(true);
    VTIBackgroundTask task;
    task.setDevice(device);
    device.setIsAppleSilicon(false);
    EXPECT_TRUE(task.device().isAppleSilicon());

    // The whole map goes, the nested object's hash included.
    VTIOperatingSystem system;
    system.setName(QStringLiteral("Linux"));
    system.setType(VTIOperatingSystem::EType::Linux);
    VTIDesktopClient client;
    client.setOperatingSystem(system);
    EXPECT_EQ(client.value(QStringLiteral("operating_system")).toMap(), system.data());
    EXPECT_TRUE(client.operatingSystem().value(kUniqueHash).isValid());
    EXPECT_EQ(client.operatingSystem().type(), VTIOperatingSystem::EType::Linux);

    VTICommands command;
    VTIMDMUser user;
    user.setUserID(QStringLiteral("U-1"));
    command.setUser(user);
    EXPECT_EQ(command.user().userID(), QStringLiteral("U-1"));
}

TEST(Setters, NamesKeysAndKindsOfTheLessObviousFields)
{
    VTIDEPAccount account;
    account.setToken(QVariantMap{{QStringLiteral("consumer_key"), QStringLiteral("CK")}});
    EXPECT_TRUE(account.contains(QStringLiteral("_token")));
    VTIFileset fileset;
    // The key splits the digits as 10_12 while the setter's name runs them together, so the key
    // cannot be derived from the name.
    fileset.setHasSipIssue1012(true);
    EXPECT_EQ(fileset.value(QStringLiteral("has_sip_issue_10_12")), QVariant(true));
    VTIContentCachingInfo caching;
    caching.setMaxCachePressureLast1Hour(0.5);
    caching.setRegistrationStatus(VTIContentCachingInfo::ERegistrationStatus::Failed);
    // A stored code need not be the enumerator's position and may be negative.
    EXPECT_EQ(caching.value(QStringLiteral("registration_status")), QVariant(qlonglong(-1)));

    // One key, its kind in each class.
    VTIAxMDevice axm;
    axm.setImei(QVariantList{QStringLiteral("35-1")});
    axm.setAsmStatus(VTIAxMDevice::EAsmStatus::Unassigned);
    // This enumeration stores its code as the text "1", whereas the status of
    // VTIActivationLockByPassCode below stores a number.
    EXPECT_EQ(axm.value(QStringLiteral("asm_status")), QVariant(QStringLiteral("1")));
    VTIAndroidClient android;
    android.setImei(QString());
    EXPECT_FALSE(android.value(QStringLiteral("imei")).isValid());
    VTIActivationLockByPassCode code;
    code.setStatus(VTIActivationLockByPassCode::EStatus::MDMCode);
    EXPECT_EQ(code.value(QStringLiteral("status")), QVariant(qlonglong(4)));
    VTIOrganizationLicense license;
    VTIOrganizationAsset asset;
    // The two enumerations are separate types, so each needs its own cast from 3; both must store
    // the same text for it.
    license.setPlatform(VTIOrganizationLicense::EPlatform(3));
    asset.setPlatform(VTIOrganizationAsset::EPlatform(3));
    EXPECT_EQ(license.value(QStringLiteral("platform")), QVariant(QStringLiteral("iOS")));
    EXPECT_EQ(asset.value(QStringLiteral("platform")), license.value(QStringLiteral("platform")));
    license.setDateUsed(QDate());
    EXPECT_TRUE(license.contains(QStringLiteral("dateUsed")));
    EXPECT_FALSE(license.hasDateUsed());

    // A subclass and its base write into one map.
    VTIChromebookClient chromebook;
    chromebook.setDeviceId(QStringLiteral("C1"));
    chromebook.setAnnotatedUser(QStringLiteral("ann"));
    // QVariantMap sorts its keys, so "annotatedUser" comes first although it was written second.
    EXPECT_EQ(chromebook.data().keys(), (QStringList{QStringLiteral("annotatedUser"), QStringLiteral("device_id")}));
}

} // namespace
