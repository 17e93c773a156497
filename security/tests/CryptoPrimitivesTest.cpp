// The signing, cipher, key-agreement, RSA, ML-KEM and CMS primitives, checked
// against the openssl command line and python3's cryptography in both
// directions, with the exact error texts and exception classes callers rely
// on.
#include "security/CmsSignature.h"
#include "security/KeyAgreement.h"
#include "security/KeyConversions.h"
#include "security/MlKem.h"
#include "security/OpenSslContext.h"
#include "security/PrivateKeySignatureVerifier.h"
#include "security/PrivateKeySigner.h"
#include "security/RsaOaep.h"
#include "security/SymmetricCiphers.h"

#include "testing/TestPki.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <openssl/err.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace {

class CryptoTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString write(const QString &name, const QByteArray &bytes) const
    {
        EXPECT_TRUE(vttest::writeFile(path(name), bytes));
        return path(name);
    }
    // A private key in PEM made by openssl ("ec" on prime256v1 or "rsa").
    QByteArray opensslKey(const QString &name, const QString &kind)
    {
        const QStringList arguments =
            kind == QLatin1String("rsa")
                ? QStringList{"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", path(name)}
                : QStringList{"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                              "-out",    path(name)};
        vttest::outputOrFail(QStringLiteral("openssl"), arguments);
        return vttest::readFile(path(name));
    }
    QByteArray publicPemOf(const QString &keyName)
    {
        return vttest::outputOrFail(QStringLiteral("openssl"), {"pkey", "-in", path(keyName), "-pubout"});
    }

    QTemporaryDir m_dir;
};

QByteArray hex(const QByteArray &bytes)
{
    return bytes.toHex();
}

template<typename Exception, typename Call>
std::string thrownText(Call call)
{
    try {
        call();
    } catch (const Exception &e) {
        return e.what();
    } catch (const std::exception &e) {
        return std::string("wrong exception class: ") + e.what();
    }
    return "nothing thrown";
}

} // namespace

TEST_F(CryptoTest, SignaturesInteroperateWithOpensslForEcAndRsaKeys)
{
    const QByteArray data = QByteArrayLiteral("payload to be signed\n");
    const QString dataPath = write(QStringLiteral("data"), data);
    for (const QString &kind : {QStringLiteral("ec"), QStringLiteral("rsa")}) {
        SCOPED_TRACE(kind.toStdString());
        const QString keyName = kind + QStringLiteral(".key");
        const QByteArray keyPem = opensslKey(keyName, kind);
        const QByteArray publicPem = publicPemOf(keyName);
        const QString publicPath = write(kind + QStringLiteral(".pub"), publicPem);
        const QSslKey publicKey(publicPem, kind == QLatin1String("rsa") ? QSsl::Rsa : QSsl::Ec, QSsl::Pem,
                                QSsl::PublicKey);
        ASSERT_FALSE(publicKey.isNull());

        // Ours, checked by openssl.
        const PrivateKeySigner signer(keyPem);
        const QString signaturePath = write(kind + QStringLiteral(".sig"), signer.sign(data));
        const vttest::ProgramRun check =
            vttest::runProgram(QStringLiteral("openssl"),
                               {"dgst", "-sha256", "-verify", publicPath, "-signature", signaturePath, dataPath});
        EXPECT_TRUE(check.ok) << check.output.constData() << check.errorOutput.constData();

        // openssl's, checked by ours; other data or a changed signature fails.
        const QByteArray theirs =
            vttest::outputOrFail(QStringLiteral("openssl"), {"dgst", "-sha256", "-sign", path(keyName), dataPath});
        const PrivateKeySignatureVerifier verifier(publicKey);
        EXPECT_TRUE(verifier.verify(data, theirs));
        EXPECT_FALSE(verifier.verify(data + "x", theirs));
        QByteArray changed = theirs;
        changed[changed.size() / 2] = char(changed[changed.size() / 2] ^ 0x01);
        EXPECT_FALSE(verifier.verify(data, changed));
        EXPECT_FALSE(verifier.verify(data, QByteArray()));
        EXPECT_EQ(ERR_peek_error(), 0u) << "the error queue is left empty";
    }
}

TEST_F(CryptoTest, OneSignerServesManyThreads)
{
    const QByteArray keyPem = opensslKey(QStringLiteral("ec.key"), QStringLiteral("ec"));
    const QSslKey publicKey(publicPemOf(QStringLiteral("ec.key")), QSsl::Ec, QSsl::Pem, QSsl::PublicKey);
    const PrivateKeySigner signer(keyPem);
    const PrivateKeySignatureVerifier verifier(publicKey);
    constexpr int kThreads = 4;
    constexpr int kRounds = 50;
    std::vector<int> good(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                const QByteArray data = QByteArray::number(t) + ':' + QByteArray::number(i);
                if (verifier.verify(data, signer.sign(data)))
                    ++good[size_t(t)];
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(good[size_t(t)], kRounds) << "thread " << t;
}

TEST_F(CryptoTest, SignerAndVerifierRefuseUnusableKeys)
{
    const QByteArray secretLooking = QByteArrayLiteral("-----BEGIN PRIVATE KEY-----\nc2VjcmV0LWJ5dGVz\n");
    const std::string text = thrownText<std::logic_error>([&] { PrivateKeySigner signer(secretLooking); });
    EXPECT_EQ(text.rfind("PrivateKeySigner private key could not be loaded: ", 0), 0u) << text;
    EXPECT_EQ(text.find("c2VjcmV0"), std::string::npos) << "the input never appears in the message";

    const QByteArray keyPem = opensslKey(QStringLiteral("ec.key"), QStringLiteral("ec"));
    const QSslKey privateKey(keyPem, QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
    for (const QSslKey &key : {QSslKey(), privateKey}) {
        EXPECT_EQ(thrownText<std::logic_error>([&] { PrivateKeySignatureVerifier verifier(key); }),
                  "PrivateKeySignatureVerifier public key could not be loaded");
    }
    EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(CryptoTest, AesGcmInteroperatesWithPythonCryptography)
{
    const QByteArray key = VT::randomBytes(32);
    const QByteArray iv = VT::randomIv();
    ASSERT_EQ(iv.size(), 12);
    EXPECT_NE(VT::randomIv(), iv);
    // One python run for every case (importing the library is slow): for
    // each plaintext it opens ours and seals its own, the ciphertext followed
    // by the tag as its AESGCM takes and gives them.
    static const char kScript[] = R"py(
import sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
key, iv = bytes.fromhex(sys.argv[1]), bytes.fromhex(sys.argv[2])
for line in sys.stdin.read().split():
    ours, plain = line.split(":")
    opened = AESGCM(key).decrypt(iv, bytes.fromhex(ours), None).hex()
    sealed = AESGCM(key).encrypt(iv, bytes.fromhex(plain), None).hex()
    print(opened + ":" + sealed)
)py";
    const QList<QByteArray> plaintexts{QByteArray(), QByteArrayLiteral("x"), QByteArray(1000, 'q')};
    QByteArray input;
    for (const QByteArray &plaintext : plaintexts) {
        const VT::AeadOutput ours = VT::aesGcmEncrypt(plaintext, key, iv);
        EXPECT_EQ(ours.ciphertext.size(), plaintext.size());
        ASSERT_EQ(ours.tag.size(), 16);
        input += hex(ours.ciphertext + ours.tag) + ':' + hex(plaintext) + '\n';
    }
    const vttest::ProgramRun run = vttest::runProgram(
        QStringLiteral("python3"),
        {"-c", QString::fromLatin1(kScript), QString::fromLatin1(hex(key)), QString::fromLatin1(hex(iv))}, input);
    ASSERT_TRUE(run.ok) << run.errorOutput.constData();
    const QList<QByteArray> answers = run.output.trimmed().split('\n');
    ASSERT_EQ(answers.size(), plaintexts.size());
    for (qsizetype i = 0; i < plaintexts.size(); ++i) {
        SCOPED_TRACE(plaintexts.at(i).size());
        const QList<QByteArray> parts = answers.at(i).split(':');
        ASSERT_EQ(parts.size(), 2);
        EXPECT_EQ(QByteArray::fromHex(parts.at(0)), plaintexts.at(i)) << "python opened ours";
        const QByteArray theirs = QByteArray::fromHex(parts.at(1));
        EXPECT_EQ(VT::aesGcmDecrypt(theirs.left(theirs.size() - 16), key, iv, theirs.right(16)), plaintexts.at(i));
    }
    // Longer keys and IVs count by their first 32 and 12 bytes.
    const VT::AeadOutput longer = VT::aesGcmEncrypt("abc", key + "extra", iv + "more");
    EXPECT_EQ(VT::aesGcmDecrypt(longer.ciphertext, key, iv, longer.tag), QByteArray("abc"));
}

TEST_F(CryptoTest, AesGcmFailuresHaveTheirFixedTexts)
{
    const QByteArray key(32, 'k');
    const QByteArray iv(12, 'i');
    const VT::AeadOutput sealed = VT::aesGcmEncrypt("secret message", key, iv);
    QByteArray flipped = sealed.tag;
    flipped[0] = char(flipped[0] ^ 0x01);
    struct Case
    {
        const char *name;
        std::function<void()> call;
        std::string text;
    };
    const Case cases[] = {
        {"tag differs in one bit", [&] { VT::aesGcmDecrypt(sealed.ciphertext, key, iv, flipped); },
         "Decryption failed in EVP_DecryptFinal_ex because of bad authentication tag."},
        {"other key", [&] { VT::aesGcmDecrypt(sealed.ciphertext, QByteArray(32, 'o'), iv, sealed.tag); },
         "Decryption failed in EVP_DecryptFinal_ex because of bad authentication tag."},
        {"15-byte tag", [&] { VT::aesGcmDecrypt(sealed.ciphertext, key, iv, sealed.tag.left(15)); },
         "Decryption for NATS failed because of bad iv/key/authtag length: iv:12, key:32, authtag:15"},
        {"short key on decryption", [&] { VT::aesGcmDecrypt(sealed.ciphertext, key.left(31), iv, sealed.tag); },
         "Decryption for NATS failed because of bad iv/key/authtag length: iv:12, key:31, authtag:16"},
        {"11-byte IV", [&] { VT::aesGcmEncrypt("x", key, iv.left(11)); },
         "Encryption for NATS init failed because of bad iv/key length: iv:11, key:32"},
        {"short key", [&] { VT::aesGcmEncrypt("x", key.left(16), iv); },
         "Encryption for NATS init failed because of bad iv/key length: iv:12, key:16"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(thrownText<std::logic_error>(c.call), c.text);
        EXPECT_EQ(ERR_peek_error(), 0u);
    }
}

TEST_F(CryptoTest, AesCbcInteroperatesWithOpensslEnc)
{
    VT::SymmetricKey key;
    key.key = VT::randomBytes(32);
    key.iv = VT::randomBytes(16);
    const QStringList keyArguments{"-K", QString::fromLatin1(hex(key.key)), "-iv", QString::fromLatin1(hex(key.iv))};
    const struct
    {
        int plainBytes;
        int cipherBytes;
    } sizes[] = {{0, 16}, {15, 16}, {16, 32}, {17, 32}, {100, 112}};
    for (const auto &size : sizes) {
        SCOPED_TRACE(size.plainBytes);
        const QByteArray plaintext(size.plainBytes, 'p');
        const QByteArray ours = VT::aesCbcEncrypt(key, plaintext);
        EXPECT_EQ(ours.size(), size.cipherBytes);
        EXPECT_EQ(vttest::outputOrFail(QStringLiteral("openssl"),
                                       QStringList{"enc", "-d", "-aes-256-cbc"} + keyArguments, ours),
                  plaintext);
        const QByteArray theirs = vttest::outputOrFail(QStringLiteral("openssl"),
                                                       QStringList{"enc", "-aes-256-cbc"} + keyArguments, plaintext);
        EXPECT_EQ(theirs, ours);
        EXPECT_EQ(VT::aesCbcDecrypt(key, theirs), plaintext);
    }
}

TEST_F(CryptoTest, AesCbcFailuresAreRuntimeErrors)
{
    VT::SymmetricKey key;
    key.key = QByteArray(32, 'a');
    key.iv = QByteArray(16, 'b');
    VT::SymmetricKey other = key;
    other.key = QByteArray(32, 'c');
    VT::SymmetricKey shortKey = key;
    shortKey.key = QByteArray(31, 'a');
    const QByteArray sealed = VT::aesCbcEncrypt(key, QByteArray(40, 'x'));

    const std::string wrongKey = thrownText<std::runtime_error>([&] { VT::aesCbcDecrypt(other, sealed); });
    EXPECT_EQ(wrongKey.rfind("Decryption failed in EVP_DecryptFinal_ex ", 0), 0u) << wrongKey;
    EXPECT_GT(wrongKey.size(), std::string("Decryption failed in EVP_DecryptFinal_ex ").size())
        << "the TLS library's error text follows";
    // Key material that is too short is refused before the cipher reads it.
    EXPECT_EQ(thrownText<std::runtime_error>([&] { VT::aesCbcEncrypt(shortKey, "x"); }), "EVP_EncryptInit_ex failed");
    EXPECT_EQ(thrownText<std::runtime_error>([&] { VT::aesCbcDecrypt(shortKey, sealed); }),
              "Decryption failed in EVP_DecryptInit_ex");
    EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(CryptoTest, KeyAgreementMatchesOpensslDerive)
{
    opensslKey(QStringLiteral("a.key"), QStringLiteral("ec"));
    opensslKey(QStringLiteral("b.key"), QStringLiteral("ec"));
    const QSslKey aPrivate(vttest::readFile(path(QStringLiteral("a.key"))), QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
    const QSslKey bPrivate(vttest::readFile(path(QStringLiteral("b.key"))), QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
    const QByteArray bPublicPem = publicPemOf(QStringLiteral("b.key"));
    write(QStringLiteral("b.pub"), bPublicPem);
    const QSslKey aPublic(publicPemOf(QStringLiteral("a.key")), QSsl::Ec, QSsl::Pem, QSsl::PublicKey);
    const QSslKey bPublic(bPublicPem, QSsl::Ec, QSsl::Pem, QSsl::PublicKey);

    const QByteArray fromA = VT::deriveSharedKey(aPrivate, bPublic);
    EXPECT_EQ(fromA.size(), 32);
    EXPECT_EQ(VT::deriveSharedKey(bPrivate, aPublic), fromA);
    EXPECT_EQ(
        vttest::outputOrFail(QStringLiteral("openssl"), {"pkeyutl", "-derive", "-inkey", path(QStringLiteral("a.key")),
                                                         "-peerkey", path(QStringLiteral("b.pub"))}),
        fromA);

    const std::string text = thrownText<std::logic_error>([&] { VT::deriveSharedKey(aPrivate, aPrivate); });
    EXPECT_EQ(text.rfind("Failed to derive common shared key: ", 0), 0u) << text;
}

TEST_F(CryptoTest, RsaOaepInteroperatesWithOpensslPkeyutl)
{
    const QByteArray keyPem = opensslKey(QStringLiteral("rsa.key"), QStringLiteral("rsa"));
    const VT::EvpPkeyPtr key = VT::readPrivateKeyPem(keyPem);
    ASSERT_TRUE(key);
    const QStringList oaep{"-pkeyopt", "rsa_padding_mode:oaep"};

    const struct
    {
        int plainBytes;
        int blocks;
    } sizes[] = {{0, 1}, {1, 1}, {214, 1}, {215, 2}, {428, 2}, {429, 3}};
    for (const auto &size : sizes) {
        SCOPED_TRACE(size.plainBytes);
        QByteArray plaintext(size.plainBytes, Qt::Uninitialized);
        for (int i = 0; i < plaintext.size(); ++i)
            plaintext[i] = char(i * 7);
        const QByteArray sealed = VT::rsaEncrypt(key.get(), plaintext);
        ASSERT_EQ(sealed.size(), 256 * size.blocks);
        EXPECT_EQ(VT::rsaDecrypt(key.get(), sealed), plaintext);
        // Each block is a standard OAEP block of its chunk.
        QByteArray opened;
        for (int b = 0; b < size.blocks; ++b)
            opened += vttest::outputOrFail(QStringLiteral("openssl"),
                                           QStringList{"pkeyutl", "-decrypt", "-inkey", path(QStringLiteral("rsa.key"))}
                                               + oaep,
                                           sealed.mid(b * 256, 256));
        EXPECT_EQ(opened, plaintext);
    }
    const QByteArray theirs = vttest::outputOrFail(
        QStringLiteral("openssl"), QStringList{"pkeyutl", "-encrypt", "-inkey", path(QStringLiteral("rsa.key"))} + oaep,
        "from openssl");
    EXPECT_EQ(VT::rsaDecrypt(key.get(), theirs), QByteArray("from openssl"));

    for (const QByteArray &bad : {QByteArray(255, 'x'), QByteArray(), QByteArray(256, 'x')})
        EXPECT_EQ(thrownText<std::runtime_error>([&] { VT::rsaDecrypt(key.get(), bad); }), "Error decrypting data")
            << bad.size();
    EXPECT_EQ(thrownText<std::runtime_error>([&] { VT::rsaEncrypt(nullptr, "x"); }), "Keys not correctly initialized");
    EXPECT_EQ(thrownText<std::runtime_error>([&] { VT::rsaDecrypt(nullptr, QByteArray(256, 'x')); }),
              "Keys not correctly initialized");
    const VT::EvpPkeyPtr ecKey = VT::readPrivateKeyPem(opensslKey(QStringLiteral("ec.key"), QStringLiteral("ec")));
    EXPECT_EQ(thrownText<std::runtime_error>([&] { VT::rsaEncrypt(ecKey.get(), "x"); }),
              "Error initializing RSA encryption context");
    EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(CryptoTest, MlKemFailsWithItsOwnErrorWhereTheLibraryLacksIt)
{
    const QSslKey sender(opensslKey(QStringLiteral("ec.key"), QStringLiteral("ec")), QSsl::Ec, QSsl::Pem,
                         QSsl::PrivateKey);
    const QSslKey senderPublic(publicPemOf(QStringLiteral("ec.key")), QSsl::Ec, QSsl::Pem, QSsl::PublicKey);
    const VT::EvpPkeyPtr own = VT::generateMlKemKey();
    if (!own) {
        // OpenSSL before 3.5 (Debian 12's 3.0): no ML-KEM at all.
        const std::string text = thrownText<std::logic_error>([&] { VT::mlKemEncapsulate(nullptr, sender); });
        EXPECT_EQ(text.rfind("ML-KEM encapsulation init failed: ", 0), 0u) << text;
        const PrivateKeySigner signer(sender.toPem());
        EXPECT_EQ(thrownText<std::logic_error>(
                      [&] { VT::mlKemDecapsulate(nullptr, senderPublic, "wrapped", signer.sign("wrapped")); }),
                  "ML-KEM decapsulation init failed");
        GTEST_SKIP() << "ML-KEM-768 is not offered by " << OpenSSL_version(OPENSSL_VERSION);
    }
    const VT::EncapsulatedKey sent = VT::mlKemEncapsulate(own.get(), sender);
    EXPECT_EQ(sent.sharedKey.size(), 32);
    EXPECT_EQ(VT::mlKemDecapsulate(own.get(), senderPublic, sent.wrappedKey, sent.signature), sent.sharedKey);
    QByteArray forged = sent.wrappedKey;
    forged[0] = char(forged[0] ^ 0x01);
    EXPECT_EQ(
        thrownText<std::runtime_error>([&] { VT::mlKemDecapsulate(own.get(), senderPublic, forged, sent.signature); }),
        "ML-KEM failed to check signature of ciphered AES key");
}

TEST_F(CryptoTest, CmsWrapperIsRemovedWhoeverSigned)
{
    vttest::TestPki pki(path(QStringLiteral("pki")));
    ASSERT_TRUE(pki.createCa(QStringLiteral("ca"), QStringLiteral("Signer CA")));
    ASSERT_TRUE(pki.createSelfSignedLeaf(QStringLiteral("stranger"), QStringLiteral("Nobody Known")));
    const QByteArray content = QByteArrayLiteral("<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict/></plist>\n");
    const QString contentPath = write(QStringLiteral("content.plist"), content);
    for (const QString &signer : {QStringLiteral("ca"), QStringLiteral("stranger")}) {
        SCOPED_TRACE(signer.toStdString());
        const QByteArray signedData = vttest::outputOrFail(
            QStringLiteral("openssl"), {"cms", "-sign", "-binary", "-nodetach", "-outform", "DER", "-in", contentPath,
                                        "-signer", pki.certPath(signer), "-inkey", pki.keyPath(signer)});
        bool wasSigned = false;
        EXPECT_EQ(VT::removeCMSIfSigned(signedData, &wasSigned), content);
        EXPECT_TRUE(wasSigned);
    }
    for (const QByteArray &plain : {content, QByteArray(), QByteArray("\x30\x03\x02\x01", 4)}) {
        bool wasSigned = true;
        EXPECT_EQ(VT::removeCMSIfSigned(plain, &wasSigned), plain);
        EXPECT_FALSE(wasSigned);
    }
    EXPECT_EQ(VT::removeCMSIfSigned(content, nullptr), content);
    EXPECT_EQ(ERR_peek_error(), 0u);
}
