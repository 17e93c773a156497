// Encryption of stored values: the key-file reader, the database key
// functions, and the client data keys that come with the daemon, checked
// against the openssl command line with the project's own key files.
#include "security/ClientDataCryptography.h"
#include "security/ClientKeyResources.h"
#include "security/DBEncryptionKeyFile.h"
#include "security/FilesetSubType.h"
#include "security/RsaOaep.h"
#include "security/SymmetricVtcldCryptography.h"
#include "security/VtcldCryptography.h"

#include "core/JsonHelpers.h"
#include "testing/LogCapture.h"
#include "testing/PathsOverride.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Marks the border between key and IV in a key file. Both newlines belong to it, so it is 1 + 7 +
// 1 = 9 bytes long, and a 32-byte key with a 16-byte IV makes a file of 32 + 9 + 16 = 57 bytes.
const QByteArray kSeparator("\n__sep__\n");

// Runs f and turns the outcome into text: what() of the expected exception type, or one of two
// fixed texts for another type and for a normal return. A failed comparison then shows which of
// the three happened, and the message is checked along with the type.
template<typename Exception, typename F>
std::string thrownText(F &&f)
{
    try {
        f();
    } catch (const Exception &e) {
        return e.what();
    } catch (...) {
        return "<other exception>";
    }
    return "<nothing thrown>";
}

// Gives each test a temporary folder of its own, so key files written by one test cannot be found
// by the next.
class StoredValueTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Runs before each test body, because the client key tests read the resource paths and key
        // singletons straight away.
        VT::registerClientKeyResources();
    }
    // Uses EXPECT because gtest's ASSERT macros work only in functions that return void. A failed
    // write is reported and the path still comes back. Callers that name a subfolder create it
    // first.
    QString write(const QString &name, const QByteArray &bytes) const
    {
        const QString path = m_dir.filePath(name);
        EXPECT_TRUE(vttest::writeFile(path, bytes));
        return path;
    }
    // openssl enc takes raw key material as hex: 32 bytes become 64 digits and 16 bytes become 32.
    // The cuts are needed because the key reader keeps longer parts whole, while AES-256-CBC uses
    // just these lengths. With -K there is no password and so no salt header, which leaves bare
    // ciphertext to compare.
    static QStringList opensslKeyArguments(const VT::SymmetricKey &key)
    {
        return {"-K", QString::fromLatin1(key.key.left(32).toHex()), "-iv",
                QString::fromLatin1(key.iv.left(16).toHex())};
    }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(StoredValueTest, KeyFilesAreSplitAtTheFirstSeparator)
{
    const QByteArray key(32, 'k');
    const QByteArray iv(16, 'i');
    struct Case
    {
        const char *name;
        QByteArray content;
        QByteArray key; // empty: the reader refuses the file
        QByteArray iv;
    };
    // The two short rows lie one byte under the limits, 31 for the key and 15 for the IV. With two
    // separators the first one splits, so the second stays in the IV part, which is then 16 + 9 =
    // 25 bytes long.
    const Case cases[] = {
        {"exact", key + kSeparator + iv, key, iv},
        {"longer parts kept whole", key + "xx" + kSeparator + iv + "yy", key + "xx", iv + "yy"},
        {"separator in the IV part", key + kSeparator + iv + kSeparator, key, iv + kSeparator},
        {"no separator", key + iv, {}, {}},
        {"short key", key.left(31) + kSeparator + iv, {}, {}},
        {"short IV", key + kSeparator + iv.left(15), {}, {}},
        {"empty file", QByteArray(), {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one file name, so each round replaces the content; a result remembered
        // by path would show up as a failure.
        const QString path = write(QStringLiteral("key.aes"), c.content);
        // A fresh holder for each case, so that the check for an empty key after a refusal cannot
        // see the key of an earlier round.
        VT::SymmetricKey holder;
        if (c.key.isEmpty()) {
            EXPECT_EQ(thrownText<std::runtime_error>([&] { openDBEncryptionKeyFile(holder, path); }),
                      "Invalid db encryption key file");
            // A refused file must leave the caller's key as it was, not half filled.
            EXPECT_TRUE(holder.key.isEmpty());
        } else {
            openDBEncryptionKeyFile(holder, path);
            EXPECT_EQ(holder.key, c.key);
            EXPECT_EQ(holder.iv, c.iv);
        }
    }
    const QString missing = m_dir.filePath(QStringLiteral("missing.aes"));
    VT::SymmetricKey holder;
    EXPECT_EQ(thrownText<std::runtime_error>([&] { openDBEncryptionKeyFile(holder, missing); }),
              ("Cannot open db encryption key file " + missing).toStdString());
}

// Pins the stored format to plain AES-256-CBC with key and IV taken directly from the file, by
// comparing bytes with openssl and then decrypting openssl's output.
TEST_F(StoredValueTest, DatabaseKeyFileEncryptionMatchesOpensslEnc)
{
    const QByteArray key = QByteArray::fromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    const QByteArray iv = QByteArray::fromHex("0f0e0d0c0b0a09080706050403020100");
    QDir(m_dir.path()).mkpath(QStringLiteral("install/certs"));
    const QString keyFile = write(QStringLiteral("install/certs/db_symmetric_key.aes"), key + kSeparator + iv);
    VT::Paths::Settings settings = VT::Paths::settings();
    settings.installationFolder = m_dir.filePath(QStringLiteral("install"));
    vttest::PathsOverride paths(settings);
    // The functions without a path argument look the file up through VT::Paths, so the rest of the
    // test means something only if that lookup gives the file written above.
    ASSERT_EQ(VT::Paths::symmetricKeyFile(), keyFile);

    VT::SymmetricKey material;
    material.key = key;
    material.iv = iv;
    const QByteArray plain("sixteen bytes!!!");
    const QByteArray sealed = encryptUsingDBEncryptionKeyFile(keyFile, plain);
    // The plaintext fills one 16-byte block exactly, and padding then adds a whole further block:
    // 16 + 16 = 32.
    EXPECT_EQ(sealed.size(), 32);
    // Equal output from two separate calls is possible because the IV comes from the file; a
    // random IV would break this and the openssl comparison.
    EXPECT_EQ(encryptUsingDefaultDBEncryptionKeyFile(plain), sealed);
    const QByteArray theirs = vttest::outputOrFail(
        QStringLiteral("openssl"), QStringList{"enc", "-aes-256-cbc"} + opensslKeyArguments(material), plain);
    EXPECT_EQ(theirs, sealed);
    EXPECT_EQ(decryptUsingDBEncryptionKey(theirs), plain);
    EXPECT_EQ(decryptUsingDBEncryptionKeyFile(keyFile, theirs), plain);

    // Empty data never reaches the key file.
    const QString missing = m_dir.filePath(QStringLiteral("missing.aes"));
    // The path names no file, so these calls would throw if they tried to open it.
    EXPECT_TRUE(encryptUsingDBEncryptionKeyFile(missing, QByteArray()).isEmpty());
    EXPECT_TRUE(decryptUsingDBEncryptionKeyFile(missing, QByteArray()).isEmpty());
    EXPECT_TRUE(decryptUsingDBEncryptionKey(QByteArray()).isEmpty());
    // Key-file errors go through, also from the logging forms.
    EXPECT_EQ(thrownText<std::runtime_error>([&] { encryptUsingDBEncryptionKeyFile(missing, plain); }),
              ("Cannot open db encryption key file " + missing).toStdString());
}

// Shows the two ways a failed decryption is reported: the function that uses the default key logs
// a fatal message and returns empty data, while the one given a path throws.
TEST_F(StoredValueTest, DataTheDatabaseKeyCannotDecryptIsLoggedAndGivesNothing)
{
    QDir(m_dir.path()).mkpath(QStringLiteral("install/certs"));
    const QString keyFile = write(QStringLiteral("install/certs/db_symmetric_key.aes"),
                                  QByteArray(32, 'a') + kSeparator + QByteArray(16, 'b'));
    VT::Paths::Settings settings = VT::Paths::settings();
    settings.installationFolder = m_dir.filePath(QStringLiteral("install"));
    vttest::PathsOverride paths(settings);
    // 31 bytes are one block of 16 and 15 left over, so the final decryption step fails whatever
    // the key is.
    const QByteArray foreign = QByteArray(31, 'x'); // not whole blocks

    vttest::LogCapture log(VT::Log::Info);
    EXPECT_TRUE(decryptUsingDBEncryptionKey(foreign).isEmpty());
    const QStringList fatal = log.messages(QStringLiteral("FATAL"));
    ASSERT_EQ(fatal.size(), 1) << qPrintable(log.text());
    EXPECT_TRUE(fatal[0].startsWith(QStringLiteral("[decryptUsingDBEncryptionKey] Cannot decrypt data: Decryption "
                                                   "failed in EVP_DecryptFinal_ex")))
        << qPrintable(fatal[0]);
    // The message goes on in a second line of its own.
    EXPECT_TRUE(
        log.text().contains(QStringLiteral("\n    (Is the encryption key [db_symmetric_key.aes] stale or incorrect?)")))
        << qPrintable(log.text());
    // Same data and same key file as above, but here the error reaches the caller.
    EXPECT_THROW(decryptUsingDBEncryptionKeyFile(keyFile, foreign), std::runtime_error);
}

// Checks both client keys against openssl and, through the log, the order in which
// decryptWithVtcldKeys tries them: symmetric first, RSA after that fails.
TEST_F(StoredValueTest, ClientDataKeysReadWhatOpensslSealedWithTheProjectKeys)
{
    const QByteArray keyFile = vttest::readFile(QString::fromLatin1(SymmetricVtcldCryptography::kResourcePath));
    const QByteArray der = vttest::readFile(QString::fromLatin1(VtcldCryptography::kResourcePath));
    ASSERT_EQ(keyFile.size(), 57);
    ASSERT_FALSE(der.isEmpty());
    const VT::SymmetricKey &key = SymmetricVtcldCryptography::instance().key();
    // Joining the loaded parts with the separator must give back the file byte for byte, which
    // shows that the split lost nothing.
    EXPECT_EQ(key.key + kSeparator + key.iv, keyFile);
    // The openssl process needs a real file for -inkey, so the key is copied out of its resource
    // path.
    const QString derPath = write(QStringLiteral("client.der"), der);

    const QVariantMap value{{QStringLiteral("name"), QStringLiteral("Asset tag")}, {QStringLiteral("id"), 7}};
    // Both openssl calls seal exactly these bytes. The comparison with encryptWithVtcldKey
    // therefore also requires it to serialize the value to the same JSON.
    const QByteArray json = VT::variantToJsonBytes(value);
    const QByteArray bySymmetric = vttest::outputOrFail(
        QStringLiteral("openssl"), QStringList{"enc", "-aes-256-cbc"} + opensslKeyArguments(key), json);
    EXPECT_EQ(encryptWithVtcldKey(value), bySymmetric);

    // The file holds the private key, of which encryption uses the public half. OAEP is
    // randomized, so this result can only be decrypted, not compared byte for byte.
    const QByteArray byRsa = vttest::outputOrFail(
        QStringLiteral("openssl"),
        {"pkeyutl", "-encrypt", "-keyform", "DER", "-inkey", derPath, "-pkeyopt", "rsa_padding_mode:oaep"}, json);

    vttest::LogCapture log(VT::Log::Info);
    EXPECT_EQ(decryptWithVtcldKeys(bySymmetric), QVariant(value));
    // Data that the symmetric key opens logs nothing at this level, so the single message counted
    // below belongs to the RSA data.
    EXPECT_TRUE(log.messages(QStringLiteral("INFO")).isEmpty());
    EXPECT_EQ(decryptWithVtcldKeys(byRsa), QVariant(value));
    const QStringList info = log.messages(QStringLiteral("INFO"));
    ASSERT_EQ(info.size(), 1) << qPrintable(log.text());
    EXPECT_TRUE(info[0].startsWith(QStringLiteral("Symmetric decryption failed: Decryption failed in "
                                                  "EVP_DecryptFinal_ex")))
        << qPrintable(info[0]);
    EXPECT_TRUE(info[0].endsWith(QStringLiteral(". Trying asymmetric decryption."))) << qPrintable(info[0]);

    // Neither key: the RSA error goes to the caller.
    EXPECT_EQ(thrownText<std::runtime_error>([] { decryptWithVtcldKeys(QByteArray(100, 'z')); }),
              "Error decrypting data");
}

// Covers the case where the symmetric step does not throw although the data was sealed with RSA:
// wrong-key output can pass the padding check by chance.
TEST_F(StoredValueTest, NoiseFromTheSymmetricKeyIsTriedWithTheRsaKey)
{
    const VT::SymmetricKey &key = SymmetricVtcldCryptography::instance().key();
    EVP_PKEY *rsa = VtcldCryptography::instance().privateKey();
    const QByteArray json("[1,2,3]");
    // RSA-sealed blocks until one happens to pass the CBC padding check under
    // the symmetric key and yields bytes that are no JSON value.
    QByteArray sealed;
    // OAEP gives a new ciphertext on each call, and roughly one in 256 passes the padding check
    // under an unrelated key. In 20000 attempts about 78 hits are to be expected, so the bound
    // just keeps a broken setup from looping forever.
    for (int attempt = 0; attempt < 20000 && sealed.isEmpty(); ++attempt) {
        const QByteArray candidate = VT::rsaEncrypt(rsa, json);
        // A throw is the usual outcome here and simply means that the next candidate is tried.
        try {
            if (!VT::variantFromJsonBytes(VT::aesCbcDecrypt(key, candidate)).isValid())
                sealed = candidate;
        } catch (const std::runtime_error &) { }
    }
    ASSERT_FALSE(sealed.isEmpty());
    // An invalid JSON value, and not just an exception, must lead on to the RSA key.
    EXPECT_EQ(decryptWithVtcldKeys(sealed), QVariant(QVariantList{1, 2, 3}));

    // Symmetric data whose plaintext is no JSON value stays what it is.
    const QByteArray noJson = VT::aesCbcEncrypt(key, QByteArray("not json"));
    // The result is an invalid variant and no exception, unlike the data above that neither key
    // can open.
    EXPECT_FALSE(decryptWithVtcldKeys(noJson).isValid());
}

// The neighbours 40 and 42 would expose a range test in place of equality, and 0xffffffff covers
// the top of the unsigned range.
TEST(FilesetSubType, OnlyCode41)
{
    for (quint32 code : {0u, 22u, 40u, 42u, 0xffffffffu})
        EXPECT_FALSE(VT::isFilesetSubType41(code)) << code;
    EXPECT_TRUE(VT::isFilesetSubType41(41));
}
