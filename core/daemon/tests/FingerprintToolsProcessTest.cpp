// The fingerprint tools and the certificate-clearing tool of the real vtcld,
// run through the sandbox; the clearing tool talks to the stand-in server
// over TLS and trusts its CA through the data root's trust store.
#include "testing/Sandbox.h"
#include "testing/ManagementServerStandin.h"
#include "testing/TestPki.h"
#include "testing/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSettings>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <optional>

namespace {

// Runs vtcld as a child process and checks its exit code, what it prints on each stream and the
// value it leaves in the settings file. The base fixture owns one sandbox whose folders outlive
// each run, so a test can seed the store, run a tool and read the result back. The certificate
// fixture adds generated certificates and a local TLS server, and its tests also inspect the
// requests that server recorded. The last test starts vtcld without arguments as a service, stops
// it with SIGTERM and then reads the same store.
constexpr int kToolTimeoutMs = 60000;
const QString kClientName = QStringLiteral("fingerprint-test-client");
const QByteArray kToken = QByteArrayLiteral("{8b2a3b20-3d7e-6b44-f5f3-81d1a8d4c7f4}");

QString sha1Text(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
}

// The fingerprint of a container whose client name is kClientName.
QByteArray expectedFingerprint()
{
    // The "3" is part of the hashed input, not a suffix of the digest: the bytes hashed are
    // "fingerprint-test-client3".
    return sha1Text(kClientName.toUtf8() + "3").toLatin1();
}

// Every run is a fresh vtcld process on the same sandbox folders.
class SandboxedToolTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(sandbox.isValid()); }

    // namedContainer: the machine identity is kClientName; otherwise the
    // container has no name and the identity is empty.
    vttest::ToolRun run(const QStringList &arguments, bool namedContainer = true)
    {
        // The variables are set on a copy made for this run, not on the fixture's sandbox, so a
        // test can choose for each run whether the container has a name.
        vttest::Sandbox once(sandbox);
        once.setEnvironment(QStringLiteral("VANTRELL_INSIDE_DOCKER_VERSION"), QStringLiteral("24.0"));
        if (namedContainer)
            once.setEnvironment(QStringLiteral("VTCLD_CLIENT_NAME"), kClientName);
        return vttest::finishRun(once, once.start(arguments), kToolTimeoutMs);
    }

    QString storeFile() const { return sandbox.hostPath(QStringLiteral("/etc/xdg/Vantrell/Client.conf")); }
    // Returns the QVariant rather than a string so that a caller can tell a missing key (invalid)
    // from a key that holds an empty value. The QSettings object is built for each call because
    // vtcld rewrites the file between calls.
    QVariant stored() const
    {
        return QSettings(storeFile(), QSettings::IniFormat).value(QStringLiteral("ClientMachineFingerprint"));
    }
    // Seeds the store as if an earlier run had written it. The QSettings destructor writes the
    // change to disk, so the value is in the file before the next vtcld process starts.
    void putStored(const QString &value)
    {
        QDir().mkpath(QFileInfo(storeFile()).path());
        QSettings store(storeFile(), QSettings::IniFormat);
        store.setValue(QStringLiteral("ClientMachineFingerprint"), value);
    }

    vttest::Sandbox sandbox;
};

using FingerprintToolsTest = SandboxedToolTest;

} // namespace

// The four runs build on each other through the one store: the first fills it, the second must
// leave a foreign value alone, the third empties it and the fourth fills it again. Reordering them
// changes what each one finds.
TEST_F(FingerprintToolsTest, PrintsStoresReusesAndRecomputesAfterClearing)
{
    vttest::ToolRun r = run({"-fingerprint"});
    ASSERT_TRUE(r.finished) << r.err.constData();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, expectedFingerprint() + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(stored().toString().toLatin1(), expectedFingerprint());

    // A stored value is what the tool prints, whatever the machine computes.
    const QString other = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    putStored(other);
    // When both options are given, the first one decides. Here the value is printed and stays
    // stored; with the order reversed below, it is cleared and no fingerprint is printed.
    r = run({"-fingerprint", "-clearStoredFingerprint"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, other.toLatin1() + "\n");
    EXPECT_EQ(stored().toString(), other);

    r = run({"-clearStoredFingerprint", "-fingerprint"});
    ASSERT_TRUE(r.finished) << r.err.constData();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "fingerprint removed\n");
    EXPECT_EQ(r.err, "");
    // Clearing leaves the key in place with an empty value instead of deleting it, hence valid but
    // empty. The run after this shows that an empty value counts as not stored.
    EXPECT_TRUE(stored().isValid());
    EXPECT_EQ(stored().toString(), QString());

    r = run({"-fingerprint"});
    EXPECT_EQ(r.out, expectedFingerprint() + "\n");
    EXPECT_EQ(stored().toString().toLatin1(), expectedFingerprint());
}

TEST_F(FingerprintToolsTest, KnownBadStoredValueIsReplaced)
{
    // This value has the same form as a good one, 40 hex digits, so it must be recognised by its
    // content. The foreign value in the test above has that form too and is kept.
    putStored(sha1Text("1"));
    const vttest::ToolRun r = run({"-fingerprint"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, expectedFingerprint() + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(stored().toString().toLatin1(), expectedFingerprint());
}

TEST_F(FingerprintToolsTest, AStoreThatCannotBeWrittenIsNotReportedAsCleared)
{
    // A folder where the settings file belongs cannot be written, even by root.
    ASSERT_TRUE(QDir().mkpath(storeFile()));
    const vttest::ToolRun r = run({"-clearStoredFingerprint"});
    ASSERT_TRUE(r.finished) << r.err.constData();
    EXPECT_EQ(r.exitCode, 1);
    // The success line must not be printed before the write is known to have failed; the outcome
    // appears on stderr alone.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "The stored fingerprint could not be removed: its settings file cannot be written.\n");
}

// With an empty identity there is no expected value to compute, so the test checks the form of the
// output and compares the runs with each other.
TEST_F(FingerprintToolsTest, MachineWithoutIdentityGetsOneRandomFingerprintUntilCleared)
{
    static const QRegularExpression line(QStringLiteral("^[0-9a-f]{40}\n$"));
    const vttest::ToolRun first = run({"-fingerprint"}, false);
    ASSERT_TRUE(first.finished) << first.err.constData();
    EXPECT_EQ(first.exitCode, 0);
    EXPECT_TRUE(line.match(QString::fromLatin1(first.out)).hasMatch()) << first.out.constData();
    EXPECT_EQ(first.err, "");

    // This is a new process, so an equal value can only have come from the store; a second random
    // draw would differ.
    EXPECT_EQ(run({"-fingerprint"}, false).out, first.out);
    EXPECT_EQ(run({"-clearStoredFingerprint"}, false).out, "fingerprint removed\n");
    const vttest::ToolRun fresh = run({"-fingerprint"}, false);
    EXPECT_TRUE(line.match(QString::fromLatin1(fresh.out)).hasMatch()) << fresh.out.constData();
    // A fingerprint derived from the empty identity would come out the same again after clearing.
    // A different one shows that it is drawn at random.
    EXPECT_NE(fresh.out, first.out);
}

namespace {

// A stand-in authorisation service whose CA the sandboxed vtcld trusts
// through "/var/Vantrell/trust_store".
class ClearCertificateTest : public SandboxedToolTest
{
protected:
    // The order matters: the certificate files must exist before the server is given their paths,
    // and the CA must be in the trust store before a test starts vtcld. The port is read from the
    // running server later, when arguments are built.
    void SetUp() override
    {
        SandboxedToolTest::SetUp();
        ASSERT_TRUE(pkiDir.isValid());
        ASSERT_TRUE(pki.createStandardSet()) << qPrintable(pki.errorString());
        vttest::StandinHttpsServer::Options options;
        options.certificatePath = pki.certPath(QStringLiteral("server"));
        options.keyPath = pki.keyPath(QStringLiteral("server"));
        // A TLS client sends its certificate only when the server asks for one. The token tests
        // run against the same setting without a client certificate installed, so the request must
        // not be a requirement.
        options.askClientCertificate = true;
        server = std::make_unique<vttest::ManagementServerStandin>(options);
        ASSERT_TRUE(server->isListening());
        const QString trustStore = sandbox.hostPath(QStringLiteral("/var/Vantrell/trust_store"));
        ASSERT_TRUE(QDir().mkpath(trustStore));
        ASSERT_TRUE(QFile::copy(pki.certPath(QStringLiteral("ca")), trustStore + QStringLiteral("/test-ca.crt")));
    }

    // Puts the extra arguments after the host and port. An empty list leaves out -token, which
    // makes the tool use the client certificate.
    QStringList toServer(const QStringList &more) const
    {
        return QStringList{QStringLiteral("-clearCertificate"), QStringLiteral("-serverHost"),
                           QStringLiteral("127.0.0.1"), QStringLiteral("-serverPort"), QString::number(server->port())}
               + more;
    }
    // The first line on stdout once host and port are accepted. It is printed before the
    // connection is made, so runs that fail later show it too.
    QByteArray requestLine() const
    {
        return "Making request to 127.0.0.1:" + QByteArray::number(server->port()) + "\n";
    }
    // Places the pair as client.crt and client.key in the data root, which SetUp already created
    // along with the trust store. QFile::copy does not overwrite, so a second call in the same
    // test would fail.
    void installClientCertificate()
    {
        for (const char *name : {"crt", "key"}) {
            // The names are wrapped in QLatin1String because comparing two const char pointers
            // would compare addresses, not text.
            const QString from = QLatin1String(name) == QLatin1String("crt") ? pki.certPath(QStringLiteral("client"))
                                                                             : pki.keyPath(QStringLiteral("client"));
            ASSERT_TRUE(
                QFile::copy(from, sandbox.hostPath(QStringLiteral("/var/Vantrell/client.") + QLatin1String(name))));
        }
    }

    // Members are built in the order they are declared: the folder must exist before pki takes its
    // path. Destruction runs in reverse, so the server goes before the folder that holds its
    // certificate and key.
    QTemporaryDir pkiDir;
    vttest::TestPki pki{pkiDir.path()};
    std::unique_ptr<vttest::ManagementServerStandin> server;
};

// Builds an answer such as {"SUCCESS": ["someone-else"]}. The tool echoes an unexpected payload
// unchanged, so the spacing here is part of the expected error text.
QByteArray listed(const char *key, const QByteArray &fingerprint)
{
    return "{\"" + QByteArray(key) + "\": [\"" + fingerprint + "\"]}";
}

} // namespace

TEST_F(ClearCertificateTest, MissingValuesAndBadPortsFailBeforeAnyRequest)
{
    struct Case
    {
        QStringList arguments;
        QByteArray out;
        QByteArray err;
    };
    // Expected when no token is given, since this test does not install a client certificate.
    const QByteArray noCertificate = "Client could not get the local certificate.\n";
    const QByteArray noToken = "You need to specify the token after the -token parameter.\n";
    // The cases also fix the order of the checks. With port 70000 and a -token that lacks its
    // value, the port error wins and stdout stays empty; with 65535 the request line is printed
    // first and only then is the token missed. Without -serverPort the port is 20443.
    const Case cases[] = {
        {{"-clearCertificate", "-serverHost"},
         "",
         "You need to specify the server host after the serverHost parameter.\n"},
        {{"-clearCertificate", "-serverHost", "h.example", "-serverPort"},
         "",
         "You need to specify the server port after the serverPort parameter.\n"},
        {{"-clearCertificate", "-serverHost", "h.example", "-serverPort", "20x"}, "", "Invalid port specified: 20x\n"},
        {{"-clearCertificate", "-serverHost", "h.example", "-token"}, "Making request to h.example:20443\n", noToken},
        // A port outside 1 to 65535 is refused like a word.
        {{"-clearCertificate", "-serverHost", "h.example", "-serverPort", "70000", "-token"},
         "",
         "Invalid port specified: 70000\n"},
        {{"-clearCertificate", "-serverHost", "h.example", "-serverPort", "-5", "-token"},
         "",
         "Invalid port specified: -5\n"},
        {{"-clearCertificate", "-serverHost", "h.example", "-serverPort", "0", "-token"},
         "",
         "Invalid port specified: 0\n"},
        {{"-clearCertificate", "-serverHost", "h.example", "-serverPort", "65535", "-token"},
         "Making request to h.example:65535\n",
         noToken},
        {{"-clearCertificate", "-serverHost", "h.example"}, "Making request to h.example:20443\n", noCertificate},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const vttest::ToolRun r = run(c.arguments);
        ASSERT_TRUE(r.finished) << r.err.constData();
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err) << r.err.constData();
    }
    EXPECT_EQ(server->http().requests().size(), 0);
}

TEST_F(ClearCertificateTest, TokenRequestListsTheFingerprintAndReportsTheAnswer)
{
    const QByteArray fp = expectedFingerprint();
    struct Case
    {
        const char *name;
        QByteArray listName;                              // the list the accepting stand-in names the device in
        std::optional<vttest::ScriptedResponse> response; // replaces the stand-in's answer
        QByteArray out;                                   // after "Making request to ..." and "Using token."
        QByteArray err;                                   // a prefix when errIsPrefix
        bool errIsPrefix;
        int exitCode;
    };
    // Well formed and marked as a success, but it names another device. The tool must look for its
    // own fingerprint in the list and not trust the list name alone.
    const QByteArray foreign = listed("SUCCESS", "someone-else");
    // In the "not a map" case the list name holds a complete JSON array, and the expected error
    // shows that array as the whole payload. "Not found" exits with 0 because nothing is left to
    // clear, while "error" exits with 1.
    const Case cases[] = {
        {"success", "SUCCESS", {}, "Cleared the certificate successfully.\n", "", false, 0},
        {"not found",
         "NOT_FOUND",
         {},
         "The certificate was not found for this device. This can mean that its certificate is revoked already.\n",
         "",
         false,
         0},
        {"error", "ERROR", {}, "", "An error occurred when revoking the certificate.\n", false, 1},
        {"other device", "SUCCESS", vttest::ScriptedResponse::json(200, foreign), "",
         "The server returned an unexpected payload: " + foreign + "\n", false, 1},
        {"not a map",
         "[\"" + fp + "\"]",
         {},
         "",
         "The server returned an unexpected payload: [\"" + fp + "\"]\n",
         false,
         1},
        {"forbidden", "SUCCESS", vttest::ScriptedResponse::json(403, "{}"), "",
         "The server rejected the request. Please check your token and that the corresponding admin has the rights "
         "to modify clients.\n",
         false, 1},
        {"server failure", "SUCCESS", vttest::ScriptedResponse::text(500, "broken"), "",
         "Could not contact the server: ", true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // One server serves all the cases, so both resets are needed. Without the first, the count
        // of one request below would fail from the second case on; without the second, "not a map"
        // would still get the answer set for "other device".
        server->http().clearRequests();
        server->clearAnswers();
        vttest::ManagementServerStandin::Data data;
        data.clearedListName = c.listName;
        server->setData(data);
        if (c.response)
            server->setAnswer("clear_certificates", *c.response);

        const vttest::ToolRun r = run(toServer({QStringLiteral("-token"), QString::fromLatin1(kToken)}));
        ASSERT_TRUE(r.finished) << r.err.constData();
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.out, requestLine() + "Using token.\n" + c.out);
        // The text after the prefix is not fixed, but it must exist. The prefix has 30 characters,
        // so the prefix and a newline alone make 31 and fail; at least 32 are needed.
        if (c.errIsPrefix)
            EXPECT_TRUE(r.err.startsWith(c.err) && r.err.endsWith("\n") && r.err.size() > c.err.size() + 1)
                << r.err.constData();
        else
            EXPECT_EQ(r.err, c.err) << r.err.constData();
        // The token is a credential and must not show up in either stream, whichever way the
        // request ends.
        EXPECT_FALSE(r.out.contains(kToken) || r.err.contains(kToken));

        const QList<vttest::RecordedRequest> requests = server->http().requestsTo("/auth/client/clear_certificates");
        // Exactly one request, also after a 403 or 500: the tool does not retry.
        ASSERT_EQ(requests.size(), 1);
        EXPECT_EQ(requests[0].query, "identifier=device_id");
        // The header value is the bare Base64 of the token, with no scheme word such as Basic or
        // Bearer before it.
        EXPECT_EQ(requests[0].header("Authorization"), kToken.toBase64());
        // Comparing parsed JSON leaves the spacing free but requires an array with this device's
        // fingerprint as its single entry.
        EXPECT_EQ(QJsonDocument::fromJson(requests[0].body).toVariant(),
                  QVariant(QVariantList{QString::fromLatin1(fp)}));
    }
}

TEST_F(ClearCertificateTest, WithoutTokenTheClientCertificateIsPresented)
{
    installClientCertificate();
    using Scenario = vttest::ManagementServerStandin::Scenario;
    struct Case
    {
        Scenario scenario;
        QByteArray out;
        QByteArray err;
        int exitCode;
    };
    // The exit code does not follow the stream: the refused case writes its message to stderr and
    // still exits with 0.
    const Case cases[] = {
        {Scenario::Accepting, "Cleared the certificate successfully.\n", "", 0},
        // 400: revoked already, nothing left to clear.
        {Scenario::Refusing, "", "The corresponding certificate could not be revoked. Was it revoked already?\n", 0},
        {Scenario::Failing, "", "Could not contact the server. It could be due to invalid client certificate.\n", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.scenario));
        server->http().clearRequests();
        server->setScenario(c.scenario);

        const vttest::ToolRun r = run(toServer({}));
        ASSERT_TRUE(r.finished) << r.err.constData();
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.out, requestLine() + "Using client certificate.\n" + c.out);
        EXPECT_EQ(r.err, c.err) << r.err.constData();
        // The path ends in the singular clear_certificate; the token request above goes to
        // clear_certificates.
        const QList<vttest::RecordedRequest> requests = server->http().requestsTo("/auth/client/clear_certificate");
        ASSERT_EQ(requests.size(), 1);
        // The device is identified by the certificate from the TLS handshake, so the headers that
        // the token request carries are absent.
        EXPECT_EQ(requests[0].clientCertificate, pki.certificate(QStringLiteral("client")));
        EXPECT_FALSE(requests[0].hasHeader("Authorization"));
        EXPECT_FALSE(requests[0].hasHeader("Content-Type"));
    }
}

TEST_F(ClearCertificateTest, HostComesFromThePreferencesWithoutServerHost)
{
    // Only the host comes from the preferences. The port is still passed as an argument because
    // the server's port is known only at run time.
    ASSERT_TRUE(sandbox.setPreferences("[General]\nserver=127.0.0.1\n"));
    const vttest::ToolRun r =
        run({QStringLiteral("-clearCertificate"), QStringLiteral("-serverPort"), QString::number(server->port()),
             QStringLiteral("-token"), QString::fromLatin1(kToken)});
    ASSERT_TRUE(r.finished) << r.err.constData();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, requestLine() + "Using token.\nCleared the certificate successfully.\n");
    EXPECT_EQ(r.err, "") << r.err.constData();
}

TEST_F(ClearCertificateTest, UntrustedServerIsNotContacted)
{
    // Takes away the CA that SetUp installed, so the server's certificate no longer leads to a
    // trusted root.
    QFile::remove(sandbox.hostPath(QStringLiteral("/var/Vantrell/trust_store/test-ca.crt")));
    const vttest::ToolRun r = run(toServer({QStringLiteral("-token"), QString::fromLatin1(kToken)}));
    ASSERT_TRUE(r.finished) << r.err.constData();
    EXPECT_EQ(r.exitCode, 1);
    // Both progress lines come before the TLS handshake, so they are printed although it fails.
    EXPECT_EQ(r.out, requestLine() + "Using token.\n");
    EXPECT_TRUE(r.err.startsWith("Could not contact the server: ")) << r.err.constData();
    EXPECT_TRUE(server->http().requestsTo("/auth/client/clear_certificates").isEmpty());
}

namespace {
constexpr int kServiceStartTimeoutMs = 60000;
constexpr int kServiceStopTimeoutMs = 60000;
} // namespace

TEST_F(FingerprintToolsTest, TheServiceClearsTheStoredFingerprintWhenTheClientNameFollowsANewHostName)
{
    // Differs from expectedFingerprint(), so a value that was kept can be told from one that was
    // computed again.
    const QString kept = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    struct Case
    {
        const char *name;
        QByteArray clientName;
        bool cleared;
    };
    // Both cases run with syncComputerName=0, so the client name alone makes the difference: an
    // empty one clears the fingerprint, one equal to the host name keeps it.
    const Case cases[] = {
        {"empty client name", QByteArray(), true},
        {"client name is the host name", QSysInfo::machineHostName().toUtf8(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Seeded again for each case, because the first case is expected to clear it.
        putStored(kept);
        ASSERT_TRUE(
            sandbox.setPreferences("[General]\ndebugLevel=99\nsyncComputerName=0\nvtUser=" + c.clientName + "\n"));
        vttest::Sandbox service(sandbox);
        service.setEnvironment(QStringLiteral("VANTRELL_INSIDE_DOCKER_VERSION"), QStringLiteral("24.0"));
        service.setEnvironment(QStringLiteral("VTCLD_CLIENT_NAME"), kClientName);
        ASSERT_TRUE(service.start({}));
        // SIGTERM is sent only after this line has been logged, so that the service is not stopped
        // halfway through its start.
        ASSERT_TRUE(service.waitForLogLine(QStringLiteral("[MainController] Using period of"), kServiceStartTimeoutMs))
            << service.logText().toStdString();
        ASSERT_TRUE(service.sendSignal(SIGTERM));
        // The store is read only after the process has gone, when it can no longer change the
        // file.
        ASSERT_TRUE(service.waitForExit(kServiceStopTimeoutMs));

        // Once cleared, whatever later asked for the fingerprint computed it anew.
        if (c.cleared)
            EXPECT_TRUE(stored().toString().isEmpty() || stored().toString().toLatin1() == expectedFingerprint())
                << qPrintable(stored().toString());
        else
            EXPECT_EQ(stored().toString(), kept);
        // The sandbox is shared by both cases. A log left over from the first would already
        // contain the line the second one waits for.
        QFile::remove(sandbox.logFile());
    }
}
