// Certificates and key pairs: building pairs from certificate data, PKCS#12
// bundles (made by the openssl command line, also with -legacy) and the
// built-in default; the chain and name checks; key conversions and
// generation; signing requests checked by openssl; the revocation-list
// checks on lists signed at test time.
#include "security/CertAndPKey.h"
#include "security/CertificateChecks.h"
#include "security/CertificateRequests.h"
#include "security/KeyConversions.h"
#include "security/KeyGeneration.h"
#include "security/OpenSslContext.h"

#include "testing/LogCapture.h"
#include "testing/TestPki.h"
#include "testing/TestSupport.h"

#include <QBuffer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/pem.h>

namespace {

// A root CA, an intermediate CA issued by it, and leaves issued by the
// intermediate.
class CertificatesTest : public ::testing::Test
{
protected:
    // Runs before each test, so no test sees certificates another one made. The order matters: an
    // issuer must exist before it signs. A failed ASSERT here makes googletest skip the test body,
    // so the tests can take the three certificates for granted.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_pki = std::make_unique<vttest::TestPki>(m_dir.filePath(QStringLiteral("pki")));
        // The ca flag is what makes the second certificate an issuer. Without it the leaf below
        // would be signed by a certificate that is no CA, and NameAndSignatureChecks would fail on
        // the intermediate.
        vttest::TestPki::IssueOptions intermediate;
        intermediate.ca = true;
        ASSERT_TRUE(m_pki->createCa(QStringLiteral("root"), QStringLiteral("Test Root")))
            << qPrintable(m_pki->errorString());
        ASSERT_TRUE(m_pki->issueWith(QStringLiteral("intermediate"), QStringLiteral("root"),
                                     QStringLiteral("Test Intermediate"), intermediate))
            << qPrintable(m_pki->errorString());
        ASSERT_TRUE(m_pki->issue(QStringLiteral("leaf"), QStringLiteral("intermediate"), QStringLiteral("leaf.test"),
                                 {}, vttest::TestPki::Usage::Client))
            << qPrintable(m_pki->errorString());
    }

    QSslCertificate cert(const QString &name) const { return m_pki->certificate(name); }
    // Returns the file's bytes unchanged. Tests join several of these into a PEM bundle and
    // compare the result byte for byte with chainPem().
    QByteArray pem(const QString &name) const { return vttest::readFile(m_pki->certPath(name)); }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // A PKCS#12 bundle of the leaf and its key with the given extra
    // certificates, made by openssl with the password (and -legacy when asked).
    QByteArray bundle(const QStringList &extraNames, const QString &password, bool legacy = false)
    {
        // The extras are joined in the order of the names given. Callers use this to put
        // certificates in an awkward order, such as the root before the intermediate, and then
        // check the order that comes out.
        QByteArray extras;
        for (const QString &name : extraNames)
            extras += pem(name);
        // EXPECT instead of ASSERT, because a fatal assertion returns without a value and so
        // cannot be used in a function that returns a QByteArray.
        EXPECT_TRUE(vttest::writeFile(path(QStringLiteral("extras.pem")), extras));
        // The key and main certificate are those of the leaf whatever the extras are. The "pass:"
        // prefix tells openssl that the rest of the argument is the password itself and not the
        // name of a file or variable.
        QStringList arguments{"pkcs12",   "-export",
                              "-inkey",   m_pki->keyPath(QStringLiteral("leaf")),
                              "-in",      m_pki->certPath(QStringLiteral("leaf")),
                              "-passout", "pass:" + password};
        // With no extra names the option is left out altogether, so bundle({}, password) holds
        // just the leaf and its key and should be read back with an empty chain.
        if (!extras.isEmpty())
            arguments += {"-certfile", path(QStringLiteral("extras.pem"))};
        // The option makes openssl use the older PKCS#12 algorithms, which its current defaults
        // have replaced. A reader that handles one kind may still fail on the other.
        if (legacy)
            arguments += QStringLiteral("-legacy");
        return vttest::outputOrFail(QStringLiteral("openssl"), arguments);
    }

    // Declared before m_pki because members are destroyed in reverse order: the directory must
    // outlast the object that keeps its files there.
    QTemporaryDir m_dir;
    std::unique_ptr<vttest::TestPki> m_pki;
};

} // namespace

TEST_F(CertificatesTest, PairsFromCertificateData)
{
    // DER has no begin and end markers. In the "DER of two" row the second certificate starts
    // right where the first one's encoded length ends, so the reader has to go on after the first
    // to find it.
    const QByteArray der = cert(QStringLiteral("leaf")).toDer();
    struct Case
    {
        const char *name;
        QByteArray data;
        // A null certificate here means that nothing could be read from the data.
        QSslCertificate leaf;
        // The certificates after the first, in the order of the data. The "DER of two" row puts
        // the root directly after the leaf although the root did not issue it: reading certificate
        // data takes what follows without checking issuers, unlike appendIssuerCertificate().
        QList<QSslCertificate> chain;
    };
    const Case cases[] = {
        {"one PEM certificate", pem(QStringLiteral("leaf")), cert(QStringLiteral("leaf")), {}},
        {"PEM bundle",
         pem(QStringLiteral("leaf")) + pem(QStringLiteral("intermediate")) + pem(QStringLiteral("root")),
         cert(QStringLiteral("leaf")),
         {cert(QStringLiteral("intermediate")), cert(QStringLiteral("root"))}},
        {"DER", der, cert(QStringLiteral("leaf")), {}},
        {"DER of two",
         der + cert(QStringLiteral("root")).toDer(),
         cert(QStringLiteral("leaf")),
         {cert(QStringLiteral("root"))}},
        {"no certificate", QByteArrayLiteral("nothing here"), QSslCertificate(), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const CertAndPKey pair = CertAndPKey::fromCertificateData(c.data);
        EXPECT_EQ(pair.certificate(), c.leaf);
        EXPECT_EQ(pair.chain(), c.chain);
        // Certificate data carries no private key, so the pair is incomplete until a key comes
        // from elsewhere. The source kind stays 0, unlike kPkcs12Source for a bundle.
        EXPECT_TRUE(pair.key().isNull());
        EXPECT_FALSE(pair.isPkcs12Bundle());
        EXPECT_EQ(pair.sourceKind(), 0);
    }
    const CertAndPKey none;
    EXPECT_TRUE(none.isNull());
    // A null pair gives an empty list and not a list holding one null certificate, so a caller can
    // loop over the result without a check of its own.
    EXPECT_TRUE(none.fullChain().isEmpty());
}

TEST_F(CertificatesTest, ChainsGrowOnlyByTheRightIssuer)
{
    // Candidates are compared with the issuer of the last certificate in the chain, or of the leaf
    // while the chain is empty. The calls below therefore depend on their order.
    CertAndPKey pair(cert(QStringLiteral("leaf")), m_pki->key(QStringLiteral("leaf")));
    EXPECT_FALSE(pair.appendIssuerCertificate(pem(QStringLiteral("root")))) << "not the leaf's issuer";
    EXPECT_FALSE(pair.appendIssuerCertificate("garbage"));
    // Neither refusal left anything behind: a wrong issuer and unreadable data both return false
    // with the chain as it was.
    EXPECT_TRUE(pair.chain().isEmpty());

    // Success moves the point of comparison from the leaf to the intermediate, which is why the
    // same certificate is refused on the next call.
    EXPECT_TRUE(pair.appendIssuerCertificate(pem(QStringLiteral("intermediate"))));
    // Now compared with the intermediate's issuer, the root.
    EXPECT_FALSE(pair.appendIssuerCertificate(pem(QStringLiteral("intermediate"))));
    EXPECT_TRUE(pair.appendIssuerCertificate(cert(QStringLiteral("root")).toDer())) << "DER is taken too";
    // The root is self-signed: it names itself as issuer.
    EXPECT_TRUE(pair.appendIssuerCertificate(pem(QStringLiteral("root"))));

    // Three calls succeeded: intermediate, root and root again. Duplicates are not filtered out,
    // so a caller that keeps appending a self-signed root makes the chain grow each time.
    EXPECT_EQ(pair.chain(), (QList<QSslCertificate>{cert(QStringLiteral("intermediate")), cert(QStringLiteral("root")),
                                                    cert(QStringLiteral("root"))}));
    // The leaf comes first, followed by the three chain entries, which makes four.
    EXPECT_EQ(pair.fullChain().size(), 4);
    EXPECT_EQ(pair.fullChain().first(), cert(QStringLiteral("leaf")));
    // The text starts with the leaf as well, although chain() leaves it out, and repeats the root
    // as often as the chain holds it.
    EXPECT_EQ(pair.chainPem(), pem(QStringLiteral("leaf")) + pem(QStringLiteral("intermediate"))
                                   + pem(QStringLiteral("root")) + pem(QStringLiteral("root")));

    // No key is needed for this answer; it rests on the certificate and on the chain being empty.
    EXPECT_TRUE(CertAndPKey(cert(QStringLiteral("root")), QSslKey()).isSelfSigned());
    EXPECT_FALSE(CertAndPKey(cert(QStringLiteral("root")), QSslKey(), {cert(QStringLiteral("root"))}).isSelfSigned())
        << "a pair with a chain is not self-signed";
    EXPECT_FALSE(CertAndPKey(cert(QStringLiteral("leaf")), QSslKey()).isSelfSigned());
}

TEST_F(CertificatesTest, NameAndSignatureChecks)
{
    EXPECT_TRUE(VT::isCaCertificate(cert(QStringLiteral("root"))));
    EXPECT_TRUE(VT::isCaCertificate(cert(QStringLiteral("intermediate"))));
    EXPECT_FALSE(VT::isCaCertificate(cert(QStringLiteral("leaf")))) << "CA:FALSE";
    // This certificate has no basicConstraints extension at all, while the leaf has one that says
    // CA:FALSE. Both must be refused: a missing statement is not permission to act as a CA.
    ASSERT_TRUE(m_pki->createSelfSignedLeaf(QStringLiteral("plain"), QStringLiteral("No Extensions")));
    EXPECT_FALSE(VT::isCaCertificate(cert(QStringLiteral("plain")))) << "no basicConstraints";

    EXPECT_TRUE(VT::isSignedBy(pem(QStringLiteral("leaf")), cert(QStringLiteral("intermediate"))));
    EXPECT_TRUE(VT::isSignedBy(pem(QStringLiteral("intermediate")), cert(QStringLiteral("root"))));
    // The root stands behind the leaf only through the intermediate. The check covers a single
    // signature and does not walk up a chain.
    EXPECT_FALSE(VT::isSignedBy(pem(QStringLiteral("leaf")), cert(QStringLiteral("root"))));
    // A missing signer and unreadable certificate data both count as not signed, so a caller needs
    // no null check before asking.
    EXPECT_FALSE(VT::isSignedBy(pem(QStringLiteral("leaf")), QSslCertificate()));
    EXPECT_FALSE(VT::isSignedBy("not a certificate", cert(QStringLiteral("root"))));

    EXPECT_TRUE(VT::certificateHasPublicKey(pem(QStringLiteral("leaf"))));
    // PEM markers around valid base64 are not enough; the content must also parse as a
    // certificate.
    EXPECT_FALSE(VT::certificateHasPublicKey("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"));
    EXPECT_FALSE(VT::certificateHasPublicKey(QByteArray()));
    // OpenSSL keeps failures in a queue for the thread until someone takes them out. The failed
    // parses above must leave it empty, or a later and unrelated OpenSSL call could seem to have
    // failed with their error.
    EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(CertificatesTest, IssuerAndRevocationListAddresses)
{
    const struct
    {
        const char *name;
        // Lines in the syntax of openssl's extension configuration, added to the certificate when
        // it is issued.
        QByteArray extensions;
        // An empty string stands for an empty QUrl, which is what the getters give when the
        // certificate names no such address.
        const char *crlUrl;
        const char *caIssuersUrl;
    } cases[] = {
        {"one distribution point", "crlDistributionPoints=URI:http://crl.example/ca.crl\n", "http://crl.example/ca.crl",
         ""},
        {"two distribution points",
         "crlDistributionPoints=URI:http://crl.example/first.crl,URI:http://crl.example/second.crl\n",
         "http://crl.example/first.crl", ""},
        {"authority information access",
         "authorityInfoAccess=OCSP;URI:http://ocsp.example/,caIssuers;URI:http://ca.example/issuer.crt\n", "",
         "http://ca.example/issuer.crt"},
        {"neither", "", "", ""},
    };
    // Numbers the names, addressed1 to addressed4, so each case has files of its own in the PKI
    // directory.
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        vttest::TestPki::IssueOptions options;
        options.extensions = c.extensions;
        const QString name = QStringLiteral("addressed%1").arg(++index);
        ASSERT_TRUE(m_pki->issueWith(name, QStringLiteral("intermediate"), name, options))
            << qPrintable(m_pki->errorString());
        const CertAndPKey pair(cert(name), QSslKey());
        // With two distribution points the first one is returned and the second is ignored. In the
        // authority information access row the OCSP address comes first but must be passed over,
        // since the issuer's certificate is found under caIssuers.
        EXPECT_EQ(pair.crlDistributionPointUrl(), QUrl(QString::fromLatin1(c.crlUrl)));
        EXPECT_EQ(pair.caIssuersUrl(), QUrl(QString::fromLatin1(c.caIssuersUrl)));
        // The issuer address is that of the chain's last certificate.
        const CertAndPKey chained(cert(QStringLiteral("leaf")), QSslKey(), {cert(name)});
        // The leaf is now the pair's own certificate and the issued one its chain. The next
        // missing issuer is that of the chain's end, so the address has to come from there for the
        // chain to be completed.
        EXPECT_EQ(chained.caIssuersUrl(), QUrl(QString::fromLatin1(c.caIssuersUrl)));
    }
    // A pair without a certificate gives empty addresses from both getters.
    EXPECT_TRUE(CertAndPKey().crlDistributionPointUrl().isEmpty());
    EXPECT_TRUE(CertAndPKey().caIssuersUrl().isEmpty());
}

TEST_F(CertificatesTest, SerialNumbersAsSigned64BitNumbers)
{
    const struct
    {
        const char *serial;
        // 0 means that the serial does not fit a signed 64-bit number. 0x7FFFFFFFFFFFFFFF is the
        // largest that does; one more, 0x8000000000000000, would need the sign bit. The ten-byte
        // serial gives 0 too and is not cut down to its low eight bytes.
        qint64 expected;
    } cases[] = {
        {"256", 256},
        {"1", 1},
        {"0x7FFFFFFFFFFFFFFF", Q_INT64_C(0x7FFFFFFFFFFFFFFF)},
        {"0x8000000000000000", 0}, // 64 significant bits
        {"0x0123456789ABCDEF0123", 0},
    };
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.serial);
        vttest::TestPki::IssueOptions options;
        // The serial is passed on as text, decimal or with 0x, since the last case is too long for
        // a 64-bit integer.
        options.serial = QString::fromLatin1(c.serial);
        const QString name = QStringLiteral("serial%1").arg(++index);
        ASSERT_TRUE(m_pki->issueWith(name, QStringLiteral("root"), name, options)) << qPrintable(m_pki->errorString());
        EXPECT_EQ(VT::certificateSerialNumber(cert(name)), c.expected) << cert(name).serialNumber().constData();
    }
    // No certificate gives 0 as well, so 0 alone does not tell a caller whether the certificate
    // was missing or its serial too long. Revocation lookups work on serialNumberBytes() instead.
    EXPECT_EQ(VT::certificateSerialNumber(QSslCertificate()), 0);
}

TEST_F(CertificatesTest, KeysMatchTheirCertificatesAndTheProductCurve)
{
    // Both extra certificates are issued directly by the root with keys of another kind than the
    // leaf's, so that matching the certificate and having the expected curve can be told apart.
    vttest::TestPki::IssueOptions p384;
    p384.keyType = QStringLiteral("ec:secp384r1");
    ASSERT_TRUE(m_pki->issueWith(QStringLiteral("p384"), QStringLiteral("root"), QStringLiteral("p384"), p384));
    vttest::TestPki::IssueOptions rsa;
    rsa.keyType = QStringLiteral("rsa:2048");
    ASSERT_TRUE(m_pki->issueWith(QStringLiteral("rsa"), QStringLiteral("root"), QStringLiteral("rsa"), rsa));

    const struct
    {
        const char *name;
        CertAndPKey pair;
        bool matches;
        // The curve check looks at the key alone. In the row with the root's key it is true
        // although that key does not belong to the leaf, so neither answer can stand in for the
        // other.
        bool expectedCurve;
        const char *fatalLine; // empty: nothing logged
    } cases[] = {
        {"leaf on prime256v1", CertAndPKey(cert(QStringLiteral("leaf")), m_pki->key(QStringLiteral("leaf"))), true,
         true, ""},
        {"another pair's key", CertAndPKey(cert(QStringLiteral("leaf")), m_pki->key(QStringLiteral("root"))), false,
         true, ""},
        {"secp384r1", CertAndPKey(cert(QStringLiteral("p384")), m_pki->key(QStringLiteral("p384"))), true, false,
         "Expected curve prime256v1, got secp384r1. Regenerating the private key."},
        {"RSA", CertAndPKey(cert(QStringLiteral("rsa")), m_pki->key(QStringLiteral("rsa"), QSsl::Rsa)), true, false,
         ""},
        {"no key", CertAndPKey(cert(QStringLiteral("leaf")), QSslKey()), false, false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so the lines compared below come from this case's two calls
        // and not from an earlier one.
        vttest::LogCapture log;
        EXPECT_EQ(c.pair.privateKeyMatchesCertificate(), c.matches);
        EXPECT_EQ(c.pair.hasExpectedCurve(), c.expectedCurve);
        const QStringList fatal = log.messages(QStringLiteral("FATAL"));
        // The lists are compared whole: the secp384r1 key must give its line exactly once. An RSA
        // key and a missing key fail the curve check too, but without a log line, as they have no
        // curve to name.
        const QStringList expected = *c.fatalLine ? QStringList{QString::fromLatin1(c.fatalLine)} : QStringList();
        EXPECT_EQ(fatal, expected);
    }
}

TEST_F(CertificatesTest, KeyConversionsAgreeWithOpenssl)
{
    const QSslKey generated = VT::generateEcKey();
    ASSERT_FALSE(generated.isNull());
    EXPECT_EQ(generated.algorithm(), QSsl::Ec);
    EXPECT_EQ(generated.type(), QSsl::PrivateKey);
    EXPECT_TRUE(CertAndPKey(QSslCertificate(), generated).hasExpectedCurve());
    // Two calls must not return the same key.
    EXPECT_NE(VT::generateEcKey().toPem(), generated.toPem());

    ASSERT_TRUE(vttest::writeFile(path(QStringLiteral("generated.key")), generated.toPem()));
    // The openssl program gives an independent answer. Its DER output is compared byte for byte
    // with what three different paths produce: the QSslKey conversion, the EVP key and the public
    // copy of it.
    const QByteArray opensslPublic =
        vttest::outputOrFail(QStringLiteral("openssl"),
                             {"pkey", "-in", path(QStringLiteral("generated.key")), "-pubout", "-outform", "DER"});
    const QSslKey publicKey = VT::publicKeyOf(generated);
    EXPECT_EQ(publicKey.type(), QSsl::PublicKey);
    EXPECT_EQ(publicKey.toDer(), opensslPublic);
    EXPECT_EQ(VT::publicKeyKind(publicKey), VT::kKeyKindEc);
    EXPECT_EQ(VT::publicKeyKind(cert(QStringLiteral("leaf")).publicKey()), VT::kKeyKindEc);
    // A null key gives a null key, not an error.
    EXPECT_TRUE(VT::publicKeyOf(QSslKey()).isNull());

    // The smart pointer owns the EVP key; the calls below borrow it through get(), so it has to
    // live until the last of them.
    const VT::EvpPkeyPtr evpPrivate = VT::toEvpPrivateKey(generated);
    ASSERT_TRUE(evpPrivate);
    EXPECT_EQ(VT::keyKind(evpPrivate.get()), VT::kKeyKindEc);
    // There and back: the key must come out with the same DER bytes it went in with, or a file
    // rewritten after a conversion would differ.
    EXPECT_EQ(VT::fromEvpPrivateKey(evpPrivate.get()).toDer(), generated.toDer());
    EXPECT_EQ(VT::publicKeyDer(evpPrivate.get()), opensslPublic);
    const VT::EvpPkeyPtr copy = VT::copyEvpPublicKey(evpPrivate.get());
    ASSERT_TRUE(copy);
    EXPECT_EQ(VT::publicKeyDer(copy.get()), opensslPublic);
    EXPECT_TRUE(VT::fromEvpPrivateKey(copy.get()).isNull()) << "the copy holds no private part";
    // The conversion does not quietly derive the public half. A caller that holds a private key
    // has to go through publicKeyOf() first.
    EXPECT_FALSE(VT::toEvpPublicKey(generated)) << "a private QSslKey is no public key";
    EXPECT_TRUE(VT::fromEvpPrivateKey(nullptr).isNull());

    // The built-in default pair supplies an RSA key, so no other key has to be generated to cover
    // that kind.
    const QSslKey rsaKey = CertAndPKey::builtInDefault().key();
    EXPECT_EQ(VT::keyKind(VT::toEvpPrivateKey(rsaKey).get()), VT::kKeyKindRsa);
    // An encrypted key is refused instead of asking for a pass phrase.
    const QByteArray encrypted =
        vttest::outputOrFail(QStringLiteral("openssl"), {"pkey", "-in", path(QStringLiteral("generated.key")),
                                                         "-aes256", "-passout", "pass:secret"});
    // OpenSSL's default callback asks for the pass phrase on the terminal, which would leave a
    // background process waiting for an answer.
    EXPECT_FALSE(VT::readPrivateKeyPem(encrypted));
    EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(CertificatesTest, BuiltInDefaultIsASelfSignedPairWithItsRsaKey)
{
    const CertAndPKey pair = CertAndPKey::builtInDefault();
    // Fatal, because the checks below say nothing useful about a null pair.
    ASSERT_FALSE(pair.isNull());
    EXPECT_TRUE(pair.isSelfSigned());
    EXPECT_EQ(pair.key().algorithm(), QSsl::Rsa);
    EXPECT_EQ(pair.key().length(), 2048);
    EXPECT_TRUE(pair.privateKeyMatchesCertificate());
    EXPECT_TRUE(pair.chain().isEmpty());
    EXPECT_FALSE(pair.isPkcs12Bundle());
    // An RSA key has no named curve, so the built-in pair fails this check even though it is
    // complete and its key matches.
    EXPECT_FALSE(pair.hasExpectedCurve());
}

TEST_F(CertificatesTest, SigningRequestsVerifyWithOpenssl)
{
    const QSslKey key = VT::generateEcKey();
    // The ë takes two bytes in UTF-8. A subject written in another encoding would no longer
    // contain the name as compared below.
    const QString commonName = QStringLiteral("Zoë's computer");
    struct Made
    {
        const char *name;
        QByteArray request;
        QByteArray keyPem;
    };
    QBuffer keyFile;
    ASSERT_TRUE(keyFile.open(QIODevice::WriteOnly));
    // Called before the table is built, so keyFile already holds the new key when the second row
    // copies its data.
    const QByteArray withNewKey = VT::createCertificateRequestWithNewKey(commonName, &keyFile);
    const Made made[] = {
        {"given key", VT::createCertificateRequestPem(commonName, key.toPem()), key.toPem()},
        {"new key", withNewKey, keyFile.data()},
    };
    for (const Made &m : made) {
        SCOPED_TRACE(m.name);
        ASSERT_TRUE(m.request.startsWith("-----BEGIN CERTIFICATE REQUEST-----")) << m.request.constData();
        // Both rounds use the same file name; the second request overwrites the first.
        ASSERT_TRUE(vttest::writeFile(path(QStringLiteral("request.csr")), m.request));
        // With -verify openssl checks the request's signature with the public key inside it, which
        // shows that the private key was at hand. Without -nameopt utf8 it would print the ë as an
        // escape and the name would not be found.
        const vttest::ProgramRun checked =
            vttest::runProgram(QStringLiteral("openssl"), {"req", "-in", path(QStringLiteral("request.csr")), "-verify",
                                                           "-noout", "-subject", "-nameopt", "utf8"});
        ASSERT_TRUE(checked.ok) << checked.errorOutput.constData();
        EXPECT_TRUE(checked.output.contains(commonName.toUtf8())) << checked.output.constData();
        // The public key is taken out by openssl and must be the public half of the key that was
        // given or written. Otherwise the certificate issued for the request could not be used
        // with that key.
        const QByteArray requestKey = vttest::outputOrFail(
            QStringLiteral("openssl"), {"req", "-in", path(QStringLiteral("request.csr")), "-noout", "-pubkey"});
        const QSslKey requestPublic(requestKey, QSsl::Ec, QSsl::Pem, QSsl::PublicKey);
        const QSslKey written(m.keyPem, QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
        ASSERT_FALSE(written.isNull());
        EXPECT_EQ(requestPublic, VT::publicKeyOf(written));
        EXPECT_TRUE(CertAndPKey(QSslCertificate(), written).hasExpectedCurve());
    }

    // A failed step gives no request, and no key is written without one.
    EXPECT_TRUE(VT::createCertificateRequestPem(commonName, "not a key").isEmpty());
    // Never opened, so writing the key fails. No request may come out then: a certificate issued
    // for it would belong to a key that nobody kept.
    QBuffer closed;
    EXPECT_TRUE(VT::createCertificateRequestWithNewKey(commonName, &closed).isEmpty());
    EXPECT_TRUE(VT::createCertificateRequestWithNewKey(commonName, nullptr).isEmpty());
    EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(CertificatesTest, Pkcs12BundlesFromOpenssl)
{
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "current");
        // The root is passed before the intermediate, the reverse of the expected chain. The ä in
        // the password shows that openssl and the reader turn it into the same bytes, for both
        // kinds of bundle.
        const QByteArray data =
            bundle({QStringLiteral("root"), QStringLiteral("intermediate")}, QStringLiteral("pässword"), legacy);
        // Starts as true, so finding false afterwards proves that the call wrote to it.
        bool wrongPassword = true;
        const CertAndPKey pair = CertAndPKey::fromPkcs12(data, QStringLiteral("pässword"), &wrongPassword);
        EXPECT_FALSE(wrongPassword);
        EXPECT_EQ(pair.certificate(), cert(QStringLiteral("leaf")));
        EXPECT_EQ(pair.chain(),
                  (QList<QSslCertificate>{cert(QStringLiteral("intermediate")), cert(QStringLiteral("root"))}))
            << "issuer first, whatever the order in the bundle";
        EXPECT_TRUE(pair.privateKeyMatchesCertificate());
        EXPECT_TRUE(pair.isPkcs12Bundle());
        EXPECT_EQ(pair.sourceKind(), CertAndPKey::kPkcs12Source);
        EXPECT_FALSE(pair.isSelfSigned());

        // A wrong password gives a null pair with source kind 0 and sets the flag. The flag is
        // what separates this case, where asking again makes sense, from data that is no bundle.
        const CertAndPKey wrong = CertAndPKey::fromPkcs12(data, QStringLiteral("guess"), &wrongPassword);
        EXPECT_TRUE(wrongPassword);
        EXPECT_TRUE(wrong.isNull());
        EXPECT_EQ(wrong.sourceKind(), 0);
    }

    // This bundle has no extras, so the chain read from the file must be empty.
    ASSERT_TRUE(vttest::writeFile(path(QStringLiteral("bundle.p12")), bundle({}, QStringLiteral("x"))));
    bool wrongPassword = true;
    const CertAndPKey fromFile =
        CertAndPKey::fromPkcs12File(path(QStringLiteral("bundle.p12")), QStringLiteral("x"), &wrongPassword);
    EXPECT_FALSE(wrongPassword);
    EXPECT_EQ(fromFile.certificate(), cert(QStringLiteral("leaf")));
    EXPECT_TRUE(fromFile.chain().isEmpty());

    // Not a bundle at all: a default pair, and no wrong password.
    const CertAndPKey garbage = CertAndPKey::fromPkcs12("not pkcs12", QStringLiteral("x"), &wrongPassword);
    EXPECT_FALSE(wrongPassword);
    EXPECT_TRUE(garbage.isNull());
    // The flag may be null for callers that do not need it. A file that cannot be read gives a
    // pair that is no bundle.
    EXPECT_FALSE(CertAndPKey::fromPkcs12File(path(QStringLiteral("missing.p12")), QString(), nullptr).isPkcs12Bundle());
    EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(CertificatesTest, Pkcs12KeepsTheLatestLeafAndReportsStrayCertificates)
{
    // The same subject and issuer as the leaf but valid for 90 days, so the bundle holds two
    // certificates for one name and the end of validity decides between them.
    vttest::TestPki::IssueOptions longer;
    longer.usage = vttest::TestPki::Usage::Client;
    longer.days = 90;
    ASSERT_TRUE(m_pki->issueWith(QStringLiteral("renewed"), QStringLiteral("intermediate"), QStringLiteral("leaf.test"),
                                 longer));
    ASSERT_TRUE(m_pki->createCa(QStringLiteral("stray"), QStringLiteral("Stray CA")));

    // Has to exist before the bundle is read, since the report on the stray certificate is logged
    // during that call.
    vttest::LogCapture log;
    const QByteArray data = bundle(
        {QStringLiteral("renewed"), QStringLiteral("intermediate"), QStringLiteral("stray"), QStringLiteral("root")},
        QStringLiteral("pw"));
    const CertAndPKey pair = CertAndPKey::fromPkcs12(data, QStringLiteral("pw"), nullptr);
    // The bundle's main certificate was the leaf, but the one that expires later is chosen even
    // though it came in among the extras.
    EXPECT_EQ(pair.certificate(), cert(QStringLiteral("renewed")));
    EXPECT_EQ(pair.chain(),
              (QList<QSslCertificate>{cert(QStringLiteral("intermediate")), cert(QStringLiteral("root"))}));
    // The message names the stray CA alone. The older leaf was set aside too but is not reported,
    // and the intermediate and root found their place in the chain.
    EXPECT_EQ(log.messages(QStringLiteral("FATAL")),
              QStringList{QStringLiteral(
                  "READING A PKCS12 file, the following certificates Stray CA were not part of the chain")});
}

TEST_F(CertificatesTest, RevocationListChecks)
{
    const QDateTime last(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC);
    // Whole seconds: the list's times have no finer resolution.
    constexpr qint64 kFiveYearsSeconds = 5 * 365 * 86400;
    // Counted from the current time, so the list is still valid whenever the test runs. The
    // distance is 5 * 365 * 86400 = 157680000 seconds.
    const QDateTime next =
        QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() + kFiveYearsSeconds, Qt::UTC);
    const QDateTime past(QDate(2024, 6, 1), QTime(0, 0), Qt::UTC);
    // Gives a null pointer when the text is not a list. The three results are checked together
    // below, before they are used.
    auto load = [](const QByteArray &pemData) {
        VT::BioPtr bio = VT::memoryBio(pemData);
        return VT::X509CrlPtr(PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr));
    };
    const VT::X509CrlPtr current = load(m_pki->crlPem(QStringLiteral("intermediate"), {1001, 77}, last, next));
    const VT::X509CrlPtr outdated = load(m_pki->crlPem(QStringLiteral("intermediate"), {}, last, past));
    // An invalid date leaves the next update out of the list, which the format allows.
    const VT::X509CrlPtr endless = load(m_pki->crlPem(QStringLiteral("intermediate"), {}, last, QDateTime()));
    ASSERT_TRUE(current && outdated && endless) << qPrintable(m_pki->errorString());

    EXPECT_TRUE(VT::isCrlSignedBy(current.get(), cert(QStringLiteral("intermediate"))));
    // The root issued the intermediate but did not sign its list. As with certificates, the direct
    // signer is what counts.
    EXPECT_FALSE(VT::isCrlSignedBy(current.get(), cert(QStringLiteral("root"))));
    EXPECT_FALSE(VT::isCrlSignedBy(current.get(), QSslCertificate()));
    EXPECT_FALSE(VT::isCrlSignedBy(nullptr, cert(QStringLiteral("intermediate"))));

    EXPECT_EQ(VT::crlNextUpdateTime(current.get()), next);
    // QDateTime compares points in time, so the comparison with a UTC value above holds in
    // whatever time zone. This line fixes the form in which the time is returned.
    EXPECT_EQ(VT::crlNextUpdateTime(current.get()).timeSpec(), Qt::LocalTime);
    EXPECT_EQ(VT::crlNextUpdateTime(outdated.get()), past);
    EXPECT_FALSE(VT::crlNextUpdateTime(endless.get()).isValid());
    EXPECT_FALSE(VT::crlNextUpdateTime(nullptr).isValid());

    EXPECT_FALSE(VT::isCrlOutdated(current.get()));
    EXPECT_TRUE(VT::isCrlOutdated(outdated.get()));
    // Without a next update there is no way to show that the list is still current, so the answer
    // errs towards fetching a new one.
    EXPECT_TRUE(VT::isCrlOutdated(endless.get())) << "no next update counts as outdated";
    EXPECT_TRUE(VT::isCrlOutdated(nullptr)) << "no list counts as outdated";
    EXPECT_EQ(ERR_peek_error(), 0u);
}
