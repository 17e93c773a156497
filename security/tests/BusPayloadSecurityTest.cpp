// The bus payload security over a real nats-server with JetStream: requests
// signed, then encrypted once the server's key is in the bucket, opened and
// answered by an independent server side written on OpenSSL; refused
// payloads and headers; and the re-enrolment a revoked certificate asks for,
// against the stand-in management server.
#include "core/BusNames.h"
#include "inventory/SystemInfoScanner.h"
#include "messaging/MessagingController.h"
#include "network/AuthRestClient.h"
#include "security/ClientMessageSecurityHandler.h"
#include "security/ClientSecurity.h"
#include "security/KeyConversions.h"
#include "testing/BusServerSecurity.h"
#include "testing/JetStreamClient.h"
#include "testing/LogCapture.h"
#include "testing/NatsResponder.h"
#include "testing/NatsServer.h"
#include "testing/TestSupport.h"
#include "testing/TrustedStandinServer.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <future>

namespace {

const QByteArray kService = QByteArrayLiteral("vt.test.payloads");
constexpr int kWaitMs = 20000;

// Catches std::logic_error alone: an exception of another class gets out and fails the test, so
// comparing the text checks the class too.
std::string errorOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const std::logic_error &error) {
        return error.what();
    }
    return "no exception";
}

// The shared pointer frees the message with natsMsg_Destroy, as the library requires. Without a
// reply argument the message has no reply subject.
std::shared_ptr<natsMsg> libraryMessage(const QByteArray &subject, const QByteArray &data,
                                        const std::map<std::string, std::string> &headers, const char *reply = nullptr)
{
    natsMsg *message = nullptr;
    natsMsg_Create(&message, subject.constData(), reply, data.constData(), int(data.size()));
    for (const auto &[name, value] : headers)
        natsMsgHeader_Set(message, name.c_str(), value.c_str());
    return std::shared_ptr<natsMsg>(message, natsMsg_Destroy);
}

// Runs the client's real controller and handler against a server of its own for each test, with
// m_serverSide as the independent counterpart. Every test starts with no server key in the bucket,
// so requests are signed until switchToEncryption() is called.
class BusPayloadSecurity : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        ASSERT_TRUE(m_server.start()) << qPrintable(m_server.error());
        m_jetStream = std::make_unique<vttest::JetStreamClient>(m_server);
        ASSERT_TRUE(m_jetStream->isConnected()) << qPrintable(m_jetStream->error());
        ASSERT_TRUE(m_jetStream->createBucket(VT::Bus::kServerBucket.toUtf8())) << qPrintable(m_jetStream->error());
        ASSERT_TRUE(m_serverSide.isValid());

        m_security = std::make_unique<ClientSecurity>(m_root.path());
        m_controller = std::make_unique<msg::nats::MessagingController>(nullptr);
        m_controller->configureClientConnection(m_server.clientConfiguration());
        ASSERT_TRUE(vttest::processEventsUntil([this] { return m_controller->isConnected(); }, kWaitMs))
            << qPrintable(m_log.text());
        // The handler gets bare pointers to the controller and to m_security. Ownership then moves
        // to the controller, and m_handler stays behind only for direct calls, valid as long as
        // the controller lives.
        auto handler = std::make_unique<msg::nats::ClientMessageSecurityHandler>(m_controller.get(), m_security.get());
        m_handler = handler.get();
        m_controller->setClientMessageSecurityHandler(std::move(handler));

        m_certificate = vttest::readFile(m_server.clientCertificatePath());
        m_responder = std::make_unique<vttest::NatsResponder>(m_server);
        ASSERT_TRUE(m_responder->isConnected()) << qPrintable(m_responder->error());
    }
    // The order matters: the controller takes the handler with it, and the handler holds a bare
    // pointer to m_security, so m_security has to go last.
    void TearDown() override
    {
        m_responder.reset();
        m_controller.reset();
        m_security.reset();
    }

    // Each answer is the opened question behind "answer to ", which lets a test see that the
    // server side read the right text. The extra headers let a test add an Error-Status to the
    // answers.
    void serve(vttest::NatsResponder::HeaderMap extraHeaders = {})
    {
        ASSERT_TRUE(m_responder->serve(
            kService, m_serverSide.answering(
                          m_certificate, [](const QByteArray &plain) { return "answer to " + plain; }, extraHeaders)));
    }
    // Returns after the handler has taken up the key, so a request sent afterwards is encrypted.
    // Without the wait the next request could still go out signed.
    void switchToEncryption()
    {
        ASSERT_TRUE(m_jetStream->putKey(VT::Bus::kServerBucket.toUtf8(), VT::Bus::kPublicKeyEntry,
                                        m_serverSide.publicKeyPem()));
        ASSERT_TRUE(vttest::waitUntil([this] { return m_handler->isEncrypting(); }, kWaitMs))
            << qPrintable(m_log.text());
    }
    msg::Message ask(const QByteArray &question)
    {
        return m_controller->request(msg::Message(kService, question), 5000, {});
    }

    // Declared first, so it is constructed before the other members and destroyed after them.
    vttest::LogCapture m_log{VT::Log::Trace, "CLIENT"};
    QTemporaryDir m_root;
    vttest::NatsServer m_server;
    std::unique_ptr<vttest::JetStreamClient> m_jetStream;
    vttest::BusServerSecurity m_serverSide;
    std::unique_ptr<ClientSecurity> m_security;
    std::unique_ptr<msg::nats::MessagingController> m_controller;
    msg::nats::ClientMessageSecurityHandler *m_handler = nullptr; // owned by the controller
    std::unique_ptr<vttest::NatsResponder> m_responder;
    QByteArray m_certificate;
};

} // namespace

// Sends one signed and two encrypted requests, then checks what the server side recorded for each.
TEST_F(BusPayloadSecurity, RequestsAreSignedUntilTheServerKeyArrivesThenEncrypted)
{
    serve();
    // With no key in the bucket the handler logs this error during set-up, yet the signed request
    // below must still be answered.
    EXPECT_TRUE(m_log.contains(QStringLiteral("ClientMessageSecurityHandler::updateAESKey error: ")));
    EXPECT_EQ(ask("status?").data, QByteArray("answer to status?"));

    switchToEncryption();
    EXPECT_EQ(ask("first").data, QByteArray("answer to first"));
    EXPECT_EQ(ask("second").data, QByteArray("answer to second"));

    const QList<vttest::BusServerSecurity::Seen> seen = m_serverSide.seen();
    ASSERT_EQ(seen.size(), 3);
    const std::string serial = std::to_string(VT::certificateSerialNumber(QSslCertificate(m_certificate, QSsl::Pem)));
    EXPECT_FALSE(seen[0].encrypted);
    EXPECT_TRUE(seen[0].signatureValid);
    EXPECT_EQ(seen[0].headers.count("Request-IV"), 0u);
    for (const vttest::BusServerSecurity::Seen &request : seen)
        EXPECT_EQ(request.headers.at("Origin-SerialNumber"), serial);
    // Two requests with two IVs each make four. The set drops duplicates, so a size of four also
    // rules out one IV serving both directions of a request. Reusing an IV under the same key
    // would break GCM.
    std::set<std::string> ivs;
    for (int i = 1; i < 3; ++i) {
        EXPECT_TRUE(seen[i].encrypted && seen[i].opened);
        // The GCM tag takes the place of the signature once requests are encrypted.
        EXPECT_EQ(seen[i].headers.count("Signature"), 0u);
        for (const char *name : {"Request-IV", "Reply-IV"}) {
            EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(seen[i].headers.at(name))).size(), 12) << name;
            ivs.insert(seen[i].headers.at(name));
        }
        EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(seen[i].headers.at("Auth-Tag"))).size(), 16);
    }
    EXPECT_EQ(ivs.size(), 4u) << "every IV is fresh";
    EXPECT_EQ(seen[1].plaintext, QByteArray("first"));
    // The capture runs at Trace level, so this also covers the most detailed log lines.
    EXPECT_FALSE(m_log.contains(QString::fromLatin1(m_serverSide.agreedKey(m_certificate).toBase64())));
}

// Calls the handler directly with hand-made messages, with no responder serving. The key comes
// from the independent server side, so both ends must derive the same one.
TEST_F(BusPayloadSecurity, DamagedPayloadsAndMissingHeadersAreRefused)
{
    switchToEncryption();
    const QByteArray key = m_serverSide.agreedKey(m_certificate);
    // Never sent: it is needed for its reply IV, under which the reply is sealed next.
    const msg::SecuredRequest secured = m_handler->prepareClientRequest(msg::Message(kService, "question"));
    const auto [sealed, tag] = vttest::BusServerSecurity::gcmEncrypt(key, secured.replyIv, "the reply");
    const std::string tagText = tag.toBase64().toStdString();
    const auto reply = [&](const QByteArray &data, std::map<std::string, std::string> headers) {
        return msg::Message("_INBOX.x", data, libraryMessage("_INBOX.x", data, headers));
    };
    // The undamaged reply opens, so the refusals below come from the damage alone.
    EXPECT_EQ(m_handler->decryptReply(reply(sealed, {{"Auth-Tag", tagText}}), secured.replyIv).data,
              QByteArray("the reply"));

    // GCM encrypts like a stream cipher, so a flipped ciphertext bit flips the same plaintext bit.
    // Byte 2 is the first "e" of "the reply": 0x65 ^ 0x20 is 0x45, and without the tag check the
    // result would read "thE reply".
    QByteArray tampered = sealed;
    tampered[2] = char(tampered[2] ^ 0x20);
    // The text aesGcmDecrypt() throws when the final step fails with an empty error queue.
    const std::string badTag = "Decryption failed in EVP_DecryptFinal_ex because of bad authentication tag.";
    struct Case
    {
        const char *name;
        std::function<void()> call;
        std::string error;
    };
    // The lambdas capture locals by reference and run in the loop below, while those are still
    // alive.
    const Case cases[] = {
        {"tampered reply",
         [&] {
             m_handler->decryptReply(reply(tampered, {{"Auth-Tag", tagText}}), secured.replyIv);
         },
         badTag},
        {"truncated reply",
         [&] {
             // Four of the nine bytes are a valid length for GCM, so the update step succeeds and
             // only the tag gives the cut away.
             m_handler->decryptReply(reply(sealed.left(4), {{"Auth-Tag", tagText}}), secured.replyIv);
         },
         badTag},
        {"reply without tag", [&] { m_handler->decryptReply(reply(sealed, {}), secured.replyIv); },
         "decryptReply failed because no auth tag was set"},
        {"request without IV",
         [&] {
             m_handler->decryptRequest(
                 msg::Message(kService, sealed, libraryMessage(kService, sealed, {{"Auth-Tag", tagText}})));
         },
         "decryptRequest failed because Request-IV or the auth tag is missing from the request"},
        {"request without tag",
         [&] {
             // Sixteen base64 characters decode to 12 bytes, the right IV length, so the missing
             // tag is the only thing wrong.
             m_handler->decryptRequest(msg::Message(
                 kService, sealed, libraryMessage(kService, sealed, {{"Request-IV", "AAAAAAAAAAAAAAAA"}})));
         },
         "decryptRequest failed because Request-IV or the auth tag is missing from the request"},
        {"answer without reply IV",
         [&] {
             // The message has a reply subject but no headers, so the refusal is about the IV and
             // not about where to answer.
             m_handler->encryptReply(msg::Message(kService, "q", libraryMessage(kService, "q", {}, "_INBOX.y")), "a");
         },
         "encryptReply failed because Reply-IV is missing from the request"},
        {"unknown server error",
         [&] {
             // This reply has no tag either, yet the status is what gets reported: the handler
             // must look at Error-Status before it asks for a tag.
             m_handler->decryptReply(reply(sealed, {{"Error-Status", "2"}}), secured.replyIv);
         },
         "unknown error reported by the server: 2"},
        {"server error text",
         [&] {
             // A status that is not a number is passed on as it stands.
             m_handler->decryptReply(reply(sealed, {{"Error-Status", "busy"}}), {});
         },
         "unknown error reported by the server: busy"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(errorOf(c.call), c.error) << c.name;
    // Without a client key there is nothing to sign with.
    msg::nats::ClientMessageSecurityHandler keyless(nullptr, nullptr);
    EXPECT_EQ(errorOf([&] { keyless.prepareClientRequest(msg::Message(kService, "q")); }),
              "ClientMessageSecurityHandler::prepareClientRequest: signer is not initialized.");

    // A request the server sends in turn is opened and answered under its own
    // IVs.
    const QByteArray requestIv = QByteArray::fromHex("0102030405060708090a0b0c");
    // The request IV's bytes in reverse. The two differ, so an answer sealed under the wrong one
    // would not open below.
    const QByteArray replyIv = QByteArray::fromHex("0c0b0a090807060504030201");
    const auto [question, questionTag] = vttest::BusServerSecurity::gcmEncrypt(key, requestIv, "ping");
    const msg::Message received(kService, question,
                                libraryMessage(kService, question,
                                               {{"Request-IV", requestIv.toBase64().toStdString()},
                                                {"Reply-IV", replyIv.toBase64().toStdString()},
                                                {"Auth-Tag", questionTag.toBase64().toStdString()}},
                                               "_INBOX.z"));
    EXPECT_EQ(m_handler->decryptRequest(received).data, QByteArray("ping"));
    // The reply subject and the Reply-IV both come from the received message, so it must still
    // carry its library message.
    const msg::Message answer = m_handler->encryptReply(received, "pong");
    EXPECT_EQ(answer.subject, QByteArray("_INBOX.z"));
    const char *answerTag = nullptr;
    ASSERT_EQ(natsMsgHeader_Get(answer.natsMessage.get(), "Auth-Tag", &answerTag), NATS_OK);
    // Opened by the independent side under the reply IV; a failed decryption would not equal the
    // expected value.
    EXPECT_EQ(vttest::BusServerSecurity::gcmDecrypt(key, replyIv, answer.data, QByteArray::fromBase64(answerTag)),
              std::optional<QByteArray>("pong"));
}

// Two refused requests from a worker thread must lead to a single enrolment request, sent from the
// main thread.
TEST_F(BusPayloadSecurity, ARevokedCertificateReEnrolsOnceOnTheMainThread)
{
    vttest::TrustedStandinServer management;
    ASSERT_TRUE(management.isReady()) << qPrintable(management.errorString());
    management.server().setRoute("POST", "/auth/client/enrollment_request",
                                 {vttest::ScriptedResponse::json(200, "{}")});
    const auto scan = InventoryScanner::RecordOverride::of<SystemInfoScanner>(
        VTIPlatformClient(QVariantMap{{QStringLiteral("device_name"), QStringLiteral("lab-07")}}));
    // The client is shared by the whole process, so its host and port are saved here and put back
    // at the end.
    AuthRestClient *auth = AuthRestClient::instance();
    const QString savedHost = auth->host();
    const int savedPort = auth->port();
    auth->setHost(QStringLiteral("127.0.0.1"));
    auth->setPort(management.server().port());
    QThread *enrolledOn = nullptr;
    // Without a context object the lambda runs in the thread that emits the signal, which is the
    // thread to be checked. The pointer also serves as the mark that enrolment is done.
    QObject::connect(m_security.get(), &Security::enrollmentDone,
                     [&enrolledOn](const NetworkReply &) { enrolledOn = QThread::currentThread(); });

    // Status 1 stands for a revoked certificate. No key is put in the bucket, so the requests go
    // out signed.
    serve({{"Error-Status", "1"}});
    const std::string revoked = "[NATS] decryptReply: The client certificate is revoked. Sending a new CSR...";
    // Two requests from a thread of their own, while the main thread is busy.
    std::async(std::launch::async, [&] {
        // The main thread waits in get() and handles no events, so both refusals arrive before it
        // can act on the first.
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(errorOf([&] { ask("status?"); }), revoked);
    }).get();
    // Nothing has been sent yet, because the enrolment waits for the main thread's event loop.
    EXPECT_TRUE(management.server().requestsTo("/auth/client/enrollment_request").isEmpty());

    EXPECT_TRUE(vttest::processEventsUntil([&] { return enrolledOn != nullptr; }, kWaitMs));
    // Gives a second enrolment, were one still queued, the chance to run before the requests are
    // counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(enrolledOn, QCoreApplication::instance()->thread());
    EXPECT_EQ(management.server().requestsTo("/auth/client/enrollment_request").size(), 1);
    auth->setHost(savedHost);
    auth->setPort(savedPort);
}
