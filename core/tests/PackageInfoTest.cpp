/*
 * Builds small tar archives with Python's tarfile and reads them back in three forms: raw XML,
 * parsed entries and a protobuf list. Writer and reader share no code, so a mistake in one cannot
 * hide in the other. Further tests give the readers truncated, oversized or missing archives and
 * broken XML, where the result is an empty list or the entries read so far. The last one compares
 * file digests with known values and catches the warning for a file that cannot be opened.
 */
#include "core/PackageInfo.h"
#include "testing/TestSupport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Runs a Python snippet with argv[1] = path.
bool python(const QString &script, const QString &path)
{
    // Only success is passed on; callers assert it, since a failed script would leave no usable
    // archive to read.
    return vttest::runPython(script, {path}).ok;
}

// The two elements sit at different depths and the second has no version, which covers nested
// elements and a missing attribute in one document.
const char kTwoPackages[] = "<installer-gui-script><pkg-info identifier=\"com.example.a\" version=\"1.2\"/>"
                            "<x><pkg-info identifier=\"com.example.b\"/></x></installer-gui-script>";

TEST(PackageInfo, ReadsOnlyPackageDescriptionsInArchiveOrder)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.tar.gz"));
    // The first entry is not named PackageInfo and must be skipped. The quotes are escaped for the
    // Python bytes literal, which turns them back, so the archive holds exactly the text of
    // kTwoPackages. Mode w:gz means the reader has to unpack gzip as well.
    ASSERT_TRUE(python(QStringLiteral("import tarfile, io, sys\n"
                                      "t = tarfile.open(sys.argv[1], 'w:gz')\n"
                                      "for name, data in [('Resources/en.lproj/x', b'nope'),\n"
                                      "                   ('base.pkg/PackageInfo', b'%1'),\n"
                                      "                   ('other.pkg/PackageInfo', b'<pkg-info identifier=\"c\" "
                                      "version=\"3\"/>')]:\n"
                                      "    i = tarfile.TarInfo(name); i.size = len(data)\n"
                                      "    t.addfile(i, io.BytesIO(data))\n"
                                      "t.close()\n")
                           .arg(QString::fromLatin1(kTwoPackages).replace(QLatin1String("\""), QLatin1String("\\\""))),
                       path));
    const QList<QByteArray> files = VT::readPackageInfoFiles(path);
    // An assertion rather than an expectation, because the indexing below would run past a shorter
    // list.
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[0], QByteArray(kTwoPackages));

    const QList<VT::PackageInfoEntry> entries = VT::readPackageInfoEntries(path);
    // Two files give three entries: a and b from the first, then c from the second, in archive
    // order.
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].identifier, QStringLiteral("com.example.a"));
    EXPECT_EQ(entries[0].version, QStringLiteral("1.2"));
    EXPECT_EQ(entries[1].identifier, QStringLiteral("com.example.b"));
    // An absent attribute gives an empty version; the entry itself is kept.
    EXPECT_TRUE(entries[1].version.isEmpty());
    EXPECT_EQ(entries[2].identifier, QStringLiteral("c"));

    const gpb_installer::InstallerInfoList list = VT::readInstallerInfo(path);
    ASSERT_EQ(list.installer_info_list_size(), 3);
    EXPECT_EQ(list.installer_info_list(0).unique_identifier(), "com.example.a");
    EXPECT_EQ(list.installer_info_list(0).version(), "1.2");
    EXPECT_TRUE(list.installer_info_list(1).version().empty());
    // The type is left unset rather than set to a default, a difference only the has_ accessor
    // shows.
    EXPECT_FALSE(list.installer_info_list(0).has_installer_type());
}

TEST(PackageInfo, LinuxHasNoInstallerPackages)
{
    gpb_installer::InstallerInfo info;
    info.set_unique_identifier("com.example.a");
    // Even with an identifier filled in, Linux answers with an empty list and "not installed".
    EXPECT_EQ(VT::installerPackageInfo(info).installer_info_list_size(), 0);
    EXPECT_FALSE(VT::isInstallerPackageInstalled(info));
}

TEST(PackageInfo, TruncatedEntriesAndBadArchivesGiveNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.tar"));
    // A tar whose only entry declares more bytes than the file holds.
    ASSERT_TRUE(python(QStringLiteral("import tarfile, io, sys\n"
                                      "t = tarfile.open(sys.argv[1], 'w')\n"
                                      "data = b'A' * 4000\n"
                                      "i = tarfile.TarInfo('x/PackageInfo'); i.size = len(data)\n"
                                      "t.addfile(i, io.BytesIO(data)); t.close()\n"
                                      "raw = open(sys.argv[1], 'rb').read()[:512 + 1000]\n"
                                      "open(sys.argv[1], 'wb').write(raw)\n"),
                       path));
    // The file is cut to the 512-byte header and 1000 of the 4000 declared bytes. The partial
    // content must not come back as a short file.
    EXPECT_TRUE(VT::readPackageInfoFiles(path).isEmpty());
    // A missing archive also gives an empty list, so the caller cannot tell it from one without
    // matching entries.
    EXPECT_TRUE(VT::readPackageInfoFiles(dir.filePath(QStringLiteral("missing"))).isEmpty());
}

TEST(PackageInfo, DeclaredSizesAboveTheCapAreNotAllocated)
{
    // The script writes the header block straight to the file, since addfile would raise an error
    // when the declared 1 << 30 bytes are not there to copy.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.tar"));
    // The header claims 1 GiB; the archive holds a few bytes.
    ASSERT_TRUE(python(QStringLiteral("import tarfile, io, sys\n"
                                      "t = tarfile.open(sys.argv[1], 'w')\n"
                                      "i = tarfile.TarInfo('x/PackageInfo'); i.size = 1 << 30\n"
                                      "t.addfile(i, io.BytesIO(b'')) if False else None\n"
                                      "t.fileobj.write(i.tobuf()); t.fileobj.write(b'<pkg-info/>'); t.close()\n"),
                       path));
    EXPECT_TRUE(VT::readPackageInfoFiles(path).isEmpty());
}

TEST(PackageInfo, XmlErrorsKeepTheEntriesBefore)
{
    // Both complete elements come before the unfinished tag and are kept; the error ends the parse
    // without discarding them.
    const auto entries =
        VT::parsePackageInfo("<r><pkg-info identifier=\"a\" version=\"1\"/><pkg-info identifier=\"b\"/><broken");
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[1].identifier, QStringLiteral("b"));
    // XML names are case-sensitive, so the upper-case element is not a match.
    EXPECT_TRUE(VT::parsePackageInfo("<r><PKG-INFO identifier=\"a\"/></r>").isEmpty());
}

TEST(PackageInfo, FileMd5)
{
    QTemporaryDir dir;
    const QString empty = dir.filePath(QStringLiteral("empty"));
    QFile f(empty);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // This is the MD5 of zero bytes. An empty file thus gives a digest, while an unreadable one
    // gives an empty string.
    EXPECT_EQ(VT::fileMd5Hex(empty), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));

    const QString big = dir.filePath(QStringLiteral("big"));
    QFile g(big);
    ASSERT_TRUE(g.open(QIODevice::WriteOnly));
    g.write(QByteArray(20000, 'a')); // spans several read blocks
    g.close();
    // The expected digest is computed over the whole content in one go, so a block lost or read
    // twice would show.
    EXPECT_EQ(VT::fileMd5Hex(big),
              QString::fromLatin1(QCryptographicHash::hash(QByteArray(20000, 'a'), QCryptographicHash::Md5).toHex()));

    // The message handler is a plain function pointer, so the lambda cannot capture and the list
    // has to be static. It is cleared because a static list would carry its entries into a
    // repeated run.
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
            if (type == QtWarningMsg)
                warnings.append(text);
        });
    const QString missing = dir.filePath(QStringLiteral("missing"));
    EXPECT_TRUE(VT::fileMd5Hex(missing).isEmpty());
    // The handler is process-wide and is put back right after the call, so that later messages are
    // not collected here.
    qInstallMessageHandler(previous);
    // Comparing whole lists also requires that there was exactly one warning.
    EXPECT_EQ(warnings, QStringList{QStringLiteral("Failed to open file: ") + missing});
}

} // namespace
