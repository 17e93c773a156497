/*
 * Checks that the client's certificate and private key are read from two fixed file names in a
 * data root, and that each part loads or fails independently of the other. Certificates and keys
 * are generated in one temporary directory, and the tests place chosen contents under the expected
 * names in another. The keeper is then constructed over that root and asked for the pair, in which
 * an absent or unreadable part is null.
 */
#include "security/ClientSecurity.h"

#include "testing/TestPki.h"
#include "testing/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The client's certificate keeper with a data root of the test's own.
using FolderSecurity = ClientSecurity;

class SecurityFilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(pki.createCa(QStringLiteral("ca"), QStringLiteral("Vtcld Test CA")))
            << qPrintable(pki.errorString());
        ASSERT_TRUE(pki.issue(QStringLiteral("client"), QStringLiteral("ca"), QStringLiteral("device"), {},
                              vttest::TestPki::Usage::Client))
            << qPrintable(pki.errorString());
    }
    // Places a file in the data root. QFile::copy does not overwrite, so each name can be used
    // once per test. A failed assertion leaves only this helper, not the calling test.
    void copyIn(const QString &from, const char *name)
    {
        ASSERT_TRUE(QFile::copy(from, root.filePath(QLatin1String(name))));
    }

    // The generated files stay apart from root, so the keeper sees only what a test puts there.
    // This member must precede pki, which is built from its path.
    QTemporaryDir dir;
    QTemporaryDir root;
    vttest::TestPki pki{dir.path()};
};

} // namespace

TEST_F(SecurityFilesTest, FilePathsLieInTheDataRoot)
{
    // The root is still empty here: the paths are formed whether or not the files exist.
    FolderSecurity security(root.path());
    EXPECT_EQ(security.privateKeyFilePath(), root.filePath(QStringLiteral("client.key")));
    EXPECT_EQ(security.certificateFilePath(), root.filePath(QStringLiteral("client.crt")));
}

TEST_F(SecurityFilesTest, LoadsTheCertificateAndItsEllipticCurveKey)
{
    copyIn(pki.certPath(QStringLiteral("client")), "client.crt");
    copyIn(pki.keyPath(QStringLiteral("client")), "client.key");

    const CertAndPKey pair = FolderSecurity(root.path()).loadCertAndPKey();
    EXPECT_EQ(pair.certificate(), pki.certificate(QStringLiteral("client")));
    // Fatal, since the algorithm and PEM comparisons below mean something only for a loaded key.
    ASSERT_FALSE(pair.key().isNull());
    EXPECT_EQ(pair.key().algorithm(), QSsl::Ec);
    EXPECT_EQ(pair.key().toPem(), pki.key(QStringLiteral("client")).toPem());
}

TEST_F(SecurityFilesTest, MissingOrUnreadableFilesGiveNullParts)
{
    const QByteArray certificate = vttest::readFile(pki.certPath(QStringLiteral("client")));
    const QByteArray key = vttest::readFile(pki.keyPath(QStringLiteral("client")));
    const QByteArray garbage = QByteArrayLiteral("not PEM at all\n");
    struct Case
    {
        const char *name;
        QByteArray certificateFile; // not written when null
        QByteArray keyFile;         // not written when null
        bool certificateLoads;
        bool keyLoads;
    };
    // The last case holds well-formed PEM of the wrong kind: a certificate in the key file gives a
    // null key, just as garbage does.
    const Case cases[] = {
        {"no files", {}, {}, false, false},
        {"certificate only", certificate, {}, true, false},
        {"key only", {}, key, false, true},
        {"garbage key", certificate, garbage, true, false},
        {"garbage certificate", garbage, key, false, true},
        {"key file holds the certificate", certificate, certificate, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh root for each case; otherwise the client.crt written for "certificate only"
        // would still be there when "key only" runs.
        QTemporaryDir caseRoot;
        ASSERT_TRUE(caseRoot.isValid());
        if (!c.certificateFile.isNull()) {
            ASSERT_TRUE(vttest::writeFile(caseRoot.filePath(QStringLiteral("client.crt")), c.certificateFile));
        }
        if (!c.keyFile.isNull()) {
            ASSERT_TRUE(vttest::writeFile(caseRoot.filePath(QStringLiteral("client.key")), c.keyFile));
        }

        const CertAndPKey pair = FolderSecurity(caseRoot.path()).loadCertAndPKey();
        EXPECT_EQ(!pair.certificate().isNull(), c.certificateLoads);
        EXPECT_EQ(!pair.key().isNull(), c.keyLoads);
    }
}
