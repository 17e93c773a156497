/*
 * Runs the device-to-socket copy from an in-memory buffer into a sink that records the size and
 * bytes of each write. The tests compare the return code and the sequence of write sizes, for full
 * copies, sources that run dry and a sink that accepts too little.
 */
#include "core/DeviceToSocket.h"

#include <QBuffer>

#include <gtest/gtest.h>

namespace {

class RecordingSink : public VT::RawDataSink
{
public:
    qint64 writeRawData(const char *data, qint64 size) override
    {
        writes.append(size);
        received.append(data, size);
        // Reporting one byte less than offered imitates a socket that took only part of the data.
        return shortWrite ? size - 1 : size;
    }
    QList<qint64> writes;
    QByteArray received;
    bool shortWrite = false;
};

TEST(WriteDeviceToSocket, CopiesInSteps)
{
    // A count of 50 goes out as 24 + 24 + 2. With only 10 bytes available those 10 are still
    // written before the result becomes -1.
    const struct
    {
        int available;
        qint64 count;
        int result;
        QList<qint64> writes;
    } cases[] = {
        {50, 0, 0, {}},
        {50, 50, 0, {24, 24, 2}},
        {10, 50, -1, {10}},
        {0, 5, -1, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.count);
        QByteArray data(c.available, 'x');
        QBuffer source(&data);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        RecordingSink sink;
        EXPECT_EQ(VT::writeDeviceToSocket(sink, source, c.count), c.result);
        EXPECT_EQ(sink.writes, c.writes);
        if (c.count == 0) {
            EXPECT_EQ(source.pos(), 0);
        }
    }
}

TEST(WriteDeviceToSocket, ShortSocketWriteStops)
{
    QByteArray data(50, 'y');
    QBuffer source(&data);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    RecordingSink sink;
    sink.shortWrite = true;
    EXPECT_EQ(VT::writeDeviceToSocket(sink, source, 50), -2);
    EXPECT_EQ(sink.writes, QList<qint64>{24});
}

} // namespace
