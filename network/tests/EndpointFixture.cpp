#include "network/tests/EndpointFixture.h"

#include <QJsonArray>
#include <QJsonDocument>

QVariant jsonValue(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error == QJsonParseError::NoError)
        return document.toVariant();
    // Bare scalars ("true") are no document for QJsonDocument.
    const QJsonDocument wrapped = QJsonDocument::fromJson("[" + bytes + "]", &error);
    // An empty body would pass as "[]" and yield a value from an empty array, so it is left to the
    // last return. "true" becomes "[true]" and gives the boolean, while text that is not JSON
    // stays as bytes.
    if (error.error == QJsonParseError::NoError && !bytes.isEmpty())
        return wrapped.array().first().toVariant();
    return QVariant(bytes);
}

void EndpointTest::SetUp()
{
    RestTest::SetUp();
    if (HasFatalFailure())
        return;
    vttest::StandinHttpsServer::Options options;
    options.certificatePath = m_pki->certPath(QStringLiteral("server"));
    options.keyPath = m_pki->keyPath(QStringLiteral("server"));
    // The server asks for a certificate but also accepts clients without one, so the cases can
    // check for both.
    options.askClientCertificate = true;
    m_standin = std::make_unique<vttest::ManagementServerStandin>(options);
    ASSERT_TRUE(m_standin->isListening());
}

void EndpointTest::TearDown()
{
    m_standin.reset();
    RestTest::TearDown();
}

CertAndPKey EndpointTest::clientIdentity() const
{
    return CertAndPKey{m_pki->certificate(QStringLiteral("client")), m_pki->key(QStringLiteral("client"))};
}

void EndpointTest::checkRequests(const std::vector<Expected> &cases)
{
    for (const Expected &c : cases) {
        SCOPED_TRACE(c.name);
        m_standin->http().clearRequests();
        const NetworkReply reply = c.call();
        EXPECT_TRUE(reply.errorString.isEmpty()) << qPrintable(reply.errorMessage());
        const QList<vttest::RecordedRequest> requests = m_standin->http().requests();
        // A wrong count ends the whole table, not just this case, because first() below needs an
        // element.
        ASSERT_EQ(requests.size(), 1);
        const vttest::RecordedRequest &got = requests.first();
        EXPECT_EQ(got.method, c.method);
        EXPECT_EQ(got.target, c.target);
        EXPECT_FALSE(vttest::ManagementServerStandin::endpointOf(got.method, got.path).isEmpty());
        if (c.contentType == "-")
            EXPECT_FALSE(got.hasHeader("Content-Type")) << got.header("Content-Type").constData();
        else
            EXPECT_EQ(got.header("Content-Type"), c.contentType);
        EXPECT_EQ(jsonValue(got.body), jsonValue(c.body)) << got.body.constData();
        EXPECT_EQ(got.hasHeader("VTAdminId") || got.hasHeader("VTAdminName"), false);
        EXPECT_EQ(!got.clientCertificate.isNull(), c.clientCertificate);
        if (c.clientCertificate) {
            EXPECT_EQ(got.clientCertificate, clientIdentity().certificate());
        }
    }
}
