#pragma once

#include "vantrell/vt_gpb/InstallersInfo.pb.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Readers that describe an installer package: the package identifiers and
// versions it installs, and a checksum of a file. On Linux the catalog's
// questions about installer packages have fixed answers; the archive readers
// have no caller in the daemon.
namespace VT {

// Package descriptions larger than this are left out instead of being read
// into memory: an archive can declare any size.
constexpr qint64 kMaxPackageInfoBytes = 16 * 1024 * 1024; // bytes

// The full contents of every entry whose path contains "PackageInfo", in
// archive order. Any archive format and compression libarchive knows is
// accepted; an unreadable archive gives an empty list. Entries whose data
// is shorter than declared, or larger than kMaxPackageInfoBytes, are left out.
QList<QByteArray> readPackageInfoFiles(const QString &archivePath);

// One package a description names.
struct PackageInfoEntry
{
    QString identifier;
    QString version;
};
// Every "pkg-info" element of the descriptions, in document order. An XML
// error ends the walk of that description; entries found before it stay.
QList<PackageInfoEntry> readPackageInfoEntries(const QString &archivePath);
QList<PackageInfoEntry> parsePackageInfo(const QByteArray &description);

// The same, as the installer information list (unique_identifier and
// version of each entry).
gpb_installer::InstallerInfoList readInstallerInfo(const QString &archivePath);

// The catalog's questions about an installer to run; on Linux there is no
// installer information and no package ever counts as installed.
gpb_installer::InstallerInfoList installerPackageInfo(const gpb_installer::InstallerInfo &installer);
bool isInstallerPackageInstalled(const gpb_installer::InstallerInfo &package);

// MD5 of the file's contents as 32 lower-case hexadecimal digits; empty (and
// a Qt warning) when the file cannot be opened.
QString fileMd5Hex(const QString &path);

} // namespace VT
