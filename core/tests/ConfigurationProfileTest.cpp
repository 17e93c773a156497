/*
 * Checks the functions that pull single facts out of a parsed configuration profile. A profile is
 * a map whose PayloadContent lists payload maps, and the lookups choose payloads by PayloadType.
 * Their return value says whether a matching payload exists, which is separate from whether it
 * carries the wanted value. Output arguments keep their old content when nothing matches.
 */
#include "core/ConfigurationProfile.h"
#include "core/PropertyList.h"
#include "core/tests/CodecTestSupport.h"

#include <gtest/gtest.h>

namespace {

QVariantMap payload(const QString &type, const QVariantMap &extra = {})
{
    QVariantMap map = extra;
    // Inserted after the extras are copied, so the type argument wins over a PayloadType among
    // them.
    map.insert("PayloadType", type);
    return map;
}

TEST(ConfigurationProfile, TextGettersFromAPythonWrittenProfile)
{
    const QByteArray xml = codectest::runPython(
        "import plistlib, sys\n"
        "sys.stdout.buffer.write(plistlib.dumps({'PayloadIdentifier': 'com.example.p', 'PayloadDisplayName': 'P',"
        " 'PayloadDescription': 'D', 'PayloadContent': [{'PayloadType': 'com.vantrell.mobiledevice.commandpolicy'}]}))\n");
    const QVariantMap profile = VT::parsePlist(xml).values;
    EXPECT_EQ(VT::profilePayloadIdentifier(profile), QStringLiteral("com.example.p"));
    EXPECT_EQ(VT::profilePayloadDisplayName(profile), QStringLiteral("P"));
    EXPECT_EQ(VT::profilePayloadDescription(profile), QStringLiteral("D"));
    // The script writes no scope, and a missing text comes back as an empty string.
    EXPECT_EQ(VT::profilePayloadScope(profile), QString());
    EXPECT_TRUE(VT::profileHasCommandPolicy(profile));
}

TEST(ConfigurationProfile, PayloadQueries)
{
    QVariantMap empty;
    // Filled beforehand so that a lookup which clears its output before failing would be noticed.
    QString out = "kept";
    QStringList list{"pre"};
    EXPECT_FALSE(VT::profileHasCommandPolicy(empty));
    EXPECT_FALSE(VT::profileFileVaultConfigurationName(empty, out));
    EXPECT_FALSE(VT::profileVpnUuid(empty, out));
    EXPECT_FALSE(VT::profileContentFilterUuid(empty, out));
    EXPECT_FALSE(VT::profileDnsProxyUuid(empty, out));
    EXPECT_FALSE(VT::profileRelayUuid(empty, out));
    EXPECT_FALSE(VT::profileAccountVpnUuids(empty, list));
    EXPECT_EQ(out, "kept");
    EXPECT_EQ(list, QStringList{"pre"});

    const QVariantMap profile{
        {"PayloadContent",
         QVariantList{
             payload("com.apple.vpn.managed.applayer", {{"VPNUUID", "first"}}),
             payload("com.apple.vpn.managed.applayer", {{"VPNUUID", "second"}}),
             payload("com.apple.MCX.FileVault2", {{"PayloadDisplayName", "Other"}, {"DEConfigurationName", "no"}}),
             payload("com.apple.MCX.FileVault2",
                     {{"PayloadDisplayName", "Disk Encryption"}, {"DEConfigurationName", "yes"}}),
             payload("com.apple.webcontent-filter"),
             payload("COM.APPLE.DNSPROXY.MANAGED", {{"DNSProxyUUID", "case"}}),
             payload("com.apple.relay.managed", {{"RelayUUID", "relay"}}),
             payload("com.apple.mail.managed", {{"VPNUUID", "m"}}),
             payload("com.apple.mail.managed", {{"VPNUUID", "m"}}),
             payload("com.apple.caldav.account", {{"VPNUUID", "c"}}),
             payload("com.apple.eas.account"),
         }}};
    // Two per-app VPN payloads are present; the one listed first supplies the value.
    EXPECT_TRUE(VT::profileVpnUuid(profile, out));
    EXPECT_EQ(out, "first");
    // The type alone is not enough here: the payload named "Other" comes first but is passed over,
    // because the display name must be "Disk Encryption".
    EXPECT_TRUE(VT::profileFileVaultConfigurationName(profile, out));
    EXPECT_EQ(out, "yes");
    out = "kept";
    // The filter payload exists without a UUID, so the answer is true and the old text is replaced
    // by an empty one.
    EXPECT_TRUE(VT::profileContentFilterUuid(profile, out));
    EXPECT_EQ(out, QString());
    out = "kept";
    // Payload types are compared with case, so the upper-case DNS proxy type does not match and
    // the output stays as it was.
    EXPECT_FALSE(VT::profileDnsProxyUuid(profile, out));
    EXPECT_EQ(out, "kept");
    EXPECT_TRUE(VT::profileRelayUuid(profile, out));
    EXPECT_EQ(out, "relay");
    EXPECT_FALSE(VT::profileHasCommandPolicy(profile));

    QStringList uuids;
    // The accounts hold "m", "m" and "c", and the repeat is dropped. The eas account has no UUID
    // and adds nothing, and the per-app VPN payloads are not counted as accounts.
    EXPECT_TRUE(VT::profileAccountVpnUuids(profile, uuids));
    EXPECT_EQ(uuids, (QStringList{"m", "c"}));
    // Calling again with the filled list must not double its entries.
    EXPECT_TRUE(VT::profileAccountVpnUuids(profile, uuids));
    EXPECT_EQ(uuids, (QStringList{"m", "c"}));

    const QVariantMap accountOnly{{"PayloadContent", QVariantList{payload("com.apple.google-oauth")}}};
    QStringList none;
    // An account payload without a VPN UUID still makes the answer true, so callers cannot take
    // true to mean that the list has entries.
    EXPECT_TRUE(VT::profileAccountVpnUuids(accountOnly, none));
    EXPECT_TRUE(none.isEmpty());
}

} // namespace
