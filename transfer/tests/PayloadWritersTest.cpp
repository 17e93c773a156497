/*
 * Checks the writers that feed a message's payload to a device, and the containers that hold them.
 * A writer is called repeatedly with a step limit: it reports the bytes of that call through its
 * last argument and returns whether more remain. The file tests share a fixture that makes
 * patterned files, drains a writer into memory or collects its error text. Later tests cover how
 * containers move and swap writers, and how a request is built from a work item.
 */
#include "testing/LogCapture.h"
#include "transfer/RequestCodes.h"
#include "transfer/ServerWorkItem.h"
#include "transfer/TornelContentContainer.h"
#include "transfer/TornelRequestOut.h"
#include "transfer/TornelWriterFromByteArray.h"
#include "transfer/TornelWriterFromFile.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

// Byte i is i mod 251, so a misplaced stretch shows.
QByteArray pattern(qint64 size)
{
    QByteArray bytes(size, '\0');
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char(i % 251);
    return bytes;
}

class FileWriterTest : public ::testing::Test
{
protected:
    // The hook is shared by all writers, and a test may install a lambda that refers to its own
    // locals, so it is cleared before the next test can trigger it.
    void TearDown() override { VT::setTornelWriterFinishedHook({}); }

    // Gives a new name on each call (fork1, fork2, ...). The local QFile closes on return, so the
    // bytes have left its buffer before a writer opens the path.
    QString makeFile(qint64 size)
    {
        const QString path = m_dir.filePath(QStringLiteral("fork%1").arg(++m_count));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(pattern(size));
        return path;
    }

    // Everything the writer gives, in steps of at most `step` bytes.
    static QByteArray drain(VT::TornelWriter &writer, qint64 step)
    {
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        qint64 written = 0;
        // The call that returns false has already written its bytes, so they are in the result
        // although the loop body is skipped.
        while (writer.writeTo(&buffer, step, written))
            EXPECT_GT(written, 0);
        return out;
    }

    // Makes one call of at most 10 bytes and returns the text of the runtime_error it throws.
    // written starts at -1, so finding 0 proves that the writer reset it before failing.
    static QString errorOf(VT::TornelWriter &writer, QIODevice *device)
    {
        qint64 written = -1;
        try {
            writer.writeTo(device, 10, written);
        } catch (const std::runtime_error &error) {
            EXPECT_EQ(written, 0);
            return QString::fromUtf8(error.what());
        }
        return QStringLiteral("no error");
    }

    QTemporaryDir m_dir;
    int m_count = 0;
};

TEST_F(FileWriterTest, StretchesOfAFileAreWrittenWhole)
{
    const QString path = makeFile(1000);
    struct Row
    {
        qint64 start;
        qint64 end;
        qint64 length;
    };
    // An end of 0 means up to the end of the file: {100, 0} covers 900 bytes, and {1000, 0} starts
    // at the end and covers none. Otherwise the length is end minus start, as in 400 - 100 = 300.
    const Row rows[] = {{0, 0, 1000}, {100, 0, 900}, {100, 400, 300}, {1000, 0, 0}, {999, 1000, 1}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.start);
        SCOPED_TRACE(row.end);
        // Both constructors: from a path and from a device handed over.
        VT::TornelWriterFromFile byPath(path, row.start, row.end);
        VT::TornelWriterFromFile byDevice(std::make_unique<QFile>(path), row.start, row.end);
        EXPECT_EQ(byPath.length(), row.length);
        EXPECT_EQ(byDevice.length(), row.length);
        if (row.end != 0 && row.end != 1000)
            continue; // a stretch that ends early fails the size check (below)
        EXPECT_EQ(drain(byPath, 77), pattern(1000).mid(row.start));
        EXPECT_EQ(drain(byDevice, 1 << 20), pattern(1000).mid(row.start));
    }
}

TEST_F(FileWriterTest, OneBlockIsDrainedBeforeTheNextIsReadAndTheLastWriteFinishes)
{
    const qint64 size = 2 * VT::TornelWriterFromFile::kBlockSize + 500;
    const QString path = makeFile(size);
    QList<qint64> finished;
    VT::setTornelWriterFinishedHook([&finished](qint64 length) { finished.append(length); });

    VT::TornelWriterFromFile writer(path, 0, 0);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    // The step has to be smaller than a block, yet at least half of one, so that the second write
    // is cut short by the block's end and not by the limit.
    const qint64 step = 40000;
    qint64 written = 0;

    EXPECT_TRUE(writer.writeTo(&buffer, step, written));
    EXPECT_EQ(written, step);
    EXPECT_EQ(writer.bufferedForTest(), VT::TornelWriterFromFile::kBlockSize);
    // The rest of the first block, not a new read.
    EXPECT_TRUE(writer.writeTo(&buffer, step, written));
    EXPECT_EQ(written, VT::TornelWriterFromFile::kBlockSize - step);
    EXPECT_EQ(writer.consumedForTest(), writer.bufferedForTest());
    EXPECT_TRUE(writer.writeTo(&buffer, step, written));
    EXPECT_EQ(written, step);
    EXPECT_EQ(writer.consumedForTest(), step); // the second block was read
    EXPECT_TRUE(finished.isEmpty());

    int calls = 0;
    bool more = true;
    while (more) {
        more = writer.writeTo(&buffer, step, written);
        ++calls;
        EXPECT_GT(written, 0); // the call that writes the last byte says "no more"
    }
    EXPECT_EQ(out, pattern(size));
    EXPECT_EQ(writer.remaining(), 0);
    // The hook receives the length of the whole stretch, not of the last write.
    EXPECT_EQ(finished, QList<qint64>{size});
    EXPECT_FALSE(writer.writeTo(&buffer, step, written));
    EXPECT_EQ(written, 0);
    EXPECT_EQ(finished.size(), 2); // every call after the end reports it again
    EXPECT_GT(calls, 1);
}

TEST_F(FileWriterTest, IoFailuresNameTheirStepAndWriteNothing)
{
    const QString path = makeFile(1000);
    QByteArray out;
    QBuffer sink(&out);
    sink.open(QIODevice::WriteOnly);

    // Construction accepts all of these; the errors appear only at the first writeTo(). With 1000
    // bytes in the file, an end of 1200 or 400 fails the size check, and a missing path fails at
    // opening.
    VT::TornelWriterFromFile tooLong(path, 0, 1200);
    EXPECT_TRUE(errorOf(tooLong, &sink).startsWith(
        QStringLiteral("I/O error during file size consistency check step: reason=")));
    VT::TornelWriterFromFile endsEarly(path, 100, 400);
    EXPECT_TRUE(errorOf(endsEarly, &sink).startsWith(QStringLiteral("I/O error during file size consistency check")));
    VT::TornelWriterFromFile backwards(path, 600, 400);
    EXPECT_TRUE(errorOf(backwards, &sink).startsWith(QStringLiteral("I/O error during file size consistency check")));
    VT::TornelWriterFromFile missing(m_dir.filePath(QStringLiteral("absent")), 0, 10);
    EXPECT_TRUE(errorOf(missing, &sink).startsWith(QStringLiteral("I/O error during file open step: reason=")));
    EXPECT_TRUE(out.isEmpty());

    // A device that refuses the bytes: the writer keeps its counters.
    QBuffer closed;
    // The buffer was never opened, so its write fails. Afterwards the same writer still delivers
    // all 1000 bytes, which shows that a refused write can be repeated without loss.
    VT::TornelWriterFromFile writer(path, 0, 0);
    EXPECT_EQ(errorOf(writer, &closed).left(31), QStringLiteral("I/O error during write step: re"));
    EXPECT_EQ(writer.remaining(), 1000);
    EXPECT_EQ(writer.consumedForTest(), 0);
    EXPECT_EQ(drain(writer, 300), pattern(1000));
}

TEST_F(FileWriterTest, AFileThatShrinksAfterTheCheckFailsInsteadOfHanging)
{
    const qint64 block = VT::TornelWriterFromFile::kBlockSize;
    const QString path = makeFile(block + 10);
    VT::TornelWriterFromFile writer(path, 0, 0);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    qint64 written = 0;
    ASSERT_TRUE(writer.writeTo(&buffer, block, written)); // the first block, whole
    // The file is cut after its first block was delivered, so the next read meets the end of the
    // file while 10 bytes are still owed.
    ASSERT_TRUE(QFile::resize(path, block));
    EXPECT_THROW(writer.writeTo(&buffer, block, written), std::runtime_error);
    EXPECT_EQ(writer.remaining(), 10);
}

TEST_F(FileWriterTest, TheCompletionCallbackRunsOnDestructionAndItsExceptionIsLogged)
{
    const QString path = makeFile(10);
    vttest::LogCapture log;
    int calls = 0;
    {
        VT::TornelWriterFromFile writer(path, 0, 0);
        writer.setCompletionCallback([&calls] { ++calls; });
    }
    EXPECT_EQ(calls, 1);
    // Destructors are noexcept by default, so an exception that left this one would terminate the
    // program; the writer has to catch it and log it.
    EXPECT_NO_THROW({
        VT::TornelWriterFromFile writer(path, 0, 0);
        writer.setCompletionCallback([] { throw std::runtime_error("peer gone"); });
    });
    EXPECT_EQ(log.messages(QStringLiteral("WARN")), QStringList{QStringLiteral("Exception from completion callback: peer gone")});
    EXPECT_TRUE(log.contains(QStringLiteral("TornelWriterFromFile::prepareFile: path=%1 startOffset=0").arg(path)));
}

TEST(TornelWriterFromByteArray, AnEmptyArrayIsDoneAtOnce)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    // Braces are needed: with round brackets this line would declare a function.
    VT::TornelWriterFromByteArray writer{QByteArray()};
    qint64 written = -1;
    EXPECT_FALSE(writer.writeTo(&buffer, 100, written));
    EXPECT_EQ(written, 0);
    EXPECT_EQ(writer.length(), 0);
}

TEST(TornelContentContainer, SizesMovesAndSwapsKeepEveryWriterOnce)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(pattern(500));
    file.close();

    VT::TornelContentContainer first;
    first.addWriter(QByteArray("header"));
    first.addWriter(std::make_unique<VT::TornelWriterFromFile>(path, 20, 0));
    EXPECT_EQ(first.totalSize(), 6 + 480);

    VT::TornelContentContainer moved(std::move(first));
    EXPECT_EQ(first.totalSize(), 0);
    EXPECT_EQ(moved.writers().size(), 2u);

    VT::TornelContentContainer other;
    other.addWriter(QByteArray("x"));
    other.swap(moved);
    EXPECT_EQ(other.totalSize(), 486);
    EXPECT_EQ(moved.totalSize(), 1);
    // Move assignment drops the one-byte writer that the target held, so the total is 486 and not
    // 487, and the source ends up empty.
    moved = std::move(other);
    EXPECT_EQ(moved.totalSize(), 486);
    EXPECT_TRUE(other.writers().empty());
}

TEST(TornelRequestOut, MessagesAreNumberedAndCarryTheWorkItem)
{
    // The two messages must be built back to back, as another message made between them would take
    // the next number.
    VT::TornelRequestOut empty(99);
    VT::TornelRequestOut next(100);
    EXPECT_EQ(next.messageId(), empty.messageId() + 1);
    EXPECT_GT(empty.messageId(), 0);
    EXPECT_EQ(empty.socketId(), 99u);
    EXPECT_EQ(empty.magic, VT::kProtocolMagic);
    EXPECT_EQ(empty.requestType, 0);
    EXPECT_EQ(empty.totalSize(), 0);

    VT::ServerWorkItem item;
    item.requestId = 12;
    item.serviceId = 3;
    item.socketId = 77;
    item.request.requestType = VT::BR_REQUEST_GET_FS_PROPERTIES_LIST;
    item.request.param1 = 4;
    item.payload = QByteArray("abcd");
    VT::TornelRequestOut fromItem(item);
    EXPECT_EQ(fromItem.socketId(), 77u);
    EXPECT_EQ(fromItem.requestType, VT::BR_REQUEST_GET_FS_PROPERTIES_LIST);
    EXPECT_EQ(fromItem.param1, 4);
    ASSERT_EQ(fromItem.writers().size(), 1u);
    EXPECT_EQ(static_cast<const VT::TornelWriterFromByteArray &>(*fromItem.writers().front()).bytes(), item.payload);

    // With an empty payload no writer is made at all, rather than one of length zero.
    item.payload.clear();
    EXPECT_TRUE(VT::TornelRequestOut(item).writers().empty());
}

TEST(ServerWorkItem, DescribesItselfWithTheCodeAsNumberAndLetters)
{
    VT::ServerWorkItem item;
    item.requestId = 12;
    item.serviceId = -3;
    // The largest 64-bit value would show as -1 if it were printed signed; the service id does
    // keep its sign.
    item.socketId = 18446744073709551615ull;
    item.request.requestType = VT::BR_REQUEST_GET_FS_PROPERTIES_LIST;
    const quint32 code = quint32(VT::BR_REQUEST_GET_FS_PROPERTIES_LIST);
    EXPECT_EQ(item.describe(), "msgSvcId=-3 socketId=18446744073709551615 reqId=12 reqType=" + std::to_string(code)
                                   + "(FSpt)");
    // 0xF0000041 is 4026531905 unsigned, but -268435391 as a signed number. The letters are the
    // four raw bytes, two of them zero, which is why the expected string is given its length.
    item.request.requestType = qint32(0xF0000041u); // high bit set: still unsigned
    EXPECT_EQ(item.describe().substr(item.describe().find("reqType=")),
              std::string("reqType=4026531905(") + std::string("\xF0\x00\x00\x41", 4) + ")");
}

} // namespace
