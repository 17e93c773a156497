/*
 * Serialises a protobuf user manifest into a flat binary form: a header, then one record per
 * fileset, then one per restriction. Numbers are written big-endian, and records carry their own
 * length, so the size constants must agree with the bytes the append functions write. Names are
 * not in the manifest; they are looked up by id in the two tables the caller passes. The imaging
 * switch selects both the fileset list and the magic numbers, while restrictions are written alike
 * in either case.
 */
#include "QtClient/FilesetContainer/BinaryUserManifest.h"

#include "core/Platform.h"
#include "core/TextHelpers.h"

#include "vantrell/vt_gpb/VTClientMessages.pb.h"

#include <QtEndian>

namespace VT {

namespace {

constexpr quint32 kUserManifestMagic = 0x5654756d;    // "VTum"
constexpr quint32 kImagingManifestMagic = 0x5654496d; // "VTIm"
constexpr quint32 kUserFilesetMagic = 0x56546673;     // "VTfs"
constexpr quint32 kImagingFilesetMagic = 0x56496673;  // "VIfs"
constexpr quint32 kRestrictionMagic = 0x56547265;     // "VTre"
constexpr quint32 kHeaderConstant = 1;
// Sixteen words and four single bytes: 16 * 4 + 4 = 68. Adding or dropping a field in
// appendFileset means changing this too.
constexpr int kFilesetFixedSize = 68;   // bytes
constexpr int kFilesetTrailerSize = 12; // distance, association, revision name length
constexpr int kDependencySize = 13;     // 8 + 5 bytes
// The ten words that appendRestriction writes before the bundle name.
constexpr int kRestrictionFixedSize = 40;
// Used when the manifest leaves the assignment unset; the other optional fields fall back to 0.
constexpr quint8 kDefaultLicenseAssignment = 1;

void appendWord(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

void appendByte(QByteArray &out, quint8 value)
{
    out.append(char(value));
}

// Writes the fixed part, the dependencies, a trailer and the two names. The magic number stands at
// the start and again near the end of the fixed part.
void appendFileset(QByteArray &out, const gpb_client::UserManifestFileset &fileset, quint32 magic,
                   const QHash<quint32, QString> &filesetNames, const QHash<quint32, QString> &revisionNames)
{
    // An id missing from the table yields an empty name, and the record is still written, with a
    // name length of 0.
    const QByteArray filesetName = utf16BEBytes(filesetNames.value(fileset.id()));
    const QByteArray revisionName = utf16BEBytes(revisionNames.value(fileset.revision_id()));
    const int dependencies = fileset.dependencies_size();
    // With 2 dependencies, a 6-byte revision name and a 10-byte fileset name: 68 + 12 + 26 + 6 +
    // 10 = 122 bytes, counting the magic and the length word itself.
    const quint32 length = kFilesetFixedSize + kFilesetTrailerSize + kDependencySize * dependencies
                           + revisionName.size() + filesetName.size();

    appendWord(out, magic);
    appendWord(out, length);
    appendWord(out, fileset.revision_id());
    appendWord(out, fileset.version());
    appendWord(out, fileset.download_time());
    appendWord(out, fileset.activate_time());
    appendWord(out, fileset.passive_time());
    appendWord(out, fileset.delete_time());
    appendWord(out, 0);
    appendWord(out, fileset.kiosk() ? 1 : 0);
    appendWord(out, quint32(dependencies));
    appendWord(out, fileset.has_applink_id() ? fileset.applink_id() : 0);
    appendByte(out,
               fileset.has_license_assignment() ? quint8(fileset.license_assignment()) : kDefaultLicenseAssignment);
    appendByte(out, fileset.has_applink_type() ? quint8(fileset.applink_type()) : 0);
    appendByte(out, fileset.has_critical_level() ? quint8(fileset.critical_level()) : 0);
    appendByte(out, fileset.revision_selected_by_default() ? 1 : 0);
    appendWord(out, fileset.reboot_deadline_time());
    appendWord(out, fileset.id());
    appendWord(out, magic);
    // Name lengths are in bytes, not characters. This one stands far ahead of its text, which
    // comes last in the record, after the revision name.
    appendWord(out, quint32(filesetName.size()));
    // Dependencies are written in two passes, not interleaved: for two of them, 16 bytes of
    // revisions and versions come first, then 10 bytes of ids and default flags.
    for (const auto &dependency : fileset.dependencies()) {
        appendWord(out, dependency.fileset_revision_id());
        appendWord(out, dependency.version());
    }
    for (const auto &dependency : fileset.dependencies()) {
        appendWord(out, dependency.fileset_id());
        appendByte(out, dependency.revision_selected_by_default() ? 1 : 0);
    }
    appendWord(out, fileset.distance_to_target());
    appendWord(out, fileset.association_id());
    appendWord(out, quint32(revisionName.size()));
    out.append(revisionName);
    out.append(filesetName);
}

void appendRestriction(QByteArray &out, const gpb_client::UserManifestRestriction &restriction)
{
    const QByteArray bundle = utf16BEBytes(QString::fromStdString(restriction.bundle_id()));
    appendWord(out, kRestrictionMagic);
    // A 20-byte bundle name gives a length of 60, again including the magic and the length word.
    appendWord(out, quint32(kRestrictionFixedSize + bundle.size()));
    appendWord(out, restriction.fileset_revision_id());
    appendWord(out, restriction.fileset_version());
    appendWord(out, 0);
    appendWord(out, restriction.fileset_id());
    appendWord(out, restriction.distance_to_target());
    appendWord(out, restriction.association_id());
    appendWord(out, kRestrictionMagic);
    appendWord(out, quint32(bundle.size()));
    out.append(bundle);
}

} // namespace

// Swaps on little-endian machines and changes nothing on big-endian ones. Afterwards the words are
// no longer usable as numbers, so it must run once, just before the header is written.
void swapUserManifestHeader(UserManifestHeader &header)
{
    for (quint32 &word : header.words)
        word = qToBigEndian(word);
}

QByteArray writeBinaryUserManifest(const gpb_client::UserManifest &manifest,
                                   const QHash<quint32, QString> &filesetNames,
                                   const QHash<quint32, QString> &revisionNames, bool imaging)
{
    const quint32 magic = imaging ? kImagingManifestMagic : kUserManifestMagic;
    const quint32 filesetMagic = imaging ? kImagingFilesetMagic : kUserFilesetMagic;
    const auto &filesets = imaging ? manifest.imagingfilesets() : manifest.filesets();
    const quint32 platform = quint32(buildPlatformCode());

    QByteArray out;
    // Only a first guess, as the protobuf size differs from the binary one; the array grows when
    // needed.
    out.reserve(qsizetype(manifest.ByteSizeLong()));
    UserManifestHeader header;
    // The 64-bit user id is split over two words that are not adjacent: 0x100000002 puts 2 in the
    // fifth word and 1 in the tenth.
    header.words = {magic,
                    kHeaderConstant,
                    platform,
                    quint32(manifest.model_number()),
                    quint32(manifest.user_id() & 0xffffffffu),
                    platform,
                    quint32(filesets.size()),
                    quint32(UserManifestHeader::kSize),
                    quint32(manifest.restrictions_size()),
                    quint32(manifest.user_id() >> 32),
                    0,
                    0,
                    0,
                    magic};
    swapUserManifestHeader(header);
    // The header is copied as raw memory, which is why it was swapped first; the records convert
    // each word in appendWord instead.
    out.append(reinterpret_cast<const char *>(header.words.data()), UserManifestHeader::kSize);
    for (const auto &fileset : filesets)
        appendFileset(out, fileset, filesetMagic, filesetNames, revisionNames);
    for (const auto &restriction : manifest.restrictions())
        appendRestriction(out, restriction);
    return out;
}

} // namespace VT
