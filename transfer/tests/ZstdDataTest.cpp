// The zstd readers and the data file writer against the zstd command line:
// what `zstd` writes, the extractor reads, and what the writer writes,
// `zstd -d` reads.

#include "QtClient/FilesetContainer/FilesetStorePaths.h"
#include "testing/TestSupport.h"
#include "transfer/ZstdFileBufferProvider.h"
#include "transfer/ZstdFilesetCompressor.h"
#include "transfer/ZstdFilesetExtractor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

std::filesystem::path fsPath(const QString &path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// Half random, half repeated, so the frames are neither tiny nor incompressible.
QByteArray sampleBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = i % 512 < 256 ? char(random.generate()) : char(i % 7);
    return bytes;
}

class ZstdData : public ::testing::Test
{
protected:
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // `zstd` of the bytes, as the command writes it (one frame with its
    // content size unless asked otherwise).
    QByteArray zstdOf(const QByteArray &bytes, const QStringList &options = {})
    {
        return vttest::outputOrFail(QStringLiteral("zstd"), options + QStringList{QStringLiteral("-c")}, bytes);
    }

    QString write(const QString &name, const QByteArray &bytes)
    {
        EXPECT_TRUE(vttest::writeFile(path(name), bytes));
        return path(name);
    }

    // The error text of running f, empty when it succeeded.
    template<typename F>
    static std::string failureOf(F f)
    {
        try {
            f();
        } catch (const std::runtime_error &e) {
            return e.what();
        }
        return {};
    }

    QTemporaryDir m_dir;
};

TEST_F(ZstdData, AStreamThatEndsWithTheFileUnpacksWholeAndACutOneLeavesNoFile)
{
    // The second one ends exactly where a decoding buffer fills up, after
    // the decoder has taken all of its little input.
    const QByteArray originals[] = {sampleBytes(3 * 1024 * 1024 + 17, 1), QByteArray(4 * 1024 * 1024, 'a')};
    for (const QByteArray &original : originals) {
        const QString whole = write(QStringLiteral("whole.zst"), zstdOf(original));
        ZstdExtractor(fsPath(whole)).extract(fsPath(path(QStringLiteral("whole"))));
        EXPECT_EQ(vttest::readFile(path(QStringLiteral("whole"))), original) << original.size();
    }
    const QByteArray packed = zstdOf(originals[0]);

    const QString cut = write(QStringLiteral("cut.zst"), packed.chopped(1));
    EXPECT_EQ(failureOf([&] { ZstdExtractor(fsPath(cut)).extract(fsPath(path(QStringLiteral("cut")))); }),
              "Decompression of files broke.");
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("cut"))));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("cut.unpacking"))));
}

TEST_F(ZstdData, BrokenInputEndsWithItsErrorAndKeepsWhatWasThere)
{
    const QByteArray packed = zstdOf(sampleBytes(200000, 2));
    QByteArray corrupt = packed;
    for (qsizetype i = 40; i < 80; ++i)
        corrupt[i] = char(corrupt[i] ^ 0x5a);
    const QString corruptPath = write(QStringLiteral("corrupt.zst"), corrupt);
    const QString target = write(QStringLiteral("target"), "earlier content");

    const std::string error = failureOf([&] { ZstdExtractor(fsPath(corruptPath)).extract(fsPath(target)); });
    EXPECT_EQ(error.rfind("Error during decompression:", 0), 0u) << error;
    EXPECT_GT(error.size(), std::string("Error during decompression:").size());
    EXPECT_EQ(vttest::readFile(target), "earlier content");
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".unpacking")));

    const QString good = write(QStringLiteral("good.zst"), packed);
    EXPECT_EQ(
        failureOf([&] { ZstdExtractor(fsPath(good)).extract(fsPath(path(QStringLiteral("no/such/folder/out")))); }),
        "Unable to open output file");
}

// Unpacking stops at the size the data should have: a fork's recorded size,
// else the content size the frame declares.
TEST_F(ZstdData, AFrameThatExpandsBeyondItsExpectedSizeFails)
{
    const QByteArray original = sampleBytes(500000, 3);
    const QString undeclared =
        write(QStringLiteral("undeclared.zst"), zstdOf(original, {QStringLiteral("--no-content-size")}));
    const QString out = path(QStringLiteral("out"));
    const std::string error = failureOf([&] { ZstdExtractor(fsPath(undeclared)).extract(fsPath(out), 499999); });
    EXPECT_NE(error.find("expands beyond"), std::string::npos) << error;
    EXPECT_FALSE(QFileInfo::exists(out));
    ZstdExtractor(fsPath(undeclared)).extract(fsPath(out), 500000);
    EXPECT_EQ(vttest::readFile(out), original);

    // A frame header that declares less than the frame holds.
    // Both are single-segment frames with a 4-byte content size right after
    // the magic number and the descriptor.
    const QByteArray honest = zstdOf(original);
    const QByteArray small = zstdOf(sampleBytes(400000, 4));
    ASSERT_EQ(honest.left(5), small.left(5)) << "both headers should have the same layout";
    const QString lyingPath = write(QStringLiteral("lying.zst"), small.left(9) + honest.mid(9));
    EXPECT_FALSE(failureOf([&] { ZstdExtractor(fsPath(lyingPath)).extract(fsPath(out)); }).empty());
    EXPECT_EQ(vttest::readFile(out), original) << "the earlier file stays";
}

// A slice of a data file: entries (data, resource) of (A, A'), (none,
// none), (C, none).
TEST_F(ZstdData, ADataRangeWritesTheDataForksAndSkipsResourceForks)
{
    const QByteArray a = sampleBytes(100000, 5), aResource = sampleBytes(5000, 6), c = sampleBytes(70000, 7);
    const QByteArray fa = zstdOf(a), faR = zstdOf(aResource), fc = zstdOf(c);
    const QString data = write(QStringLiteral("data"), fa + faR + fc);

    gpb_https_filesets::DataIndexEntry entries;
    auto add = [&](quint64 id, qsizetype dataSize, qsizetype resourceSize) {
        auto *entry = entries.add_entries();
        entry->set_file_id(id);
        entry->set_compressed_data_size(quint64(dataSize));
        entry->set_compressed_resource_size(quint64(resourceSize));
    };
    add(1, fa.size(), faR.size());
    add(2, 0, 0);
    add(3, fc.size(), 0);
    QStringList asked;
    ZstdFilesetExtractor(fsPath(data), entries).extractFiles([&](const gpb_https_filesets::FileIndexEntry &entry) {
        asked << QString::number(entry.file_id());
        return fsPath(path(QStringLiteral("VT%1").arg(entry.file_id())));
    });
    EXPECT_EQ(asked, (QStringList{"1", "2", "3"}));
    EXPECT_EQ(vttest::readFile(path(QStringLiteral("VT1"))), a);
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("VT2"))));
    EXPECT_EQ(vttest::readFile(path(QStringLiteral("VT3"))), c);

    // A data size that stops inside the frame.
    entries.mutable_entries(2)->set_compressed_data_size(quint64(fc.size() - 10));
    QFile::remove(path(QStringLiteral("VT3")));
    const auto toStore = [&](const gpb_https_filesets::FileIndexEntry &entry) {
        return fsPath(path(QStringLiteral("VT%1").arg(entry.file_id())));
    };
    EXPECT_EQ(failureOf([&] { ZstdFilesetExtractor(fsPath(data), entries).extractFiles(toStore); }),
              "Decompression of files broke.");
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("VT3"))));
    EXPECT_EQ(vttest::readFile(path(QStringLiteral("VT1"))), a) << "earlier entries stay";
}

// What the writer makes is plain zstd: `zstd -d` of the data file is every
// fork one after the other, and the extractor gives each file back.
TEST_F(ZstdData, TheDataFileWriterMakesOneFramePerForkThatZstdReads)
{
    const QString store = path(QStringLiteral("store"));
    ASSERT_TRUE(QDir().mkpath(store));
    struct Fork
    {
        quint32 id;
        char fork;
        QByteArray bytes;
    };
    const QList<Fork> forks = {{12, 'D', sampleBytes(300000, 8)},
                               {12, 'R', sampleBytes(4000, 9)},
                               {340, 'D', QByteArray()},
                               {5678, 'D', sampleBytes(1, 10)}};
    QByteArray all;
    for (const Fork &fork : forks) {
        const QString forkPath = VT::filesetForkFilePath(qint32(fork.id), fork.fork, store);
        ASSERT_TRUE(vttest::writeFile(forkPath, fork.bytes)) << qPrintable(forkPath);
        all += fork.bytes;
    }
    const QString dataPath = path(QStringLiteral("data.zst"));
    const gpb_https_filesets::DataIndexEntry index = ZstdFilesetCompressor::compressFiles(
        std::make_unique<ZstdFileBufferProvider>(fsPath(dataPath)), {12, 340, 5678, 9}, 7, store);

    EXPECT_EQ(index.data_suffix(), 7u);
    ASSERT_EQ(index.entries_size(), 4);
    EXPECT_EQ(index.entries(1).compressed_data_size(), 0u);
    EXPECT_EQ(index.entries(3).compressed_data_size(), 0u);
    EXPECT_EQ(index.entries(3).compressed_resource_size(), 0u);
    quint64 sum = 0;
    for (const auto &entry : index.entries())
        sum += entry.compressed_data_size() + entry.compressed_resource_size();
    EXPECT_EQ(qint64(sum), QFileInfo(dataPath).size());

    EXPECT_EQ(vttest::outputOrFail(QStringLiteral("zstd"), {QStringLiteral("-dc"), dataPath}), all);
    ZstdFilesetExtractor(fsPath(dataPath), index).extractFiles([&](const gpb_https_filesets::FileIndexEntry &entry) {
        return fsPath(path(QStringLiteral("out%1").arg(entry.file_id())));
    });
    EXPECT_EQ(vttest::readFile(path(QStringLiteral("out12"))), forks[0].bytes);
    EXPECT_EQ(vttest::readFile(path(QStringLiteral("out5678"))), forks[3].bytes);
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("out340"))));
}

TEST_F(ZstdData, AWriteFailureOfTheDataFileIsThrownAndAProviderFinishesOnce)
{
    const QString input = write(QStringLiteral("input"), sampleBytes(2 * 1024 * 1024, 11));
    EXPECT_EQ(failureOf([&] {
                  ZstdFilesetCompressor::compressPaths(
                      std::make_unique<ZstdFileBufferProvider>(std::filesystem::path("/dev/full")),
                      {input.toStdString()}, {});
              }),
              "ZstdFileBufferProvider::releaseBuffer: Failed to write compressed data to file");

    ZstdFileBufferProvider provider(fsPath(path(QStringLiteral("out.zst"))));
    provider.finish();
    EXPECT_THROW(provider.finish(), std::logic_error);
}

} // namespace
