#pragma once

#include "QtClient/FilesetContainer/FilesetContainer.h"
#include "QtClient/FilesetContainer/FilesetFileFetcher.h"
#include "QtClient/FilesetContainer/tests/ContainerTestSupport.h"
#include "testing/ContainerFixture.h"
#include "testing/SystemRootFolder.h"
#include "testing/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringEncoder>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace containertest {

// The server's copy of every file of a revision: a fetch stores the asked
// files' data forks in the data store, as the download does.
class StoreFetcher : public VT::FilesetFileFetcher
{
public:
    qint32 downloadSubsetofFilesetFiles(quint32, quint32, const QMap<quint32, VT::FilePtr> &files) override
    {
        // The call is noted before the result is looked at, so a fetch that is told to fail is
        // recorded too.
        m_calls.append(files.keys());
        if (m_result != 0)
            return m_result;
        // An ID without a stored fork yields an empty array and so an empty file, not an error.
        for (quint32 id : files.keys())
            EXPECT_TRUE(vttest::writeFile(VT::Paths::filesetFolder(id), m_forks.value(id)));
        return 0;
    }

    // Fork contents by file ID, filled by install().
    QMap<quint32, QByteArray> m_forks;
    // One entry for each fetch, holding the requested file IDs in ascending order.
    QList<QList<quint32>> m_calls;
    // Any value other than 0 makes each fetch fail with that value and leaves the store as it is.
    qint32 m_result = 0;
};

// The state of one path as found on disk. With nothing at the path, all fields keep these
// defaults.
struct Entry
{
    bool exists = false;
    bool isLink = false;
    bool isDirectory = false;
    QByteArray content;
    QString linkTarget;
    quint32 uid = 0;
    quint32 gid = 0;
    quint32 mode = 0;
    qint64 mtime = 0;
};

inline Entry entryAt(const QString &path)
{
    Entry entry;
    struct stat status = {};
    // lstat() reports a link itself and does not follow it, so a link to a file is not mistaken
    // for the file.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return entry;
    entry.exists = true;
    entry.isLink = S_ISLNK(status.st_mode);
    entry.isDirectory = S_ISDIR(status.st_mode);
    entry.uid = status.st_uid;
    entry.gid = status.st_gid;
    // The mask drops the file type but keeps the set-ID and sticky bits, so the value compares
    // directly with a record's mode.
    entry.mode = status.st_mode & 07777;
    entry.mtime = status.st_mtim.tv_sec;
    if (entry.isLink)
        entry.linkTarget = QString::fromStdString(std::filesystem::read_symlink(path.toStdString()).string());
    else if (!entry.isDirectory)
        entry.content = vttest::readFile(path);
    return entry;
}

// Every file and folder of the description is on disk below root as it
// describes (folderPaths: folder ID to its system path).
inline void expectTreeBelow(const QString &root, const QJsonObject &description,
                            const QMap<int, QString> &folderPaths);

// A temporary fileset root (as root) and data root, a recording catalog and a
// fetcher holding the server's copy of the files.
class ActivationWorld : public DataRootTest
{
protected:
    void SetUp() override
    {
        // The tree gives files and folders to users such as 1, 2 and 5, which takes root. The skip
        // leaves SetUp() at once and the test body does not run.
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to give files away";
        DataRootTest::SetUp();
        ASSERT_TRUE(m_root.isValid());
    }

public:
    // Folders /apps and /apps/conf; a script, a settings file, a link to the
    // script and an empty file.
    static QJsonObject tree(quint32 version = 3)
    {
        // Owner, group and mode differ from the values expectTreeBelow() assumes for a folder
        // without them, so a folder whose record was not applied is noticed.
        QJsonObject conf = folderRecord(201, QStringLiteral("conf"), 200);
        conf.insert(QStringLiteral("uid"), 1);
        conf.insert(QStringLiteral("gid"), 1);
        conf.insert(QStringLiteral("mode"), 0750);
        const QJsonArray folders{folderRecord(200, QStringLiteral("apps")), conf};
        const QJsonArray files{
            file(1, QStringLiteral("tool"), 200, "#!/bin/sh\necho tool\n", 2, 3, 0755, 1600000000),
            file(2, QStringLiteral("settings.ini"), 201, "a=1\n", 0, 0, 0640, 1600000100),
            link(3, QStringLiteral("latest"), 200, QStringLiteral("tool")),
            file(4, QStringLiteral("empty"), 200, "", 5, 5, 0600, 1600000200),
        };
        // Revision 77 and fileset 12 have to agree with the constants that install() passes to the
        // container.
        return QJsonObject{{QStringLiteral("revisionId"), 77}, {QStringLiteral("version"), int(version)},
                           {QStringLiteral("filesetId"), 12},  {QStringLiteral("folders"), folders},
                           {QStringLiteral("files"), files},   {QStringLiteral("properties"), QJsonObject{}}};
    }

    static QJsonObject file(int id, const QString &name, int folder, const QByteArray &data, int uid, int gid, int mode,
                            qint64 modified)
    {
        QJsonObject record = fileRecord(id, name, folder);
        // The content travels as a JSON string, so it has to be valid UTF-8 for forkOf() to get
        // the same bytes back.
        record.insert(QStringLiteral("data"), QString::fromUtf8(data));
        record.insert(QStringLiteral("uid"), uid);
        record.insert(QStringLiteral("gid"), gid);
        record.insert(QStringLiteral("mode"), mode);
        // Earlier than the modification times used in tree(). Verification does not compare dates
        // when a file was modified before it was created, so a later value here would switch that
        // check off.
        record.insert(QStringLiteral("created"), 1500000000);
        record.insert(QStringLiteral("modified"), modified);
        return record;
    }

    // Sets no owner, mode or dates of its own; expectTreeBelow() compares just the target of a
    // link.
    static QJsonObject link(int id, const QString &name, int folder, const QString &target)
    {
        QJsonObject record = fileRecord(id, name, folder);
        record.insert(QStringLiteral("symlink"), target);
        return record;
    }

protected:
    // Writes the container and the passive copies into the data root, keeps
    // the forks for the fetcher, and reads the container.
    // Without withStore only the container is written: the files of a new
    // version are not in the store before they are fetched.
    VT::FilesetContainerPtr install(const QJsonObject &description, bool withStore = true)
    {
        if (withStore)
            EXPECT_TRUE(vttest::writeFilesetStore(description, dataRoot()));
        else
            EXPECT_TRUE(vttest::writeFile(
                VT::Paths::filesetContainerFile(77, quint32(description.value(QStringLiteral("version")).toInt())),
                vttest::makeFilesetContainer(description)));
        // The forks are kept even when the store was written, so a test can delete a passive copy
        // later and have it fetched again.
        for (const QJsonValue &value : description.value(QStringLiteral("files")).toArray())
            m_fetcher.m_forks.insert(quint32(value[QStringLiteral("fileId")].toInt()), forkOf(value.toObject()));
        const VT::FilesetContainerPtr container = VT::FilesetContainerPtr::create(
            &m_catalog, 77, quint32(description.value(QStringLiteral("version")).toInt()), 12, QStringLiteral("Tools"),
            QStringLiteral("r1"), VT::kStatusIdle, 0);
        // The container works with pointers to members of the fixture, so it must not be used
        // after the fixture is gone.
        container->setFileFetcher(&m_fetcher);
        container->setStatusDisplay(&m_display);
        // EXPECT, because the ASSERT macros cannot be used in a function that returns a value. A
        // failed read is reported and the test goes on with the container.
        EXPECT_EQ(container->processFilesetContainer(), 0);
        return container;
    }

    static QByteArray forkOf(const QJsonObject &record)
    {
        if (record.contains(QStringLiteral("symlink"))) {
            // A link's fork is its target in big-endian UTF-16: "tool" becomes the 8 bytes 00 74
            // 00 6f 00 6f 00 6c.
            QStringEncoder encoder(QStringEncoder::Utf16BE);
            return encoder.encode(record.value(QStringLiteral("symlink")).toString());
        }
        return record.value(QStringLiteral("data")).toString().toUtf8();
    }

    // The path below the temporary root of a system path.
    QString onDisk(const QString &systemPath) const { return m_root.path() + systemPath; }
    // File 2 has its passive copy at VT2 directly in the data root.
    QString passive(quint32 fileId) const { return dataRoot() + QStringLiteral("/VT%1").arg(fileId); }

    // Every file and folder of the description is on disk as it describes.
    void expectTree(const QJsonObject &description, const QMap<int, QString> &folderPaths)
    {
        expectTreeBelow(m_root.path(), description, folderPaths);
    }

public:
    static QMap<int, QString> treeFolders()
    {
        // The root folder, 99, maps to an empty string because the slash before a file name is
        // added later; "/" here would double it.
        return {{99, QString()}, {200, QStringLiteral("/apps")}, {201, QStringLiteral("/apps/conf")}};
    }

protected:
    QList<FilesetStatusValue> sentStatuses() const
    {
        // Keeps the order of sending; the status is the first element of each recorded tuple.
        QList<FilesetStatusValue> statuses;
        for (const auto &sent : m_catalog.m_sent)
            statuses.append(std::get<0>(sent));
        return statuses;
    }

    vttest::SystemRootFolder m_root;
    RecordingCatalog m_catalog;
    RecordingDisplay m_display;
    StoreFetcher m_fetcher;
};

inline void expectTreeBelow(const QString &root, const QJsonObject &description, const QMap<int, QString> &folderPaths)
{
    for (const QJsonValue &value : description.value(QStringLiteral("folders")).toArray()) {
        const QJsonObject record = value.toObject();
        // An ID that folderPaths lacks gives an empty path, so the root itself would be checked.
        // Every folder of a description needs its entry in the map.
        const Entry folder = entryAt(root + folderPaths.value(record[QStringLiteral("folderId")].toInt()));
        EXPECT_TRUE(folder.isDirectory) << qPrintable(record[QStringLiteral("name")].toString());
        // A record without a mode is expected to give 0755, and one without owner or group gives 0
        // for them.
        EXPECT_EQ(folder.mode, quint32(record.value(QStringLiteral("mode")).toInt(0755)));
        EXPECT_EQ(folder.uid, quint32(record.value(QStringLiteral("uid")).toInt()));
        EXPECT_EQ(folder.gid, quint32(record.value(QStringLiteral("gid")).toInt()));
    }
    for (const QJsonValue &value : description.value(QStringLiteral("files")).toArray()) {
        const QJsonObject record = value.toObject();
        const QString name = record[QStringLiteral("name")].toString();
        const QString path =
            root + folderPaths.value(record.value(QStringLiteral("folderId")).toInt(99)) + QLatin1Char('/') + name;
        const Entry entry = entryAt(path);
        SCOPED_TRACE(path.toStdString());
        // A missing file ends this function at once, so the files after it are not checked, while
        // the calling test carries on.
        ASSERT_TRUE(entry.exists);
        if (record.contains(QStringLiteral("symlink"))) {
            EXPECT_TRUE(entry.isLink);
            EXPECT_EQ(entry.linkTarget, record[QStringLiteral("symlink")].toString());
            // The content, mode, owner and date checks below do not apply to links.
            continue;
        }
        EXPECT_EQ(entry.content, record[QStringLiteral("data")].toString().toUtf8());
        EXPECT_EQ(entry.mode, quint32(record[QStringLiteral("mode")].toInt()));
        EXPECT_EQ(entry.uid, quint32(record[QStringLiteral("uid")].toInt()));
        EXPECT_EQ(entry.gid, quint32(record[QStringLiteral("gid")].toInt()));
        // Read as a double because toInt() covers just the 32-bit range and would give 0 for a
        // larger time.
        EXPECT_EQ(entry.mtime, qint64(record[QStringLiteral("modified")].toDouble()));
    }
}

} // namespace containertest
