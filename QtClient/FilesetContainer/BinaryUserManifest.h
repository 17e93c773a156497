#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QtGlobal>

#include <array>

namespace gpb_client {
class UserManifest;
}

namespace VT {

// The 56-byte header of a binary user (or imaging) manifest: fourteen
// 32-bit words, big-endian in the block.
struct UserManifestHeader
{
    static constexpr int kSize = 56; // bytes
    static constexpr int kWordCount = 14;
    std::array<quint32, kWordCount> words{};
};

// Converts every word of the header between host and big-endian order.
void swapUserManifestHeader(UserManifestHeader &header);

// The binary form of a manifest: the header, one fixed-size entry per
// fileset (of `filesets`, or of `imagingFilesets` for the imaging form, which
// uses the magic words "VTIm" and "VIfs" instead of "VTum" and "VTfs") and
// one entry per restriction. The fileset and revision names come from the
// two tables (keyed by fileset ID and revision ID), not from the message; an
// ID a table lacks gives an empty name.
QByteArray writeBinaryUserManifest(const gpb_client::UserManifest &manifest,
                                   const QHash<quint32, QString> &filesetNames,
                                   const QHash<quint32, QString> &revisionNames, bool imaging);

} // namespace VT
