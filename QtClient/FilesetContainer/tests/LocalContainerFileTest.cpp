/*
 * Checks the functions that read container files and forks from a local store and decide whether
 * something is present, damaged or has to be fetched. A test builds container bytes from JSON,
 * writes them and the forks below a temporary root, and calls a reader or lookup. Lookups get a
 * FakeEngine, which supplies the store root and plays the upstream server. Results are compared as
 * return codes, output lists, exception texts, log lines and files left on disk. The fork cache is
 * shared by the whole process, so the fixture clears it before and after each test.
 */
#include "QtClient/FilesetContainer/FilesetContainer.h"
#include "QtClient/FilesetContainer/FilesetStorePaths.h"
#include "QtClient/FilesetContainer/LocalContainerFile.h"
#include "QtClient/FilesetContainer/tests/ContainerTestSupport.h"
#include "testing/ContainerFixture.h"
#include "testing/LogCapture.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>
#include <zlib.h>

namespace {

using containertest::fileRecord;

// The file-serving engine as these checks see it, with an optional upstream
// that records what it is asked.
class FakeEngine : public VT::LocalStoreEngine
{
public:
    // Without the second argument the engine has no upstream, and a fork that is not in the store
    // is simply not there.
    explicit FakeEngine(QString root, bool upstream = false)
        : m_root(std::move(root))
        , m_upstream(upstream)
    { }
    QString storeRoot() const override { return m_root; }
    bool hasUpstream() const override { return m_upstream; }
    // The fork letter is ignored: an ID in m_served counts as served for both forks.
    bool isServedByUpstream(quint32 fileId, char) const override { return m_served.contains(fileId); }
    // Only notes the request. Nothing is fetched, so the fork is still absent at the next lookup.
    void queueForkFetch(quint32 fileId, char fork) override { m_queued.append({fileId, fork}); }
    bool forwardPropertiesRequest(quint32 revisionId, quint32) override
    {
        // Noted before the answer is given, so a refused request shows up in the list as well.
        m_forwarded.append(revisionId);
        return m_takesRequests;
    }
    bool forwardForkRequest(const VT::ForkRequestItem &item) override
    {
        // Goes into the same list as the properties requests, which store revision IDs there. A
        // test has to know which kind it caused.
        m_forwarded.append(item.fileId);
        return m_takesRequests;
    }

    QString m_root;
    bool m_upstream;
    // The answer to both forward calls. Setting it to false plays an upstream that cannot take the
    // request at the moment.
    bool m_takesRequests = true;
    QList<quint32> m_served;
    QList<QPair<quint32, char>> m_queued;
    QList<quint32> m_forwarded;
};

// Continues from a start value of 0, zlib's initial value, over the whole array. It gives the
// checksum a record must carry for its fork to be accepted.
quint32 crcOf(const QByteArray &data)
{
    return quint32(crc32(0, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
}

class LocalContainers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The scan reads this folder and the tests write container files into it.
        ASSERT_TRUE(QDir().mkpath(filesetsFolder(root())));
        // Tests reuse file IDs, for example 300, so a size or pending mark left by an earlier test
        // could answer a lookup in this one.
        VT::clearForkCacheForTest();
    }
    void TearDown() override { VT::clearForkCacheForTest(); }
    QString root() const { return m_dir.path(); }
    // The folder of the fork's path is created first. A failed ASSERT leaves this helper but not
    // the test that called it.
    void writeFork(quint32 fileId, char fork, const QByteArray &data)
    {
        const QString path = storeForkPath(fileId, fork, root());
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        ASSERT_TRUE(vttest::writeFile(path, data));
    }

    QTemporaryDir m_dir;
};

// Returns the exception's text so that whole messages can be compared. An exception that is not a
// std::runtime_error passes through and fails the test in gtest.
QString thrown(const std::function<void()> &call)
{
    try {
        call();
    } catch (const std::runtime_error &e) {
        return QString::fromUtf8(e.what());
    }
    // A marker instead of an empty string, so a failed comparison says that the call went through.
    return QStringLiteral("(nothing thrown)");
}

// The same path is rewritten with one container after another while the LocalContainerFile object
// stays, so each read must open the file anew and replace the header it holds.
TEST_F(LocalContainers, HeadersAndPropertiesAreReadOrRefusedWithTheirTexts)
{
    const QString path = storeContainerPath(20, root());
    // In order: a good container, one without properties, one whose header promises 1000 bytes of
    // properties but holds two, and one that belongs to revision 21. The hex text 3c3e is "<>".
    const QList<QByteArray> files = vttest::makeFilesetContainers({
        {{QStringLiteral("revisionId"), 20}, {QStringLiteral("propertiesHex"), QStringLiteral("3c3e")}},
        {{QStringLiteral("revisionId"), 20}},
        {{QStringLiteral("revisionId"), 20},
         {QStringLiteral("propertiesHex"), QStringLiteral("3c3e")},
         {QStringLiteral("propertiesLength"), 1000}},
        {{QStringLiteral("revisionId"), 21}, {QStringLiteral("propertiesHex"), QStringLiteral("3c3e")}},
    });
    ASSERT_EQ(files.size(), 4);

    ASSERT_TRUE(vttest::writeFile(path, files[0]));
    VT::LocalContainerFile container(20, path);
    EXPECT_EQ(VT::readLocalContainerProperties(container), QByteArray("<>"));
    EXPECT_EQ(container.header.revisionId(), 20u);
    // The header check type has its own reader, which must give the same bytes from the same file.
    VT::FilesetContainerHeaderCheck check(20, path);
    EXPECT_EQ(VT::readContainerProperties(check), QByteArray("<>"));

    ASSERT_TRUE(vttest::writeFile(path, files[1]));
    // A container without properties is valid: the result is empty and nothing is thrown.
    EXPECT_TRUE(VT::readLocalContainerProperties(container).isEmpty());
    ASSERT_TRUE(vttest::writeFile(path, files[2]));
    EXPECT_EQ(VT::readLocalContainerProperties(container), QByteArray("<>")); // the file ends early

    ASSERT_TRUE(vttest::writeFile(path, files[3]));
    EXPECT_EQ(thrown([&] { VT::readLocalContainerProperties(container); }),
              QStringLiteral("Wrong Fileset Container RevisionID downloaded!\nexpected: 20 downloaded: 21"));
    // Half of the 60-byte header, so the read comes up short and the message names both sizes.
    ASSERT_TRUE(vttest::writeFile(path, files[0].left(30)));
    EXPECT_EQ(thrown([&] { VT::openLocalContainer(container); }),
              QStringLiteral("Wrong Fileset Container, 60, header size read!\nexpected: 60 read: 30"));
    VT::LocalContainerFile missing(20, path + QStringLiteral("x"));
    // Start and end of the message are compared separately, because the system's own error text
    // stands between them.
    EXPECT_TRUE(thrown([&] {
                    VT::openLocalContainer(missing);
                }).startsWith(QStringLiteral("Cannot open fileset container for reading: ")));
    EXPECT_TRUE(thrown([&] { VT::openLocalContainer(missing); }).endsWith(QStringLiteral("  (%1)").arg(path + "x")));

    QFile whole(path);
    ASSERT_TRUE(vttest::writeFile(path, files[0]));
    // The description names no version, and the file answers to version 1. The QFile is passed
    // unopened, and a new one is used for each question.
    EXPECT_TRUE(VT::FilesetContainer::readContainerHeaderIsVersion(whole, 1));
    QFile other(path);
    EXPECT_FALSE(VT::FilesetContainer::readContainerHeaderIsVersion(other, 2));
    // One byte less than a header. This function answers false where openLocalContainer throws.
    ASSERT_TRUE(vttest::writeFile(path, files[0].left(59)));
    QFile shortFile(path);
    EXPECT_FALSE(VT::FilesetContainer::readContainerHeaderIsVersion(shortFile, 1));
}

TEST_F(LocalContainers, TheFileListLeavesOutPlaceholdersAndRefusesDamage)
{
    QJsonObject a = fileRecord(300, QStringLiteral("a"));
    a.insert(QStringLiteral("dataSize"), 5);
    a.insert(QStringLiteral("resourceSize"), 2);
    // The second container announces two files but holds one record, which makes it damaged.
    const QList<QByteArray> files = vttest::makeFilesetContainers({
        {{QStringLiteral("revisionId"), 20},
         {QStringLiteral("version"), 2},
         {QStringLiteral("files"), QJsonArray{a, fileRecord(301, QStringLiteral(".vtplaceholder"))}}},
        {{QStringLiteral("revisionId"), 20},
         {QStringLiteral("files"), QJsonArray{a}},
         {QStringLiteral("fileCount"), 2}},
    });
    const QString path = storeContainerPath(20, root());
    ASSERT_TRUE(vttest::writeFile(path, files[0]));
    VT::LocalContainerFile container(20, path);
    const VT::ContainerFileList list = VT::readLocalContainerFileList(container);
    EXPECT_EQ(list.revisionId, 20u);
    EXPECT_EQ(list.version, 2u);
    EXPECT_EQ(list.path, path);
    // Two records were written. The placeholder is left out of the list, and sizes 5 and 2 arrive
    // in the data and resource fields of the other.
    ASSERT_EQ(list.entries.size(), 1);
    EXPECT_EQ(list.entries[0].fileId, 300u);
    EXPECT_EQ(list.entries[0].dataForkSize, 5);
    EXPECT_EQ(list.entries[0].resourceForkSize, 2);

    ASSERT_TRUE(vttest::writeFile(path, files[1]));
    EXPECT_EQ(thrown([&] { VT::readLocalContainerFileList(container); }),
              QStringLiteral("(Step 1) Damaged Fileset Container! The container will be deleted. (Fileset ID: 20, "
                             "path: %1)")
                  .arg(path));
    EXPECT_TRUE(QFileInfo::exists(path)); // these readers never delete
}

// A name counts when it is VT, a 32-bit number and F, with nothing before or after. 4294967296 is
// one more than a quint32 can hold, so that name is passed over rather than wrapped round to 0.
TEST_F(LocalContainers, TheScanFindsUnversionedContainerFilesOnly)
{
    const QString folder = filesetsFolder(root());
    for (const char *name : {"VT12F", "VT13F.tmp", "VT14", "VT4294967296F", "XVT17F"})
        ASSERT_TRUE(vttest::writeFile(folder + QLatin1Char('/') + QLatin1String(name), "x"));
    // A directory is passed over even though its name fits, while a link to a container file is
    // listed under its own number.
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/VT15F")));
    ASSERT_TRUE(QFile::link(folder + QStringLiteral("/VT12F"), folder + QStringLiteral("/VT16F")));
    EXPECT_EQ(VT::scanLocalContainers(root()), (QMap<quint32, QString>{{12, folder + QStringLiteral("/VT12F")},
                                                                       {16, folder + QStringLiteral("/VT16F")}}));
    vttest::LogCapture log;
    // There is no filesets folder below this root. The result is an empty map and a log line, not
    // an exception.
    EXPECT_TRUE(VT::scanLocalContainers(root() + QStringLiteral("/none")).isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("Error during the read of Data Folder/FILESETS: ")));
}

// Runs the check once for forks to fetch and once for the full list, then goes through its error
// codes.
TEST_F(LocalContainers, ForkChecksFindMissingAndCorruptForks)
{
    const QByteArray good("hello");
    const QByteArray corrupt("abc");
    auto withData = [](int id, const QByteArray &data, quint32 crc) {
        QJsonObject record = fileRecord(id, QStringLiteral("f%1").arg(id));
        record.insert(QStringLiteral("dataSize"), data.size());
        // The checksum goes through qint64, since int would turn values from 2147483648 up
        // negative.
        record.insert(QStringLiteral("dataCrc"), qint64(crc));
        return record;
    };
    // The recorded checksum is 0, which is not that of "hello", yet the data fork is accepted
    // below: a 0 is not held against the data. The resource fork of 4 bytes is never written.
    QJsonObject both = withData(302, good, 0);
    both.insert(QStringLiteral("resourceSize"), 4);
    const QList<QByteArray> files = vttest::makeFilesetContainers({
        {{QStringLiteral("revisionId"), 20},
         {QStringLiteral("version"), 2},
         {QStringLiteral("files"), QJsonArray{withData(300, good, crcOf(good)), withData(301, corrupt, 1), both,
                                              fileRecord(303, QStringLiteral("empty"))}}},
        {{QStringLiteral("revisionId"), 20},
         {QStringLiteral("version"), 2},
         {QStringLiteral("magicEnd"), QStringLiteral("VTxx")}},
        {{QStringLiteral("revisionId"), 20},
         {QStringLiteral("version"), 2},
         {QStringLiteral("files"), QJsonArray{withData(304, good, 0)}},
         {QStringLiteral("appendHex"), QString()}},
    });
    const QString path = storeContainerPath(20, root());
    ASSERT_TRUE(vttest::writeFile(path, files[0]));
    writeFork(300, 'D', good);
    // The record for 301 says checksum 1, which "abc" does not have.
    writeFork(301, 'D', corrupt);
    writeFork(302, 'D', good);
    // The side file belongs to the corrupt fork and has to disappear together with it.
    ASSERT_TRUE(vttest::writeFile(crcSideFilePath(301, 'D', root()), "crc!"));
    FakeEngine engine(root());

    QList<VT::ForkCheckEntry> entries;
    vttest::LogCapture log;
    // With true, only records that lack a fork are listed: 301, whose corrupt data fork is deleted
    // during the check and then counts as missing, and 302 for its resource fork. 300 is complete
    // and 303 has no forks.
    EXPECT_EQ(VT::checkLocalContainerForks(20, 2, entries, true, engine), 0);
    ASSERT_EQ(entries.size(), 2);
    EXPECT_TRUE(entries[0].missingData);
    EXPECT_FALSE(entries[0].missingResource);
    EXPECT_FALSE(entries[1].missingData);
    EXPECT_TRUE(entries[1].missingResource);
    EXPECT_EQ(entries[0].fixedRecord.size(), 116);
    EXPECT_TRUE(log.contains(QStringLiteral("deleted data fork fileID: 301 because of invalid crc")));
    EXPECT_FALSE(QFileInfo::exists(storeForkPath(301, 'D', root())));
    EXPECT_FALSE(QFileInfo::exists(crcSideFilePath(301, 'D', root())));

    // The list is cleared so that the count is that of this call. With false, all four records
    // come back, complete or not.
    entries.clear();
    EXPECT_EQ(VT::checkLocalContainerForks(20, 2, entries, false, engine), 0);
    EXPECT_EQ(entries.size(), 4); // the record without forks needs nothing and is listed

    entries.clear();
    // -3 is a container of another version, -1 no container file, and -2 a file stored under 21
    // whose header says 20.
    EXPECT_EQ(VT::checkLocalContainerForks(20, 3, entries, false, engine), -3);
    EXPECT_EQ(VT::checkLocalContainerForks(21, 2, entries, false, engine), -1);
    ASSERT_TRUE(vttest::writeFile(storeContainerPath(21, root()), files[0]));
    EXPECT_EQ(VT::checkLocalContainerForks(21, 2, entries, false, engine), -2);
    ASSERT_TRUE(vttest::writeFile(path, files[1]));
    // The mark at the end of this container is altered, which is reported apart from a failed
    // read.
    EXPECT_EQ(VT::checkLocalContainerForks(20, 2, entries, false, engine), -4);
    // 100 bytes reach past the 60-byte header, but the 40 left cannot hold a 116-byte record, so
    // the read fails with -5.
    ASSERT_TRUE(vttest::writeFile(path, files[2].left(100)));
    EXPECT_EQ(VT::checkLocalContainerForks(20, 2, entries, false, engine), -5);
    EXPECT_TRUE(log.contains(QStringLiteral("error reading from local Fileset Container %1").arg(path)));
    // None of the failed calls since the last clear has added an entry.
    EXPECT_TRUE(entries.isEmpty());
}

TEST_F(LocalContainers, ForksTooBigForTheDiskAreRefused)
{
    QJsonObject huge = fileRecord(300, QStringLiteral("huge"));
    // The shift is done in 64 bits, as 1 << 60 does not fit an int. 2^60 bytes are 2^50 =
    // 1125899906842624 kb, the figure in the log line.
    huge.insert(QStringLiteral("dataSize"), qint64(1) << 60);
    const QString path = storeContainerPath(20, root());
    ASSERT_TRUE(vttest::writeFile(path, vttest::makeFilesetContainer({{QStringLiteral("revisionId"), 20},
                                                                      {QStringLiteral("version"), 2},
                                                                      {QStringLiteral("files"), QJsonArray{huge}}})));
    FakeEngine engine(root());
    QList<VT::ForkCheckEntry> entries;
    vttest::LogCapture log;
    EXPECT_EQ(VT::checkLocalContainerForks(20, 2, entries, true, engine), -5);
    // The text is compared up to the free space, which differs from machine to machine.
    EXPECT_TRUE(log.contains(QStringLiteral("aborting download of fileset container 20, version 2 because its too "
                                            "big (space required = 1125899906842624 kb, space left = ")));
}

// Two engines share one root and one cache and differ in having an upstream. -1 means not
// available, while -5 means that a fetch was queued.
TEST_F(LocalContainers, LookupsUseTheCacheAndAskTheUpstreamForWhatIsMissing)
{
    writeFork(250, 'D', "12345");
    FakeEngine plain(root());
    quint64 size = 0;
    EXPECT_EQ(VT::findLocalFilesetData(250, 1, 'D', size, true, plain), 0);
    EXPECT_EQ(size, 5u);
    quint64 cached = 0;
    // The lookup has stored the size it found, so the next one for this fork can be answered
    // without the disk.
    EXPECT_TRUE(VT::cachedForkSize(250, 'D', cached));
    EXPECT_EQ(cached, 5u);
    EXPECT_EQ(VT::findLocalFilesetData(251, 1, 'D', size, true, plain), -1);
    // X is not a fork letter and gives the same result as an absent fork.
    EXPECT_EQ(VT::findLocalFilesetData(250, 1, 'X', size, true, plain), -1);

    FakeEngine caching(root(), true);
    EXPECT_EQ(VT::findLocalFilesetData(250, 1, 'D', size, true, caching), 0); // from the cache
    EXPECT_EQ(VT::findLocalFilesetData(260, 1, 'R', size, true, caching), -5);
    EXPECT_EQ(caching.m_queued, (QList<QPair<quint32, char>>{{260, 'R'}}));
    // A fork that is marked pending is not queued a second time.
    VT::setForkPending(261, 'D', true);
    EXPECT_TRUE(VT::isForkPending(261, 'D'));
    EXPECT_EQ(VT::findLocalFilesetData(261, 1, 'D', size, true, caching), -1);
    // The upstream already serves this one, so the answer is -1 and again nothing is queued.
    caching.m_served = {262};
    EXPECT_EQ(VT::findLocalFilesetData(262, 1, 'D', size, true, caching), -1);
    writeFork(150, 'D', "abc"); // below 200: never fetched, looked up in the store
    EXPECT_EQ(VT::findLocalFilesetData(150, 1, 'D', size, true, caching), 0);
    // Still just 260: neither the pending fork, the served one nor the one below 200 has added a
    // request.
    EXPECT_EQ(caching.m_queued.size(), 1);

    // A container of the version: the unversioned file without an upstream,
    // the versioned one with it.
    const QByteArray container =
        vttest::makeFilesetContainer({{QStringLiteral("revisionId"), 20},
                                      {QStringLiteral("version"), 2},
                                      {QStringLiteral("propertiesHex"), QStringLiteral("3c3e")}});
    ASSERT_TRUE(vttest::writeFile(storeContainerPath(20, root()), container));
    EXPECT_EQ(VT::findLocalFilesetData(20, 2, 'F', size, false, plain), 0);
    EXPECT_EQ(size, quint64(container.size()));
    // The file name carries no version, so the version in the header decides: the store has 2 and
    // 3 was asked for.
    EXPECT_EQ(VT::findLocalFilesetData(20, 3, 'F', size, false, plain), -1);
    // With an upstream the unversioned file is not accepted, even though its header has the right
    // version.
    EXPECT_EQ(VT::findLocalFilesetData(20, 2, 'F', size, false, caching), -1);
    ASSERT_TRUE(vttest::writeFile(versionedStoreContainerPath(20, 2, root()), container));
    EXPECT_EQ(VT::findLocalFilesetData(20, 2, 'F', size, false, caching), 0);

    gpb_server::FilesetPropertiesList answer;
    // The answer holds one entry per request in the order asked, found or not.
    const QByteArray plainAnswer = VT::answerFilesetPropertiesRequest({{20, 2}, {30, 1}}, plain);
    ASSERT_TRUE(answer.ParseFromArray(plainAnswer.constData(), int(plainAnswer.size())));
    ASSERT_EQ(answer.fs_property_size(), 2);
    EXPECT_TRUE(answer.fs_property(0).found());
    EXPECT_EQ(answer.fs_property(0).plist_data(), "<>");
    EXPECT_FALSE(answer.fs_property(1).found());
    // Without an upstream nothing can arrive later, so the client is not told to ask again.
    EXPECT_FALSE(answer.fs_property(1).askagainlater());

    caching.m_takesRequests = false;
    const QByteArray cachingAnswer = VT::answerFilesetPropertiesRequest({{30, 1}}, caching);
    // ParseFromArray clears the message first, so the entries of the earlier answer do not remain.
    ASSERT_TRUE(answer.ParseFromArray(cachingAnswer.constData(), int(cachingAnswer.size())));
    EXPECT_TRUE(answer.fs_property(0).askagainlater());
    // The upstream was asked although it refused; the refusal is what leads to askagainlater
    // above.
    EXPECT_EQ(caching.m_forwarded, QList<quint32>{30});
}

// With true as second argument the check goes through the whole list and collects what fails; with
// false it reports the first failing item through first.
TEST_F(LocalContainers, RequestedForksAreCheckedBySize)
{
    writeFork(120, 'D', "12345");
    FakeEngine plain(root());
    QList<QPair<quint32, char>> missing;
    VT::ForkRequestItem first;
    const VT::ForkRequestItem present{120, 1, 'D', 5};
    // The store has 5 bytes for this fork, so a request for 6 must fail although the file exists.
    const VT::ForkRequestItem wrongSize{120, 1, 'D', 6};
    const VT::ForkRequestItem absent{121, 1, 'R', 3};
    // A fork of size 0 needs no file: nothing is stored for 122 and the request still passes.
    const VT::ForkRequestItem nothing{122, 1, 'D', 0};

    EXPECT_EQ(VT::checkRequestedForks({present, nothing}, false, missing, first, plain), 0);
    EXPECT_EQ(VT::checkRequestedForks({present, wrongSize, absent}, true, missing, first, plain), -1);
    EXPECT_EQ(missing, (QList<QPair<quint32, char>>{{120, 'D'}, {121, 'R'}}));

    missing.clear();
    vttest::LogCapture log;
    EXPECT_EQ(VT::checkRequestedForks({absent, present}, false, missing, first, plain), -1);
    EXPECT_EQ(first.fileId, 121u);
    EXPECT_TRUE(log.contains(QStringLiteral("File VT121R not found on disk, fileset could be damaged")));
    // A wrong size gives the same code as an absent file; the log text tells the two apart.
    EXPECT_EQ(VT::checkRequestedForks({wrongSize}, false, missing, first, plain), -1);
    EXPECT_TRUE(log.contains(QStringLiteral("File VT120D incorrect size on disk, fileset could be damaged")));

    FakeEngine caching(root(), true);
    caching.m_takesRequests = false;
    // -5 when the upstream does not take the request, -1 when it does and the fork is on its way.
    EXPECT_EQ(VT::checkRequestedForks({wrongSize}, true, missing, first, caching), -5);
    caching.m_takesRequests = true;
    EXPECT_EQ(VT::checkRequestedForks({wrongSize}, true, missing, first, caching), -1);
    // The list was cleared four calls ago and holds this single entry, so the calls made with
    // false did not add 121 R.
    EXPECT_EQ(missing, (QList<QPair<quint32, char>>{{120, 'D'}}));
}

} // namespace
