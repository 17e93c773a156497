/*
 * Checks the framing of protobuf messages over buffers, files and loopback sockets: a 4-byte
 * big-endian length, then a binary or JSON payload. Small helpers build frames by hand, so most
 * reader tests do not depend on the writers. Reads end in one of three results that the tests keep
 * apart: a whole frame was parsed, the frame is not all there yet, or it was refused. Much of the
 * checking is about what is left in the device afterwards, since that decides whether the next
 * read starts at a prefix. Socket tests mostly write from a second thread, and semaphores fix the
 * order where it matters.
 */
#include "core/ProtobufFraming.h"
#include "core/VTSocketInputStream.h"
#include "core/tests/CodecTestSupport.h"
#include "testing/LogCapture.h"

#include "codec_test.pb.h"
#include "vantrell/vt_gpb/KioskProtocol.pb.h"

#include <google/protobuf/struct.pb.h>
#include <google/protobuf/timestamp.pb.h>

#include <QBuffer>
#include <QDataStream>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QSemaphore>
#include <QThread>
#include <QtEndian>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>

namespace {

constexpr int kWaitMs = 30000; // generous: only a failure waits this long
// The largest quint32, so no length can exceed the caller's limit. The reader's own hard cap still
// applies, as LengthLimits shows.
constexpr quint32 kNoLimit = 0xFFFFFFFFu;

// Writes the length most significant byte first on every platform: 1001 becomes 00 00 03 E9.
QByteArray prefix(quint32 n)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(n, bytes.data());
    return bytes;
}

// The length counts the payload only, not the four prefix bytes, so a 12-byte payload gives a
// 16-byte frame.
QByteArray frame(const QByteArray &payload)
{
    return prefix(quint32(payload.size())) + payload;
}

// Encoded size matters to many tests: data costs a tag byte, a length varint and its bytes, and a
// serial below 128 costs two bytes. So blobOf(8, 3) takes 1 + 1 + 8 + 2 = 12 bytes, and
// blobOf(995, 1) takes 1 + 2 + 995 + 2 = 1000.
vt_codec_test::Blob blobOf(int size, quint32 serial)
{
    vt_codec_test::Blob blob;
    QByteArray data(size, Qt::Uninitialized);
    // The pattern starts 7, 38, 69 and repeats only after 256 bytes, because 31 is odd. Bytes that
    // are lost, doubled or swapped between chunks therefore show up in a comparison, unless the
    // shift is a multiple of 256.
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 31 + 7) & 0xff);
    blob.set_data(data.toStdString());
    blob.set_serial(serial);
    return blob;
}

// A buffer holding the given bytes, open for reading.
struct ReadBuffer
{
    explicit ReadBuffer(const QByteArray &bytes)
        : data(bytes)
        , buffer(&data)
    {
        buffer.open(QIODevice::ReadOnly);
    }
    // The QBuffer keeps a pointer to this array, so data must be declared before buffer: it is
    // then built first and destroyed last.
    QByteArray data;
    QBuffer buffer;
};

// A connected pair of loopback sockets: `server` lives on this thread; the
// peer writes from a thread of its own so that the reader may block.
class LoopbackPair
{
public:
    LoopbackPair()
    {
        EXPECT_TRUE(m_listener.listen(QHostAddress::LocalHost, 0));
        // A functor invoked on m_peer runs in the thread that m_peer belongs to. Without this move
        // the writer would run inside start and block the accepting side.
        m_peer.moveToThread(&m_peerThread);
    }
    // The thread has to end before the members go, since destroying a running QThread is fatal.
    // Joining here also means that whatever a writer captured by reference stays valid if it was
    // declared before the pair.
    ~LoopbackPair()
    {
        finish();
        delete server;
    }

    // Waits until the writer has returned.
    void finish()
    {
        // quit only ends the event loop, so a writer that is already running returns first and
        // wait blocks until then. Calling this again is harmless, which lets a test join early and
        // the destructor join once more.
        m_peerThread.quit();
        m_peerThread.wait();
    }

    // Runs writer on the peer thread with a socket connected to the
    // listener, and accepts the connection here.
    void start(std::function<void(QTcpSocket &)> writer)
    {
        const quint16 port = m_listener.serverPort();
        m_peerThread.start();
        // This queues the functor and returns at once. The socket is created inside it because a
        // QTcpSocket must be used in the thread it belongs to.
        QMetaObject::invokeMethod(&m_peer, [this, port, writer] {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            if (socket.waitForConnected(kWaitMs))
                writer(socket);
            // Disconnecting still sends pending bytes, and the wait below gives them time to leave
            // before the socket is destroyed. It is skipped if the socket is already unconnected,
            // where waitForDisconnected is not allowed.
            socket.disconnectFromHost();
            if (socket.state() != QAbstractSocket::UnconnectedState)
                socket.waitForDisconnected(kWaitMs);
        });
        EXPECT_TRUE(m_listener.waitForNewConnection(kWaitMs));
        server = m_listener.nextPendingConnection();
        ASSERT_NE(server, nullptr);
        // nextPendingConnection returns a child of the listener. Clearing the parent leaves the
        // destructor as the one owner.
        server->setParent(nullptr);
    }

    // Null until start has accepted the connection. Used on the test's thread only, and deleted by
    // the destructor.
    QTcpSocket *server = nullptr;

private:
    QTcpServer m_listener;
    QThread m_peerThread;
    QObject m_peer;
};

// Writes bytes in pieces, each one sent before the next (pauses let them
// arrive apart; the results never depend on it).
void trickle(QTcpSocket &socket, const QByteArray &bytes, const QList<int> &pieces)
{
    // Pieces past the end are harmless: mid then returns fewer bytes or none, and offset may
    // exceed the size. If the pieces add up to less than the whole, the rest goes out in one
    // write, so an empty list sends everything at once.
    int offset = 0;
    for (int piece : pieces) {
        socket.write(bytes.mid(offset, piece));
        socket.waitForBytesWritten(kWaitMs);
        offset += piece;
        QThread::msleep(5);
    }
    if (offset < bytes.size()) {
        socket.write(bytes.mid(offset));
        socket.waitForBytesWritten(kWaitMs);
    }
}

// An incomplete frame stays in the device, prefix included, so that the caller can simply try
// again once more bytes have come.
TEST(FrameReader, IncompleteFramesConsumeNothing)
{
    vt_codec_test::Blob blob;
    {
        ReadBuffer in(QByteArray("\x00\x00\x00", 3));
        EXPECT_EQ(VT::readLengthPrefixedMessage(&in.buffer, blob, false, 0, kNoLimit), VT::FrameIncomplete);
        EXPECT_EQ(in.buffer.bytesAvailable(), 3);
    }
    {
        // Ten bytes are announced and nine are there, so all 4 + 9 = 13 must remain. Waiting is
        // asked for here, but with 0 ms and a buffer that gets no new data.
        ReadBuffer in(prefix(10) + QByteArray(9, 'x'));
        EXPECT_EQ(VT::readLengthPrefixedJsonMessage(&in.buffer, blob, true, 0, kNoLimit), VT::FrameIncomplete);
        EXPECT_EQ(in.buffer.bytesAvailable(), 13);
    }
}

// A zero length is a whole frame holding an empty message. Reading it must wipe the old serial and
// data, not leave them as they were. For a type with required fields the same frame is refused,
// yet its prefix is consumed.
TEST(FrameReader, EmptyFrameClearsTheMessage)
{
    vt_codec_test::Blob blob = blobOf(3, 9);
    ReadBuffer in(prefix(0) + prefix(0));
    EXPECT_EQ(VT::readLengthPrefixedMessage(&in.buffer, blob, false, 0, kNoLimit), VT::FrameRead);
    EXPECT_FALSE(blob.has_serial());
    EXPECT_FALSE(blob.has_data());
    vt_codec_test::WithRequired required;
    EXPECT_EQ(VT::readLengthPrefixedMessage(&in.buffer, required, false, 0, kNoLimit), VT::FrameRejected);
    EXPECT_EQ(in.buffer.bytesAvailable(), 0);
}

TEST(FrameReader, LengthLimits)
{
    vt_codec_test::Blob blob;
    {
        ReadBuffer in(prefix(1001) + QByteArray(1001, '\0'));
        EXPECT_EQ(VT::readLengthPrefixedMessage(&in.buffer, blob, false, 0, 1000), VT::FrameRejected);
        // A frame over the limit is refused without taking its prefix, so each further call gives
        // the same answer. A payload that does not parse is skipped instead, so the caller cannot
        // treat the two kinds of refusal alike when it wants to go on reading.
        EXPECT_EQ(in.buffer.peek(4), prefix(1001));
        EXPECT_EQ(VT::readLengthPrefixedMessage(&in.buffer, blob, false, 0, 1000), VT::FrameRejected);
    }
    {
        const QByteArray payload = VT::serializeMessage(blobOf(995, 1));
        // The limit is inclusive: exactly 1000 bytes pass where 1001 did not.
        ASSERT_EQ(payload.size(), 1000);
        ReadBuffer in(frame(payload));
        EXPECT_EQ(VT::readLengthPrefixedMessage(&in.buffer, blob, false, 0, 1000), VT::FrameRead);
        EXPECT_EQ(blob.serial(), 1u);
    }
    // Whatever the caller allows, lengths beyond the hard cap are refused
    // before anything is buffered for them.
    for (quint32 n : {VT::kMaxFramePayloadBytes + 1, 0x7FFFFFFCu, 0xFFFFFFFFu}) {
        quint32 length = 0;
        ReadBuffer in(prefix(n) + "abc");
        EXPECT_EQ(VT::waitForLengthPrefixedMessage(&in.buffer, false, 0, &length, kNoLimit), VT::FrameRejected);
        // The announced length is handed back even on refusal, and the 4 + 3 bytes stay where they
        // were.
        EXPECT_EQ(length, n);
        EXPECT_EQ(in.buffer.bytesAvailable(), 7);
    }
}

// A read must stop exactly at the end of its frame, here after 13 of 27 bytes, or the next prefix
// would be read from the wrong place. An exhausted device counts as incomplete, not as an error.
TEST(FrameReader, FramesFollowEachOther)
{
    const QByteArray bytes = frame(VT::serializeMessage(blobOf(5, 1))) + frame(VT::serializeMessage(blobOf(6, 2)));
    ReadBuffer in(bytes);
    vt_codec_test::Blob blob;
    EXPECT_EQ(VT::readLengthPrefixedMessage(&in.buffer, blob, false, 0, kNoLimit), VT::FrameRead);
    EXPECT_EQ(blob.serial(), 1u);
    EXPECT_EQ(VT::readLengthPrefixedMessage(&in.buffer, blob, false, 0, kNoLimit), VT::FrameRead);
    EXPECT_EQ(blob.serial(), 2u);
    EXPECT_EQ(blob.data().size(), 6u);
    EXPECT_EQ(VT::readLengthPrefixedMessage(&in.buffer, blob, false, 0, kNoLimit), VT::FrameIncomplete);
}

// A frame whose payload fails to parse is still taken whole, including the part the parser never
// reached. Only then does the good frame behind it line up, which the second read in the loop
// proves.
TEST(FrameReader, BadPayloadIsRejectedAndSkipped)
{
    const QByteArray good = frame(VT::serializeMessage(blobOf(4, 7)));
    const QByteArray bigValid = VT::serializeMessage(blobOf(700 * 1024, 3));
    // Fails at its first byte, with most of it not yet pulled from the device.
    const QByteArray bigBroken = QByteArray("\x07", 1) + QByteArray(700 * 1024, 'x');
    // The garbage is a varint that never ends. 0A 05 announces five data bytes but two follow; its
    // literal is split because "\x05ab" would be read as one hex escape. 16 means field 2 with
    // wire type 6, which does not exist. The cut large payload loses the 2-byte serial and 8 data
    // bytes, so its data runs short only at the very end.
    const struct
    {
        const char *name;
        QByteArray payload;
    } cases[] = {
        {"garbage", QByteArray("\xff\xff\xff\xff\xff", 5)},
        {"field cut short", QByteArray("\x0a\x05"
                                       "ab",
                                       4)},
        {"invalid wire type", QByteArray("\x16\x01", 2)},
        {"large payload cut short", bigValid.left(bigValid.size() - 10)},
        {"large broken payload", bigBroken},
    };
    for (const auto &c : cases) {
        ReadBuffer in(frame(c.payload) + good);
        vt_codec_test::Blob blob;
        EXPECT_EQ(VT::readLengthPrefixedMessage(&in.buffer, blob, false, 0, kNoLimit), VT::FrameRejected) << c.name;
        EXPECT_EQ(VT::readLengthPrefixedMessage(&in.buffer, blob, false, 0, kNoLimit), VT::FrameRead) << c.name;
        EXPECT_EQ(blob.serial(), 7u) << c.name;
    }
}

TEST(FrameReader, ProtocEncodedPayloads)
{
    // The octal escapes in name are the UTF-8 bytes C3 A9, and ubig is above the signed 64-bit
    // maximum, so it would come out wrong through a signed type.
    const QByteArray encoded = codectest::protocEncode(
        "vt_codec_test.Sample",
        "count: -5 flags: 7 big: -9000000000 ubig: 18000000000000000000 ratio: 0.5 weight: 2 enabled: true "
        "color: BLUE name: \"caf\\303\\251\" blob: \"\\001\\002\" ids: [1, 2, 3] tags: \"a\" delta: -3 stamp: 42 "
        "child { name: \"kid\" }");
    ASSERT_FALSE(encoded.isEmpty());
    ReadBuffer in(frame(encoded));
    vt_codec_test::Sample sample;
    ASSERT_EQ(VT::readLengthPrefixedMessage(&in.buffer, sample, true, kWaitMs, kNoLimit), VT::FrameRead);
    EXPECT_EQ(sample.count(), -5);
    EXPECT_EQ(sample.ubig(), 18000000000000000000ULL);
    EXPECT_EQ(sample.color(), vt_codec_test::Sample::BLUE);
    EXPECT_EQ(sample.name(), "caf\xc3\xa9");
    EXPECT_EQ(sample.ids_size(), 3);
    EXPECT_EQ(sample.child().name(), "kid");
    // Serializing again must give the same bytes, which checks the fields without an expectation
    // of their own above.
    EXPECT_EQ(VT::serializeMessage(sample), encoded);

    const QByteArray required = codectest::protocEncode("vt_codec_test.WithRequired", "id: 3 name: \"n\"");
    vt_codec_test::WithRequired message;
    EXPECT_TRUE(VT::parseMessageFromByteArray(message, required));
    // Two bytes cannot hold name, which needs at least a tag, a length and its one character, so
    // the required fields are not all there.
    EXPECT_FALSE(VT::parseMessageFromByteArray(message, required.left(2)));
}

TEST(FrameWriter, FixedBytes)
{
    QByteArray out;
    QBuffer buffer(&out);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    vt_codec_test::Blob blob;
    blob.set_serial(5);
    EXPECT_TRUE(VT::writeDelimitedMessageNoWait(blob, &buffer));
    // Length 2, then tag 10 for field 2 as a varint, then the value 5.
    EXPECT_EQ(out, QByteArray("\x00\x00\x00\x02\x10\x05", 6));
    vt_codec_test::Blob empty;
    EXPECT_TRUE(VT::writeDelimitedMessageAndWait(empty, &buffer, 0, false)); // bytesToWrite is 0: no wait
    // An empty message still sends its prefix, four zero bytes, which the reader takes as a
    // complete frame.
    EXPECT_EQ(out.mid(6), QByteArray(4, '\0'));
    blob.set_data("ab");
    EXPECT_TRUE(VT::writeJsonMessageNoWait(blob, &buffer));
    // JSON uses the same prefix, here 26, and compact text without spaces. Bytes fields are base64
    // in protobuf JSON, so "ab" becomes YWI=.
    EXPECT_EQ(out.mid(10), frame("{\"data\":\"YWI=\",\"serial\":5}"));
}

// Writers report failure by returning false. A closed or null device and a message without its
// required fields are refused quietly; only a write that the device itself turns down is logged,
// and the last argument can silence that too.
TEST(FrameWriter, RefusalsAndLogLines)
{
    vttest::LogCapture log;
    vt_codec_test::Blob blob;
    blob.set_serial(1);
    QBuffer closed;
    EXPECT_FALSE(VT::writeDelimitedMessageNoWait(blob, &closed));
    EXPECT_FALSE(VT::writeJsonMessageNoWait(blob, &closed));
    EXPECT_FALSE(VT::writeByteArrayImpl("x", nullptr, 0, false, false));

    QByteArray out;
    QBuffer buffer(&out);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    vt_codec_test::WithRequired missing;
    missing.set_id(1);
    EXPECT_FALSE(VT::writeDelimitedMessageNoWait(missing, &buffer));
    // The check for required fields comes before any output, so not even a prefix is left in the
    // stream.
    EXPECT_TRUE(out.isEmpty());
    EXPECT_TRUE(log.lines().isEmpty());

    QByteArray source = "abc";
    QBuffer readOnly(&source);
    ASSERT_TRUE(readOnly.open(QIODevice::ReadOnly));
    EXPECT_FALSE(VT::writeDelimitedMessage(blob, &readOnly, 0, false, true));
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_FALSE(VT::writeDelimitedMessage(blob, &readOnly, 0, false, false));
    // The 2 is the size of the payload without its prefix, and -1 is what QIODevice::write returns
    // on a device not open for writing.
    EXPECT_EQ(log.messages("FATAL"), QStringList{"[writeByteArrayImpl] Bytes written: -1 / 2"});
}

TEST(FrameReader, JsonFrames)
{
    vt_codec_test::Blob blob;
    {
        ReadBuffer in(frame("{\"serial\": 9, \"unknownMember\": {\"x\": 1}, \"data\": \"YWI=\"}"));
        EXPECT_EQ(VT::readLengthPrefixedJsonMessage(&in.buffer, blob, false, 0, kNoLimit), VT::FrameRead);
        EXPECT_EQ(blob.serial(), 9u);
        EXPECT_EQ(blob.data(), "ab");
    }
    // The bad texts are a cut object, an array where an object is needed, a word for a number, and
    // bytes that are not UTF-8. Each is refused but skipped, as with binary payloads, so the frame
    // behind it is read.
    for (const QByteArray &bad : {QByteArray("{\"serial\": "), QByteArray("[1,2]"), QByteArray("{\"serial\": \"x\"}"),
                                  QByteArray("\xff\xfe")}) {
        ReadBuffer in(frame(bad) + frame("{\"serial\": 4}"));
        EXPECT_EQ(VT::readLengthPrefixedJsonMessage(&in.buffer, blob, false, 0, kNoLimit), VT::FrameRejected)
            << bad.constData();
        EXPECT_EQ(VT::readLengthPrefixedJsonMessage(&in.buffer, blob, false, 0, kNoLimit), VT::FrameRead);
        EXPECT_EQ(blob.serial(), 4u);
    }
    // Well-known types round-trip through the JSON frame.
    google::protobuf::Struct value;
    (*value.mutable_fields())["name"].set_string_value("x\"y");
    (*value.mutable_fields())["n"].set_number_value(1.5);
    QByteArray out;
    QBuffer buffer(&out);
    ASSERT_TRUE(buffer.open(QIODevice::ReadWrite));
    ASSERT_TRUE(VT::writeJsonMessageNoWait(value, &buffer));
    // Reading and writing share one position in a QBuffer, so without the seek the read would
    // start after the frame just written.
    buffer.seek(0);
    google::protobuf::Struct back;
    EXPECT_EQ(VT::readLengthPrefixedJsonMessage(&buffer, back, false, 0, kNoLimit), VT::FrameRead);
    EXPECT_EQ(back.fields().at("name").string_value(), "x\"y");
    EXPECT_EQ(back.fields().at("n").number_value(), 1.5);
}

// The first message is larger than the stream's buffer and has to be parsed from several chunks.
// The second has a payload of exactly one buffer: 1 tag byte, 3 length bytes, kBufferBytes - 6 of
// data and 2 for the serial.
TEST(FrameSocket, TrickledFramesAcrossTheBufferBoundary)
{
    const vt_codec_test::Blob big = blobOf(VT::VTSocketInputStream::kBufferBytes + 70000, 11);
    const vt_codec_test::Blob exact = blobOf(VT::VTSocketInputStream::kBufferBytes - 6, 12);
    const QByteArray bigFrame = frame(VT::serializeMessage(big));
    const QByteArray exactFrame = frame(VT::serializeMessage(exact));
    ASSERT_EQ(exactFrame.size(), VT::VTSocketInputStream::kBufferBytes + 4);
    LoopbackPair pair;
    pair.start([&](QTcpSocket &socket) {
        // Pieces of 1, 2 and 1 bytes split the prefix itself, and the next one brings just three
        // bytes of payload.
        trickle(socket, bigFrame, {1, 2, 1, 3, 65536, 300000, 100000});
        trickle(socket, exactFrame, {4, 262144, 262144});
    });
    vt_codec_test::Blob blob;
    ASSERT_EQ(VT::readLengthPrefixedMessage(pair.server, blob, true, kWaitMs, VT::kServerResponseMaxFrameBytes),
              VT::FrameRead);
    EXPECT_EQ(blob.serial(), 11u);
    EXPECT_EQ(blob.data(), big.data());
    ASSERT_EQ(VT::readLengthPrefixedMessage(pair.server, blob, true, kWaitMs, VT::kServerResponseMaxFrameBytes),
              VT::FrameRead);
    EXPECT_EQ(blob.serial(), 12u);
    EXPECT_EQ(blob.data(), exact.data());
}

// Without waiting, the reader must judge by what has already arrived and ignore the time-out it is
// given. The semaphore holds back the last of 16 bytes until the incomplete result has been
// checked.
TEST(FrameSocket, WithoutWaitOnlyBufferedBytesCount)
{
    QByteArray payload = VT::serializeMessage(blobOf(8, 3));
    ASSERT_EQ(payload.size(), 12);
    const QByteArray bytes = frame(payload);
    QSemaphore lastByte;
    LoopbackPair pair;
    pair.start([&](QTcpSocket &socket) {
        socket.write(bytes.left(bytes.size() - 1));
        socket.waitForBytesWritten(kWaitMs);
        lastByte.acquire();
        socket.write(bytes.right(1));
        socket.waitForBytesWritten(kWaitMs);
    });
    // One waitForReadyRead may bring only part of the data, so this loops until 15 bytes are there
    // or a wait fails.
    while (pair.server->bytesAvailable() < bytes.size() - 1 && pair.server->waitForReadyRead(kWaitMs)) { }
    ASSERT_EQ(pair.server->bytesAvailable(), bytes.size() - 1);
    vt_codec_test::Blob blob;
    EXPECT_EQ(VT::readLengthPrefixedMessage(pair.server, blob, false, kWaitMs, kNoLimit), VT::FrameIncomplete);
    EXPECT_EQ(pair.server->bytesAvailable(), bytes.size() - 1);
    lastByte.release();
    while (pair.server->bytesAvailable() < bytes.size() && pair.server->waitForReadyRead(kWaitMs)) { }
    EXPECT_EQ(VT::readLengthPrefixedMessage(pair.server, blob, false, kWaitMs, kNoLimit), VT::FrameRead);
    EXPECT_EQ(blob.serial(), 3u);
}

// The first read ends by time-out while the connection is still open, the second because the peer
// has closed it. Both count as incomplete, and the 4 + 7 bytes received stay readable after the
// close.
TEST(FrameSocket, PeerThatStopsOrClosesGivesIncomplete)
{
    QSemaphore done;
    LoopbackPair pair;
    pair.start([&](QTcpSocket &socket) {
        socket.write(prefix(100) + "partial");
        socket.waitForBytesWritten(kWaitMs);
        done.acquire(); // then close
    });
    vt_codec_test::Blob blob;
    // msecs is the time-out of one wait without new data.
    EXPECT_EQ(VT::readLengthPrefixedMessage(pair.server, blob, true, 200, kNoLimit), VT::FrameIncomplete);
    done.release();
    EXPECT_EQ(VT::readLengthPrefixedMessage(pair.server, blob, true, kWaitMs, kNoLimit), VT::FrameIncomplete);
    EXPECT_EQ(pair.server->bytesAvailable(), 11);
}

// Nothing in a frame says whether it is JSON or binary, so the reader must call the function that
// matches each frame in turn. The Timestamp frame holds a bare JSON string, since that is how
// protobuf maps this type.
TEST(FrameSocket, JsonAndBinaryWritersToTheReader)
{
    vt_codec_test::Blob first = blobOf(10, 21);
    vt_codec_test::Blob second = blobOf(600000, 22);
    google::protobuf::Timestamp stamp;
    stamp.set_seconds(1700000000);
    LoopbackPair pair;
    std::atomic<bool> written{false};
    pair.start([&](QTcpSocket &socket) {
        written = VT::writeJsonMessageNoWait(first, &socket)
                  && VT::writeDelimitedMessageAndWait(second, &socket, kWaitMs, false)
                  && VT::writeJsonMessageNoWait(stamp, &socket);
        socket.waitForBytesWritten(kWaitMs);
    });
    vt_codec_test::Blob blob;
    EXPECT_EQ(VT::readLengthPrefixedJsonMessage(pair.server, blob, true, kWaitMs, VT::kKioskRequestMaxFrameBytes),
              VT::FrameRead);
    EXPECT_EQ(blob.serial(), 21u);
    EXPECT_EQ(blob.data(), first.data());
    EXPECT_EQ(VT::readLengthPrefixedMessage(pair.server, blob, true, kWaitMs, kNoLimit), VT::FrameRead);
    EXPECT_EQ(blob.data(), second.data());
    google::protobuf::Timestamp back;
    EXPECT_EQ(VT::readLengthPrefixedJsonMessage(pair.server, back, true, kWaitMs, kNoLimit), VT::FrameRead);
    EXPECT_EQ(back.seconds(), 1700000000);
    // Joining the writer first makes sure that its result has been stored before it is checked.
    pair.finish();
    EXPECT_TRUE(written);
}

// Follows the byte count through one run: a full buffer, 100 bytes given back and handed out
// again, then 500 of the last 1000 skipped.
TEST(SocketInputStream, ChunksBackUpSkipAndLimit)
{
    const int total = VT::VTSocketInputStream::kBufferBytes + 1000;
    QByteArray bytes(total + 50, 'z');
    ReadBuffer in(bytes);
    VT::VTSocketInputStream stream(&in.buffer, total);
    const void *data = nullptr;
    int size = 0;
    ASSERT_TRUE(stream.Next(&data, &size));
    EXPECT_EQ(size, VT::VTSocketInputStream::kBufferBytes);
    stream.BackUp(100);
    EXPECT_EQ(stream.ByteCount(), VT::VTSocketInputStream::kBufferBytes - 100);
    ASSERT_TRUE(stream.Next(&data, &size));
    EXPECT_EQ(size, 100);
    EXPECT_TRUE(stream.Skip(500));
    EXPECT_EQ(stream.ByteCount(), VT::VTSocketInputStream::kBufferBytes + 500);
    // A skip past the limit returns false but still moves up to it, so the count ends at total.
    EXPECT_FALSE(stream.Skip(501)); // only 500 left before the limit
    EXPECT_EQ(stream.ByteCount(), total);
    EXPECT_FALSE(stream.Next(&data, &size));
    EXPECT_EQ(in.buffer.bytesAvailable(), 50); // nothing beyond the limit is taken
}

TEST(ParseHelpers, AllFormsAndShortDevices)
{
    const vt_codec_test::Blob blob = blobOf(40, 8);
    const QByteArray bytes = VT::serializeMessage(blob);
    vt_codec_test::Blob out;
    EXPECT_TRUE(VT::parseMessageFromByteArray(out, bytes));
    EXPECT_EQ(out.serial(), 8u);
    // Clearing in between makes sure that the values checked next come from the call just made.
    out.Clear();
    EXPECT_TRUE(VT::parseMessageFromRawData(out, bytes.constData(), int(bytes.size())));
    EXPECT_EQ(out.data(), blob.data());
    out.Clear();
    EXPECT_TRUE(VT::parseMessageFromStdString(out, bytes.toStdString()));
    EXPECT_EQ(out.serial(), 8u);
    // No bytes are a valid empty message, so this succeeds and clears the serial, whereas a
    // negative size is refused.
    EXPECT_TRUE(VT::parseMessageFromByteArray(out, QByteArray()));
    EXPECT_FALSE(out.has_serial());
    EXPECT_FALSE(VT::parseMessageFromRawData(out, nullptr, -1));
    // A device holding less than the announced size fails instead of waiting
    // or parsing a shorter message.
    ReadBuffer in(bytes.left(20));
    // The message takes 1 + 1 + 40 + 2 = 44 bytes and the device holds 20.
    EXPECT_FALSE(VT::parseMessageFromDevice(out, &in.buffer, int(bytes.size())));
    EXPECT_TRUE(VT::serializeMessage(vt_codec_test::Blob()).isEmpty());
}

// The stream form puts out the same six bytes as the device writer. It has no return value to
// report a failure with, so it logs the failure and then throws.
TEST(DataStreamWriter, WritesTheFrameOrThrows)
{
    vt_codec_test::Blob blob;
    blob.set_serial(5);
    QByteArray out;
    {
        QDataStream stream(&out, QIODevice::WriteOnly);
        VT::writeMessageToStream(stream, blob);
    }
    EXPECT_EQ(out, QByteArray("\x00\x00\x00\x02\x10\x05", 6));
    vttest::LogCapture log;
    QByteArray source;
    QBuffer readOnly(&source);
    ASSERT_TRUE(readOnly.open(QIODevice::ReadOnly));
    QDataStream stream(&readOnly);
    EXPECT_THROW(VT::writeMessageToStream(stream, blob), std::runtime_error);
    EXPECT_EQ(log.messages("FATAL"), QStringList{"Unable to write protobuf msg to stream: bytesWritten=-1 dataSize=2"});
}

TEST(FileHelpers, ReadAndWrite)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("bytes.bin");
    EXPECT_EQ(VT::writeByteArrayToFile("12345", path), 0);
    QByteArray bytes = "unchanged";
    EXPECT_EQ(VT::readFileToByteArray(bytes, path), 0);
    // What is read back has one zero byte more than was given, so callers must not take its size
    // as the size of the original data.
    EXPECT_EQ(bytes, QByteArray("12345\0", 6));
    EXPECT_EQ(VT::writeByteArrayToFile("ab", path), 0);
    EXPECT_EQ(VT::readFileToByteArray(bytes, path), 0);
    // Three bytes, not six: the second write replaces the longer content completely.
    EXPECT_EQ(bytes, QByteArray("ab\0", 3));

    // Empty input gives -2 and creates no file, while a path that cannot be opened gives -1. A
    // failed read leaves the caller's array as it was.
    EXPECT_EQ(VT::writeByteArrayToFile(QByteArray(), dir.filePath("empty.bin")), -2);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("empty.bin")));
    EXPECT_EQ(VT::writeByteArrayToFile("x", dir.filePath("missing/x.bin")), -1);

    bytes = "unchanged";
    EXPECT_EQ(VT::readFileToByteArray(bytes, dir.path()), -1);
    EXPECT_EQ(VT::readFileToByteArray(bytes, dir.filePath("none")), -1);
    EXPECT_EQ(bytes, "unchanged");
}

// Frames stand back to back in a file with nothing between them. The last one announces 50 bytes
// and has 5, as after an interrupted write, and reads as incomplete although waiting was asked
// for.
TEST(FileHelpers, ManifestFileFrames)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("manifest");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(VT::writeDelimitedMessageNoWait(blobOf(700000, 1), &file));
        ASSERT_TRUE(VT::writeDelimitedMessageNoWait(blobOf(3, 2), &file));
        file.write(prefix(50) + "short");
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    vt_codec_test::Blob blob;
    EXPECT_EQ(VT::readLengthPrefixedMessage(&file, blob, true, kWaitMs, VT::kManifestFileMaxFrameBytes), VT::FrameRead);
    EXPECT_EQ(blob.data().size(), 700000u);
    EXPECT_EQ(VT::readLengthPrefixedMessage(&file, blob, true, kWaitMs, VT::kManifestFileMaxFrameBytes), VT::FrameRead);
    EXPECT_EQ(blob.serial(), 2u);
    EXPECT_EQ(VT::readLengthPrefixedMessage(&file, blob, true, kWaitMs, VT::kManifestFileMaxFrameBytes),
              VT::FrameIncomplete);
}

TEST(FrameSocket, KioskEnvelopeAsJson)
{
    gpb_kiosk::MsgWrapper reply;
    reply.set_msgtype(gpb_kiosk::verifyResp);
    reply.mutable_verifyresp()->set_requestid(17);
    QByteArray written;
    LoopbackPair pair;
    pair.start([&](QTcpSocket &socket) {
        // A kiosk request as the kiosk application sends it, with a member
        // this schema does not know, then one without its required type.
        trickle(socket, frame("{\"msgType\":\"verifyReq\",\"verifyReq\":{\"requestId\":5},\"futureMember\":1}"),
                {2, 2, 10});
        trickle(socket, frame("{\"verifyReq\":{\"requestId\":6}}"), {});
        trickle(socket, frame("{\"msgType\":\"clientStatusReq\",\"clientStatusReq\":{\"requestId\":7}}"), {});
        VT::writeJsonMessageNoWait(reply, &socket);
        socket.waitForBytesWritten(kWaitMs);
    });
    gpb_kiosk::MsgWrapper request;
    ASSERT_EQ(VT::readLengthPrefixedJsonMessage(pair.server, request, true, kWaitMs, VT::kKioskRequestMaxFrameBytes),
              VT::FrameRead);
    EXPECT_EQ(request.msgtype(), gpb_kiosk::verifyReq);
    EXPECT_EQ(request.verifyreq().requestid(), 5);
    // The refused request is taken off the socket, so the connection stays usable and the next
    // request can be read.
    EXPECT_EQ(VT::readLengthPrefixedJsonMessage(pair.server, request, true, kWaitMs, VT::kKioskRequestMaxFrameBytes),
              VT::FrameRejected);
    ASSERT_EQ(VT::readLengthPrefixedJsonMessage(pair.server, request, true, kWaitMs, VT::kKioskRequestMaxFrameBytes),
              VT::FrameRead);
    EXPECT_EQ(request.clientstatusreq().requestid(), 7);
    gpb_kiosk::MsgWrapper back;
    ASSERT_EQ(VT::readLengthPrefixedJsonMessage(pair.server, back, true, kWaitMs, VT::kKioskRequestMaxFrameBytes),
              VT::FrameRead);
    EXPECT_EQ(back.verifyresp().requestid(), 17);
    EXPECT_TRUE(back.has_msgtype());
}

// A socket with a time-out of its own, as the shared-pointer forms of the
// device helpers expect of theirs.
class TimedSocket : public QTcpSocket
{
public:
    int ioTimeoutMs() const { return m_ioTimeoutMs; }
    // Short, because one test waits for it to run out, and far enough below kWaitMs to tell which
    // of the two was used.
    int m_ioTimeoutMs = 200;
};

// The plain forms return just true or false, so an incomplete frame and a refused one look the
// same to the caller. They take payloads up to 1000 bytes, and none of the failures here writes a
// log line.
TEST(FrameDevice, PlainFormsOnBuffers)
{
    vttest::LogCapture log;
    // Payloads of exactly 1000 and 1001 bytes.
    const vt_codec_test::Blob atLimit = blobOf(995, 3);
    const vt_codec_test::Blob aboveLimit = blobOf(996, 4);
    ASSERT_EQ(VT::serializeMessage(atLimit).size(), 1000);
    ASSERT_EQ(VT::serializeMessage(aboveLimit).size(), 1001);

    struct Case
    {
        const char *name;
        QByteArray bytes;
        bool read;
        quint32 serial;
    };
    const Case cases[] = {
        {"1000-byte frame", frame(VT::serializeMessage(atLimit)), true, 3},
        {"1001-byte frame", frame(VT::serializeMessage(aboveLimit)), false, 0},
        {"payload that does not parse", frame("\xff\xff\xff\xff\xff"), false, 0},
        {"prefix only", prefix(12), false, 0},
        {"short prefix", QByteArray("\0\0", 2), false, 0},
        {"empty frame", prefix(0), true, 0},
    };
    for (const Case &c : cases) {
        ReadBuffer in(c.bytes);
        vt_codec_test::Blob blob;
        EXPECT_EQ(VT::readMessageFromDevice(blob, &in.buffer), c.read) << c.name;
        if (c.read)
            EXPECT_EQ(blob.serial(), c.serial) << c.name;
    }

    vt_codec_test::Blob blob = blobOf(10, 9);
    QBuffer closed;
    EXPECT_FALSE(VT::readMessageFromDevice(blob, &closed));
    EXPECT_FALSE(VT::writeMessageToDevice(blob, &closed));
    // The cast picks the plain pointer form; the empty shared pointers below pick the other one.
    EXPECT_FALSE(VT::readMessageFromDevice(blob, static_cast<QIODevice *>(nullptr)));
    EXPECT_FALSE(VT::writeMessageToDevice(blob, static_cast<QIODevice *>(nullptr)));
    EXPECT_FALSE(VT::readMessageFromDevice(blob, std::shared_ptr<TimedSocket>()));
    EXPECT_FALSE(VT::writeMessageToDevice(blob, std::shared_ptr<TimedSocket>()));

    QByteArray out;
    QBuffer buffer(&out);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    vt_codec_test::WithRequired missing;
    missing.set_id(1);
    EXPECT_FALSE(VT::writeMessageToDevice(missing, &buffer));
    EXPECT_TRUE(out.isEmpty());
    EXPECT_TRUE(VT::writeMessageToDevice(blob, &buffer));
    EXPECT_EQ(out, frame(VT::serializeMessage(blob)));
    EXPECT_TRUE(log.lines().isEmpty());
}

// The shared-pointer form accepts the 5005-byte payload that the plain form refuses. Both sockets
// live on this thread, so data must have left one end before the other blocks in a read.
TEST(FrameDevice, SharedSocketWaitsItsOwnTimeOutAndTakesAnyLength)
{
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    auto client = std::make_shared<TimedSocket>();
    client->connectToHost(QHostAddress::LocalHost, listener.serverPort());
    ASSERT_TRUE(listener.waitForNewConnection(kWaitMs));
    std::unique_ptr<QTcpSocket> server(listener.nextPendingConnection());
    ASSERT_TRUE(server);
    server->setParent(nullptr);
    ASSERT_TRUE(client->waitForConnected(kWaitMs));

    // Above the plain reader's limit, both ways.
    const vt_codec_test::Blob big = blobOf(5000, 31);
    ASSERT_TRUE(VT::writeMessageToDevice(big, server.get()));
    vt_codec_test::Blob blob;
    ASSERT_TRUE(VT::readMessageFromDevice(blob, client));
    EXPECT_EQ(blob.serial(), 31u);
    EXPECT_EQ(blob.data(), big.data());

    ASSERT_TRUE(VT::writeMessageToDevice(big, client));
    // From here on the server only writes, so whatever the refused frame leaves unread on its side
    // does not matter.
    EXPECT_FALSE(VT::readMessageFromDevice(blob, server.get()));

    // The socket's own 200 ms end the wait for a frame that never completes.
    server->write(prefix(100) + "partial");
    // No event loop runs here to send the buffered bytes, so they have to be pushed out by this
    // wait.
    ASSERT_TRUE(server->waitForBytesWritten(kWaitMs));
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_FALSE(VT::readMessageFromDevice(blob, client));
    // The bound is loose enough for a slow machine but well below the 30 seconds of kWaitMs.
    EXPECT_LT(elapsed.elapsed(), 10000);
}

} // namespace
