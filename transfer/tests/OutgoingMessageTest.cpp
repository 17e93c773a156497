#include "transfer/RequestCodes.h"
#include "transfer/ServerTls.h"
#include "transfer/SocketMan.h"
#include "transfer/SslErrorHandlers.h"
#include "transfer/SslSocket.h"
#include "transfer/TornelRequestOut.h"
#include "transfer/TornelWriterFromFile.h"
#include "transfer/tests/TransferTlsWorld.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// An outgoing request with a payload from memory and from a file stretch,
// sent over real TLS and read back by the stand-in's own decoder.
TEST(OutgoingMessage, HeaderAndPayloadWritersAreReadBackByThePeer)
{
    transfertest::TlsWorld world;
    ASSERT_TRUE(world.make());
    auto server = world.standin(QStringLiteral("server"));
    ASSERT_TRUE(server);
    VT::SslSocketPtr socket = SocketMan::getSocket(QStringLiteral("127.0.0.1"), server->port(),
                                                   VT::serverConnectionContext(world.baseContext()), 0, false);
    ASSERT_TRUE(socket);

    // Three blocks and a 123-byte tail make the file writer refill its block several times.
    QByteArray fileBytes(3 * VT::TornelWriterFromFile::kBlockSize + 123, '\0');
    for (qsizetype i = 0; i < fileBytes.size(); ++i)
        fileBytes[i] = char((i * 7) % 256);
    const QString path = world.dataRoot() + QStringLiteral("/fork");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(fileBytes);
    file.close();

    VT::TornelRequestOut message(socket->socketId());
    message.requestType = VT::BR_REQUEST_GET_FS_PROPERTIES_LIST;
    message.platform = 'L';
    message.addWriter(QByteArray("in memory;"));
    message.addWriter(std::make_unique<VT::TornelWriterFromFile>(path, 1000, 0));
    message.param1 = int(message.totalSize());

    ASSERT_EQ(socket->write(message), TornelRequest::kSize);
    // writeTo() returns false on the call that delivers a writer's last byte, so that last piece
    // is not flushed here and may still be queued when the loop ends; the wait below pushes it
    // out.
    for (const auto &writer : message.writers()) {
        qint64 written = 0;
        while (writer->writeTo(socket.get(), 20000, written))
            socket->flush();
    }
    while (socket->bytesToWrite() > 0)
        ASSERT_TRUE(socket->waitForBytesWritten(20000));

    ASSERT_TRUE(server->waitForEvents(QStringLiteral("request"), 1));
    const QList<vttest::BinaryRequestRecord> requests = server->requests();
    ASSERT_EQ(requests.size(), 1);
    const vttest::BinaryRequestRecord &seen = requests.first();
    EXPECT_EQ(seen.code, QStringLiteral("FSpt"));
    EXPECT_EQ(seen.fields.value(QStringLiteral("param1")).toInteger(), message.totalSize());
    EXPECT_EQ(seen.fields.value(QStringLiteral("platform")).toInt(), int('L'));
    EXPECT_TRUE(seen.complete);
    EXPECT_EQ(seen.payload, QByteArray("in memory;") + fileBytes.mid(1000));
}

} // namespace
