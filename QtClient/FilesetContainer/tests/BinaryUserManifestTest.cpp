#include "QtClient/FilesetContainer/BinaryUserManifest.h"

#include "vantrell/vt_gpb/VTClientMessages.pb.h"

#include <QByteArray>

#include <gtest/gtest.h>

namespace {

// Hexadecimal text with spaces and line breaks for reading; comments in the
// vectors below name each field.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', QByteArray()).replace('\n', QByteArray()));
}

TEST(BinaryUserManifest, AnEmptyManifestIsTheHeaderAlone)
{
    gpb_client::UserManifest manifest;
    manifest.set_model_number(-2);
    manifest.set_user_id(0x0000000500000007ull);
    EXPECT_EQ(VT::writeBinaryUserManifest(manifest, {}, {}, false).toHex(' '),
              hex("5654756d 00000001 0000004c fffffffe" // magic, 1, platform 'L', model number -2
                  "00000007 0000004c 00000000 00000038" // user ID low half, platform, 0 filesets, header size 56
                  "00000000 00000005 00000000 00000000" // 0 restrictions, user ID high half, reserved
                  "00000000 5654756d")                  // reserved, magic
                  .toHex(' '));
}

TEST(BinaryUserManifest, FilesetsAndRestrictionsFollowTheFixedLayout)
{
    gpb_client::UserManifest manifest;
    manifest.set_model_number(3);
    manifest.set_user_id(1);
    gpb_client::UserManifestFileset *fileset = manifest.add_filesets();
    fileset->set_revision_id(0x101);
    fileset->set_version(2);
    fileset->set_download_time(10);
    fileset->set_activate_time(11);
    fileset->set_passive_time(12);
    fileset->set_delete_time(13);
    fileset->set_kiosk(true);
    fileset->set_applink_id(0x55);
    fileset->set_license_assignment(gpb_server::LicenseAssignmentType(2));
    fileset->set_applink_type(0x1ff); // low eight bits only
    fileset->set_critical_level(3);
    fileset->set_revision_selected_by_default(true);
    fileset->set_reboot_deadline_time(14);
    fileset->set_id(0x77);
    fileset->set_distance_to_target(4);
    fileset->set_association_id(5);
    fileset->set_fileset_name("not used"); // the names come from the tables
    gpb_client::UserFilesetDependency *dependency = fileset->add_dependencies();
    dependency->set_fileset_revision_id(0x201);
    dependency->set_version(6);
    dependency->set_fileset_id(0x78);
    dependency->set_revision_selected_by_default(true);
    manifest.add_filesets()->set_revision_id(0x102); // nothing else set, no names known
    gpb_client::UserManifestRestriction *restriction = manifest.add_restrictions();
    restriction->set_bundle_id("a.b");
    restriction->set_fileset_revision_id(0x301);
    restriction->set_fileset_version(7);
    restriction->set_fileset_id(0x79);
    restriction->set_distance_to_target(8);
    restriction->set_association_id(9);

    const QByteArray entries = hex(
        // First fileset: 80 + 13 + 4 ("r1") + 2 ("E") = 99 bytes.
        "56546673 00000063 00000101 00000002" // magic, entry length, revision ID, version
        "0000000a 0000000b 0000000c 0000000d" // download, activation, passive and delete times
        "00000000 00000001 00000001 00000055" // reserved, kiosk, dependency count, app link ID
        "02ff0301 0000000e 00000077 56546673" // licence, app link type, critical level, selected; deadline; ID; magic
        "00000002"                            // fileset name length
        "00000201 00000006"                   // dependency revision ID and version
        "00000078 01"                         // dependency fileset ID and selected by default
        "00000004 00000005 00000004"          // distance, association ID, revision name length
        "00720031 0045"                       // "r1", "E"
        // Second fileset: exactly 80 bytes, licence assignment 1 when unset.
        "56546673 00000050 00000102 00000000"
        "00000000 00000000 00000000 00000000"
        "00000000 00000000 00000000 00000000"
        "01000000 00000000 00000000 56546673"
        "00000000"
        "00000000 00000000 00000000"
        // Restriction: 40 + 6 bytes.
        "56547265 0000002e 00000301 00000007" // magic, entry length, revision ID, version
        "00000000 00000079 00000008 00000009" // reserved, fileset ID, distance, association ID
        "56547265 00000006 0061002e 0062");   // magic, bundle ID length, "a.b"
    const QByteArray user =
        VT::writeBinaryUserManifest(manifest, {{0x77, QStringLiteral("E")}}, {{0x101, QStringLiteral("r1")}}, false);
    EXPECT_EQ(user.mid(VT::UserManifestHeader::kSize).toHex(' '), entries.toHex(' '));
    EXPECT_EQ(user.left(VT::UserManifestHeader::kSize).mid(24, 4), hex("00000002")); // fileset count
    EXPECT_EQ(user.left(VT::UserManifestHeader::kSize).mid(32, 4), hex("00000001")); // restriction count

    // The imaging form takes the imaging filesets under other magic words
    // and keeps every restriction.
    manifest.mutable_imagingfilesets()->Add()->CopyFrom(manifest.filesets(1));
    const QByteArray imaging = VT::writeBinaryUserManifest(manifest, {}, {}, true);
    const QByteArray imagingEntries = entries.mid(99);
    QByteArray expected = imagingEntries;
    expected.replace(0, 4, "VIfs").replace(60, 4, "VIfs");
    EXPECT_EQ(imaging.mid(VT::UserManifestHeader::kSize).toHex(' '), expected.toHex(' '));
    EXPECT_EQ(imaging.left(4), QByteArray("VTIm"));
    EXPECT_EQ(imaging.mid(52, 4), QByteArray("VTIm"));
    EXPECT_EQ(imaging.mid(24, 4), hex("00000001"));
}

TEST(BinaryUserManifest, TheHeaderSwapsWordByWord)
{
    VT::UserManifestHeader header;
    header.words[0] = 0x01020304;
    header.words[13] = 0x0a0b0c0d;
    VT::swapUserManifestHeader(header);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(header.words.data()), 4), hex("01020304"));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(&header.words[13]), 4), hex("0a0b0c0d"));
}

} // namespace
