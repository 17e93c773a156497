/*
 * Runs VT::extractZipArchive on archives built on the spot by a Python script, since the cases
 * need entry names and symbolic links that ordinary packing tools avoid. Each test writes an
 * archive into its own temporary folder, extracts it to a destination that does not exist yet, and
 * then inspects the disk as well as the result and the error text. A sibling folder named outside
 * serves as the place that hostile entries try to reach and where nothing may turn up.
 */
#include "core/UpgradeControl.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Writes a ZIP file with Python's zipfile module. Each entry is
// (name, data, kind) where kind is "file" or "symlink" (data = link target).
bool makeZip(const QString &path, const QList<QStringList> &entries)
{
    // System 3 marks the entry as made on Unix, so the upper 16 bits of external_attr are read as
    // a Unix mode: 0o120777 is a symbolic link, 0o100644 a regular file. Names are stored as
    // given, with ".." or a leading slash intact.
    QString script = QStringLiteral("import sys, zipfile\n"
                                    "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
                                    "args = sys.argv[2:]\n"
                                    "for i in range(0, len(args), 3):\n"
                                    "    name, data, kind = args[i], args[i+1], args[i+2]\n"
                                    "    info = zipfile.ZipInfo(name)\n"
                                    "    info.create_system = 3\n"
                                    "    info.external_attr = ((0o120777 if kind == 'symlink' else 0o100644) << 16)\n"
                                    "    z.writestr(info, data)\n"
                                    "z.close()\n");
    QStringList args{path};
    // The script reads its arguments in threes, so an entry with more or fewer than three strings
    // would shift all that follow.
    for (const QStringList &e : entries)
        args << e;
    return vttest::runPython(script, args).ok;
}

// Lists folders as well as files, relative to root and sorted, because QDirIterator promises no
// order. A missing root gives an empty list.
QStringList filesBelow(const QString &root)
{
    QStringList found;
    // Hidden is needed to see names such as .DS_Store. Links are listed but not followed, as
    // FollowSymlinks is not set.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(root).relativeFilePath(it.next());
    found.sort();
    return found;
}

class ZipExtraction : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        // Only outside is created. dest is left missing, so the tests can tell whether extraction
        // made it and whether a failure removed it again.
        QDir(tmp.path()).mkpath(QStringLiteral("outside"));
        zip = tmp.filePath(QStringLiteral("in.zip"));
        dest = tmp.filePath(QStringLiteral("dest"));
        outside = tmp.filePath(QStringLiteral("outside"));
    }
    QTemporaryDir tmp;
    QString zip, dest, outside;
};

TEST_F(ZipExtraction, ExtractsFilesAndNormalisesInnerDots)
{
    // "a/../c.txt" climbs only within the destination and ends up as "c.txt", so it is accepted.
    ASSERT_TRUE(makeZip(zip, {{"a/b.txt", "hello", "file"}, {"a/../c.txt", "see", "file"}}));
    QString error;
    ASSERT_TRUE(VT::extractZipArchive(zip, dest, false, &error)) << error.toStdString();
    EXPECT_EQ(filesBelow(dest), (QStringList{"a", "a/b.txt", "c.txt"}));
    QFile f(dest + QStringLiteral("/a/b.txt"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("hello"));
}

TEST_F(ZipExtraction, DestinationMayLieBehindTheCallersOwnLink)
{
    // Links already on the caller's path are followed; the ban on links concerns those that come
    // out of the archive.
    ASSERT_TRUE(QFile::link(outside, tmp.filePath(QStringLiteral("via"))));
    ASSERT_TRUE(makeZip(zip, {{"d/f.txt", "x", "file"}}));
    QString error;
    ASSERT_TRUE(VT::extractZipArchive(zip, tmp.filePath(QStringLiteral("via/dest")), false, &error))
        << error.toStdString();
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/dest/d/f.txt")));
}

TEST_F(ZipExtraction, RefusesNamesOutsideTheDestinationAndTakesBackWhatItWrote)
{
    const struct
    {
        const char *name;
    } cases[] = {{"../evil"}, {"x/../../evil"}, {"/abs/evil"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(zip);
        // The harmless entry comes first, so something has been written by the time the bad name
        // is met and there is something to take back.
        ASSERT_TRUE(makeZip(zip, {{"first/ok.txt", "ok", "file"}, {c.name, "bad", "file"}}));
        QString error;
        EXPECT_FALSE(VT::extractZipArchive(zip, dest, false, &error));
        // The message quotes the name as stored in the archive, not the resolved path.
        EXPECT_EQ(error, QStringLiteral("Refusing to extract %1 outside of %2").arg(QLatin1String(c.name), dest));
        EXPECT_TRUE(filesBelow(tmp.path() + QStringLiteral("/outside")).isEmpty());
        EXPECT_FALSE(QFileInfo::exists(tmp.filePath(QStringLiteral("evil"))));
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/abs/evil")));
        EXPECT_FALSE(QFileInfo::exists(dest)) << "partial extraction left behind";
    }
}

TEST_F(ZipExtraction, NeverWritesThroughALinkItMade)
{
    // By its text, "link/child" lies inside the destination, so the name check lets it pass. The
    // attempt has to fail on writing, hence a different message from the one for refused names.
    ASSERT_TRUE(makeZip(zip, {{"link", outside, "symlink"}, {"link/child", "bad", "file"}}));
    QString error;
    EXPECT_FALSE(VT::extractZipArchive(zip, dest, false, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Failed to extract file %1: ").arg(dest + "/link/child")))
        << error.toStdString();
    EXPECT_TRUE(filesBelow(outside).isEmpty());
    // exists() follows links, and the folder behind this one is still there, so false means that
    // the link itself is gone.
    EXPECT_FALSE(QFileInfo::exists(dest + QStringLiteral("/link")));

    // Nor through a link to a file, replacing the link's target.
    QFile target(outside + QStringLiteral("/target.txt"));
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write("keep");
    target.close();
    QFile::remove(zip);
    ASSERT_TRUE(makeZip(zip, {{"f", outside + "/target.txt", "symlink"}, {"f", "overwrite", "file"}}));
    // The result is ignored on purpose: replacing the link and failing are both acceptable, as
    // long as the target keeps its content.
    VT::extractZipArchive(zip, dest, false, &error);
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_EQ(target.readAll(), QByteArray("keep"));
}

TEST_F(ZipExtraction, SkipsFinderMetadataOnlyWhenAsked)
{
    ASSERT_TRUE(makeZip(
        zip, {{"__MACOSX/x", "meta", "file"}, {"dir/.DS_Store", "meta", "file"}, {"dir/real.txt", "data", "file"}}));
    QString error;
    ASSERT_TRUE(VT::extractZipArchive(zip, dest, true, &error)) << error.toStdString();
    // No empty __MACOSX folder is left, and .DS_Store is dropped inside subfolders too.
    EXPECT_EQ(filesBelow(dest), (QStringList{"dir", "dir/real.txt"}));

    // Start from nothing again, so that the second listing shows what this extraction alone
    // produced.
    QDir(dest).removeRecursively();
    ASSERT_TRUE(VT::extractZipArchive(zip, dest, false, &error)) << error.toStdString();
    EXPECT_EQ(filesBelow(dest), (QStringList{"__MACOSX", "__MACOSX/x", "dir", "dir/.DS_Store", "dir/real.txt"}));
}

TEST_F(ZipExtraction, OtherFormatsAndMissingArchivesFail)
{
    const QString tarPath = tmp.filePath(QStringLiteral("in.tar"));
    // A valid tar file, so the failure is due to the format and not to damaged data.
    ASSERT_TRUE(vttest::runPython(QStringLiteral("import tarfile, io, sys\n"
                                                 "t = tarfile.open(sys.argv[1], 'w')\n"
                                                 "d = b'x'\n"
                                                 "i = tarfile.TarInfo('a.txt'); i.size = 1\n"
                                                 "t.addfile(i, io.BytesIO(d)); t.close()\n"),
                                  {tarPath})
                    .ok);
    QString error;
    EXPECT_FALSE(VT::extractZipArchive(tarPath, dest, false, &error));
    // libarchive may recognise the wrong format while opening or at the first header.
    EXPECT_TRUE(error.startsWith(QStringLiteral("Failed to read %1: ").arg(tarPath))
                || error.contains(QStringLiteral("Unrecognized archive format")))
        << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dest));

    // Cleared so that the check below proves the second call set a message of its own.
    error.clear();
    EXPECT_FALSE(VT::extractZipArchive(tmp.filePath(QStringLiteral("missing.zip")), dest, false, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dest));
}

} // namespace
