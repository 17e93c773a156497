#pragma once

#include "vantrell/vt_gpb/VTClientMessages.pb.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Manifest files as the management server delivers them, written from the
// file formats alone: the user and smart-filter manifests as one framed
// gpb_client::UserManifest, the imaging manifest as its data stream of
// imaging blocks. Nothing here reads a manifest.
namespace vttest {

// A 4-byte big-endian length, then the serialised message. An incomplete
// message is framed all the same (tests of the reader's checks use it).
QByteArray framedManifest(const gpb_client::UserManifest &manifest);
// Writes the framed manifest to the path (folders made); false on failure.
bool writeManifestFile(const QString &path, const gpb_client::UserManifest &manifest);

// A manifest of every required field, with the given filesets.
gpb_client::UserManifest userManifest(qint32 modelNumber, quint64 userId,
                                      const QList<gpb_client::UserManifestFileset> &filesets = {});

// One fileset record of an imaging block.
struct ImagingFileset
{
    quint32 revisionId = 0;
    quint32 version = 1;
    quint32 downloadTime = 0;
    quint32 activateTime = 0;
    bool critical = false;
    quint32 filesetId = 0;
    QString name;
    QString revisionName;
};

// One imaging block with what follows it in the stream.
struct ImagingBlock
{
    quint64 deviceKey = 0;
    QList<ImagingFileset> filesets;
    QString first;
    QString second;
    QStringList list;
    bool flag = false;
    // Written in place of the header's magic words; empty: "VTIm".
    QByteArray headerMagic;
};

// The big-endian data stream: the model number, then per block its bytes
// (56-byte header and one entry per fileset), two strings, a string list and
// a boolean.
QByteArray imagingManifest(qint32 modelNumber, const QList<ImagingBlock> &blocks);
bool writeImagingManifestFile(const QString &path, qint32 modelNumber, const QList<ImagingBlock> &blocks);

} // namespace vttest
