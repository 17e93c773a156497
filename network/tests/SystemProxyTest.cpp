// The system-wide proxy factory: its answers for the system's proxies (read
// from the environment, as on a desktop), the stored credentials encrypted
// with the database key file, and REST calls through a real HTTP proxy with
// basic authentication (tinyproxy) to the stand-in management server.
#include "network/SystemWideProxyFactory.h"
#include "network/VPPRestClient.h"
#include "security/DBEncryptionKeyFile.h"
#include "network/tests/EndpointFixture.h"
#include "testing/EnvironmentOverride.h"
#include "testing/LogCapture.h"
#include "testing/PathsOverride.h"
#include "testing/TestSupport.h"
#include "testing/TinyProxy.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkReply>
#include <QRandomGenerator>

namespace {

// Builds one stored credential. Type, host and port are what the factory matches on; user and
// password are what it hands out.
gpb_server::ProxyAuthentication entry(gpb_server::ProxyAuthentication::ProxyProtocol protocol, const char *host,
                                      quint32 port, const char *user, const char *password)
{
    gpb_server::ProxyAuthentication e;
    e.set_protocol(protocol);
    e.set_hostname(host);
    e.set_port(port);
    e.set_username(user);
    e.set_password(password);
    return e;
}

// Keeps the order of the list, which matters because the first matching entry wins.
gpb_server::ProxyAuthentications credentials(std::initializer_list<gpb_server::ProxyAuthentication> entries)
{
    gpb_server::ProxyAuthentications all;
    for (const gpb_server::ProxyAuthentication &e : entries)
        *all.add_authentications() = e;
    return all;
}

// Protobuf messages have no equality operator, so the tests compare their serialized bytes. The
// same bytes are what the encrypted store must contain once decrypted.
QByteArray serialized(const gpb_server::ProxyAuthentications &message)
{
    return QByteArray::fromStdString(message.SerializeAsString());
}

const auto kHttp = gpb_server::ProxyAuthentication::HTTPProtocol;
const auto kSocks = gpb_server::ProxyAuthentication::SOCKSProtocol;

// The proxy variables Qt reads, all unset, for the length of a test.
struct ProxyEnvironment
{
    vttest::EnvironmentOverride http{"http_proxy", std::nullopt};
    vttest::EnvironmentOverride https{"https_proxy", std::nullopt};
    vttest::EnvironmentOverride all{"all_proxy", std::nullopt};
    vttest::EnvironmentOverride none{"no_proxy", std::nullopt};
};

// A data root and installation folder of the test's own, with a database
// key file, and a proxy settings store without proxy keys.
class ProxySettingsFixture
{
public:
    ProxySettingsFixture()
        : m_paths(settings())
    {
        QDir().mkpath(m_dir.filePath(QStringLiteral("install/certs")));
        // 32 bytes are an AES-256 key and 16 bytes its CBC initialization vector. Both are kept as
        // members so that openssl can be given the same pair later.
        m_key = randomBytes(32);
        m_iv = randomBytes(16);
        // The key file holds the raw key, a line with the separator and the raw vector, with no
        // newline after the vector.
        vttest::writeFile(keyFile(), m_key + "\n__sep__\n" + m_iv);
        // Removes proxy keys left in the store, so each test starts from "absent"; the destructor
        // does the same for whoever comes next.
        clear();
    }
    ~ProxySettingsFixture() { clear(); }

    QString keyFile() const { return VT::Paths::symmetricKeyFile(); }
    // Each access opens the store anew. The temporary QSettings is destroyed at the end of the
    // statement, which writes pending changes out, so the next access sees them.
    QByteArray storedValue() const { return VT::proxySettings()->value(QStringLiteral("proxyConfig")).toByteArray(); }
    void store(const QByteArray &value) { VT::proxySettings()->setValue(QStringLiteral("proxyConfig"), value); }
    // What `openssl enc -d` makes of the stored value with the key file's key.
    QByteArray opensslDecrypted() const
    {
        // Decrypts with an independent tool, so a mistake shared by the program's own encrypt and
        // decrypt functions would still show. openssl takes key and vector as hex text, hence
        // toHex, and reads the cipher text from the stored value.
        return vttest::outputOrFail(QStringLiteral("openssl"),
                                    {QStringLiteral("enc"), QStringLiteral("-d"), QStringLiteral("-aes-256-cbc"),
                                     QStringLiteral("-K"), QString::fromLatin1(m_key.toHex()), QStringLiteral("-iv"),
                                     QString::fromLatin1(m_iv.toHex())},
                                    storedValue());
    }

private:
    static QByteArray randomBytes(int count)
    {
        QByteArray bytes(count, '\0');
        // bounded(256) yields 0 to 255, so any byte value can occur, including zero.
        for (char &c : bytes)
            c = char(QRandomGenerator::global()->bounded(256));
        return bytes;
    }
    // Called from the constructor's initializer list, when only m_dir exists yet; it must not
    // touch the members declared after it.
    VT::Paths::Settings settings() const
    {
        VT::Paths::Settings s;
        s.dataRoot = m_dir.filePath(QStringLiteral("data"));
        s.installationFolder = m_dir.filePath(QStringLiteral("install"));
        return s;
    }
    static void clear()
    {
        // Holds one store object for both removals, so they are written together when it goes out
        // of scope.
        const std::unique_ptr<QSettings> store = VT::proxySettings();
        store->remove(QStringLiteral("proxyConfig"));
        store->remove(QStringLiteral("useSystemProxySettings"));
    }

    // Has to stay the first member: m_paths is initialized from settings(), which reads this
    // folder. The reverse order of destruction also keeps the folder until the path override has
    // ended.
    QTemporaryDir m_dir;
    vttest::PathsOverride m_paths;
    QByteArray m_key;
    QByteArray m_iv;
};

} // namespace

// Compares the factory's answer entry by entry with what Qt itself reports for the same
// environment, so the test does not depend on how a platform orders or filters its proxies.
TEST(SystemWideProxyFactory, AnswersTheSystemsProxiesWithStoredCredentials)
{
    // Declared before the per-case variable, so that one is set on top of a clean environment and
    // undone first.
    ProxyEnvironment environment;
    // The entries are chosen as traps: two for the same proxy, of which the first must win; an
    // HTTP entry ahead of the SOCKS one on port 1080, told apart only by type; and a host that
    // differs from the queried one only in case.
    SystemWideProxyFactory factory(credentials({
        entry(kHttp, "127.0.0.1", 3128, "first", "p1"),
        entry(kHttp, "127.0.0.1", 3128, "second", "p2"),
        entry(kHttp, "127.0.0.1", 1080, "http-on-socks-port", "x"),
        entry(kSocks, "127.0.0.1", 1080, "socks-user", "p3"),
        entry(kHttp, "LOCALHOST", 8080, "other-case", "x"),
    }));
    // A host and port make this a plain TCP query, while the URL below makes a request query. The
    // factory must treat HTTP proxies differently for the two.
    const QNetworkProxyQuery tcp(QStringLiteral("server.example"), 443);
    const QNetworkProxyQuery url(QUrl(QStringLiteral("https://server.example/api")));
    // Which stored entry each system proxy must carry: the first with the
    // same type, host (exactly) and port.
    const auto expectedCredentials = [](const QNetworkProxy &proxy) -> std::pair<QString, QString> {
        if (proxy.type() == QNetworkProxy::HttpProxy && proxy.hostName() == QLatin1String("127.0.0.1")
            && proxy.port() == 3128)
            return {QStringLiteral("first"), QStringLiteral("p1")};
        if (proxy.type() == QNetworkProxy::HttpProxy && proxy.hostName() == QLatin1String("127.0.0.1")
            && proxy.port() == 1080)
            return {QStringLiteral("http-on-socks-port"), QStringLiteral("x")};
        if (proxy.type() == QNetworkProxy::Socks5Proxy && proxy.hostName() == QLatin1String("127.0.0.1")
            && proxy.port() == 1080)
            return {QStringLiteral("socks-user"), QStringLiteral("p3")};
        // Reached for localhost:8080, since the stored "LOCALHOST" is not an exact match, and for
        // port 9999. Such a proxy is still returned, but without credentials.
        return {};
    };
    const struct
    {
        const char *name;
        const char *variable;
        const char *value;
        // A pointer to one of the two queries above, so that the loop can tell by its address
        // which kind it is dealing with.
        const QNetworkProxyQuery *query;
        QNetworkProxy::ProxyType urlType; // what a URL query must find among the system's answers
    } cases[] = {
        {"no system proxy", nullptr, nullptr, &url, QNetworkProxy::NoProxy},
        {"http proxy for a plain connection", "http_proxy", "http://127.0.0.1:3128", &tcp, QNetworkProxy::NoProxy},
        {"http proxy for a URL", "https_proxy", "http://127.0.0.1:3128", &url, QNetworkProxy::HttpProxy},
        {"socks proxy for a plain connection", "all_proxy", "socks5://127.0.0.1:1080", &tcp, QNetworkProxy::NoProxy},
        {"socks proxy for a URL", "https_proxy", "socks5://127.0.0.1:1080", &url, QNetworkProxy::Socks5Proxy},
        {"host names compare exactly", "https_proxy", "http://localhost:8080", &url, QNetworkProxy::HttpProxy},
        {"no stored entry", "https_proxy", "http://127.0.0.1:9999", &url, QNetworkProxy::HttpProxy},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Stays empty for the case without a variable. In the other cases the override lasts for
        // one round, so no case sees the proxy of the one before.
        std::optional<vttest::EnvironmentOverride> variable;
        if (c.variable)
            variable.emplace(c.variable, QByteArray(c.value));
        const vttest::LogCapture log(VT::Log::Trace, "CLIENT");
        // The system's own answer (its backend decides which entries and in
        // what order); the factory keeps it and only adds credentials.
        const QList<QNetworkProxy> system = QNetworkProxyFactory::systemProxyForQuery(*c.query);
        const QList<QNetworkProxy> proxies = factory.queryProxy(*c.query);
        // Fatal because the loop reads both lists by the same index. It also states that the
        // factory neither adds nor drops entries.
        ASSERT_EQ(proxies.size(), system.size());
        // Starts true where no particular proxy is expected, so the check after the loop only
        // bites for cases that name a type.
        bool found = c.urlType == QNetworkProxy::NoProxy;
        for (qsizetype k = 0; k < proxies.size(); ++k) {
            // A plain connection cannot go through an HTTP proxy: it goes direct.
            const bool direct = system[k].type() == QNetworkProxy::NoProxy
                                || (c.query == &tcp && system[k].type() == QNetworkProxy::HttpProxy);
            if (direct) {
                // A direct entry must be bare: for the plain connection the HTTP proxy from the
                // system's list is replaced by NoProxy in the same position, and no stored user
                // may stick to it.
                EXPECT_EQ(proxies[k].type(), QNetworkProxy::NoProxy) << k;
                EXPECT_TRUE(proxies[k].user().isEmpty()) << k;
                continue;
            }
            EXPECT_EQ(proxies[k].type(), system[k].type());
            EXPECT_EQ(proxies[k].hostName(), system[k].hostName());
            EXPECT_EQ(proxies[k].port(), system[k].port());
            const auto [user, password] = expectedCredentials(system[k]);
            EXPECT_EQ(proxies[k].user(), user) << k;
            EXPECT_EQ(proxies[k].password(), password) << k;
            found = found || proxies[k].type() == c.urlType;
        }
        EXPECT_TRUE(found) << "the system's answer lacks the configured proxy";
        // Looks for user names as well as passwords, with logging at its most detailed level.
        for (const char *secret : {"p1", "p2", "p3", "first", "socks-user"})
            EXPECT_FALSE(log.contains(QString::fromLatin1(secret))) << secret;
    }
    const struct
    {
        // An int and not the enum, so that a value outside it can be passed: 7 must map to
        // NoProxy.
        int protocol;
        QNetworkProxy::ProxyType type;
    } types[] = {{kHttp, QNetworkProxy::HttpProxy}, {kSocks, QNetworkProxy::Socks5Proxy}, {7, QNetworkProxy::NoProxy}};
    for (const auto &t : types)
        EXPECT_EQ(SystemWideProxyFactory::proxyTypeFor(t.protocol), t.type) << t.protocol;
}

// Covers the round trip through the store first, then damaged or unencrypted values, and last a
// missing key file. The steps share one store, so each relies on what the one before left there.
TEST(ProxySettings, CredentialsAreStoredEncryptedWithTheKeyFile)
{
    ProxySettingsFixture fixture;
    // Capturing starts before the first write, because the last check of the test searches all
    // that was logged since.
    const vttest::LogCapture log(VT::Log::Trace, "CLIENT");
    EXPECT_TRUE(VT::useSystemProxySettings()) << "absent means on";
    VT::proxySettings()->setValue(QStringLiteral("useSystemProxySettings"), false);
    EXPECT_FALSE(VT::useSystemProxySettings());

    const gpb_server::ProxyAuthentications stored = credentials(
        {entry(kHttp, "proxy.example", 3128, "alice", "SecretProxyPassword"), entry(kSocks, "s", 1080, "bob", "pw2")});
    ASSERT_TRUE(VT::writeProxyConfig(stored));
    EXPECT_FALSE(fixture.storedValue().contains("SecretProxyPassword"));
    // The stored value is exactly the encrypted message: once decrypted there is nothing around
    // it.
    EXPECT_EQ(fixture.opensslDecrypted(), serialized(stored));
    // Starts false, so that the true expected below must have been set by the read.
    bool ok = false;
    EXPECT_EQ(serialized(VT::readProxyConfig(true, &ok)), serialized(stored));
    EXPECT_TRUE(ok);
    // Naming the key file explicitly must give the same result as the default lookup.
    EXPECT_EQ(serialized(VT::readProxyConfigWithKey(fixture.keyFile(), &ok)), serialized(stored));
    EXPECT_TRUE(ok);

    // Values that are not what was written: what could be read, and ok false.
    const gpb_server::ProxyAuthentications one = credentials({entry(kHttp, "h", 1, "u", "p")});
    // The three bytes cut off belong to the second entry, so the first one remains complete in the
    // serialized form.
    const QByteArray truncated = serialized(stored).left(serialized(stored).size() - 3);
    const struct
    {
        const char *name;
        QByteArray value;
        bool decrypt;
        bool ok;
        // The serialized credentials expected back. An empty value counts as no credentials and is
        // a success, whereas text that does not decrypt gives the same empty result with ok false;
        // only the flag separates the two.
        QByteArray read;
    } values[] = {
        {"absent", QByteArray(), true, true, QByteArray()},
        {"plain, read as plain", serialized(one), false, true, serialized(one)},
        {"not encrypted with the key", "certainly not cipher text", true, false, QByteArray()},
    };
    for (const auto &v : values) {
        SCOPED_TRACE(v.name);
        fixture.store(v.value);
        // Starts as the opposite of the expected flag, so a read that leaves it alone fails the
        // row.
        bool readOk = !v.ok;
        EXPECT_EQ(serialized(VT::readProxyConfig(v.decrypt, &readOk)), v.read);
        EXPECT_EQ(readOk, v.ok);
    }
    // A truncated message keeps the entries before the cut.
    fixture.store(encryptUsingDefaultDBEncryptionKeyFile(truncated));
    const gpb_server::ProxyAuthentications partial = VT::readProxyConfig(true, &ok);
    EXPECT_FALSE(ok);
    // Partial results are handed over together with ok false, so a caller that needs complete
    // credentials has to look at the flag.
    ASSERT_GE(partial.authentications_size(), 1);
    EXPECT_EQ(partial.authentications(0).SerializeAsString(), stored.authentications(0).SerializeAsString());

    // A key file that cannot be read: nothing read, nothing written in the clear.
    QFile::remove(fixture.keyFile());
    // Works without a key file because empty credentials need no encryption: the setting is
    // removed instead of being written.
    ASSERT_TRUE(VT::writeProxyConfig(credentials({})));
    EXPECT_FALSE(VT::proxySettings()->contains(QStringLiteral("proxyConfig"))) << "empty credentials remove the key";
    // With the key already gone, the failed write must not bring it back in any form.
    EXPECT_FALSE(VT::writeProxyConfig(stored));
    EXPECT_FALSE(VT::proxySettings()->contains(QStringLiteral("proxyConfig")));
    // The store needs some content here: an empty value would read as success, as the table above
    // shows, and would not exercise the missing key file.
    fixture.store(QByteArray("x"));
    EXPECT_EQ(VT::readProxyConfig(true, &ok).authentications_size(), 0);
    EXPECT_FALSE(ok);
    for (const char *secret : {"SecretProxyPassword", "pw2"})
        EXPECT_FALSE(log.contains(QString::fromLatin1(secret))) << secret;
}

// Installs the factory three times under changing settings: switched off, switched on with nothing
// stored, and with stored credentials, which take precedence over the fallback.
TEST(ProxySettings, InstallerFollowsTheSwitchAndFallsBackToGivenCredentials)
{
    ProxySettingsFixture fixture;
    ProxyEnvironment environment;
    // Declared after the environment that clears all variables; the other way round it would be
    // unset again.
    const vttest::EnvironmentOverride proxy("https_proxy", QByteArray("http://127.0.0.1:3128"));
    const QNetworkProxyQuery url(QUrl(QStringLiteral("https://server.example/")));
    // Same type, host and port as the proxy in the variable, so its user name appearing in an
    // answer proves the fallback was used.
    const gpb_server::ProxyAuthentications fallback = credentials({entry(kHttp, "127.0.0.1", 3128, "fb", "fbp")});

    VT::proxySettings()->setValue(QStringLiteral("useSystemProxySettings"), false);
    const vttest::LogCapture log(VT::Log::Info, "CLIENT");
    VT::installSystemWideProxyFactory(fallback, true);
    // value(0) copes with an empty list by giving a default proxy, whose user is empty too.
    EXPECT_TRUE(QNetworkProxyFactory::proxyForQuery(url).value(0).user().isEmpty()) << "nothing installed";
    EXPECT_TRUE(log.contains(QStringLiteral("Network proxy will use system settings: NO")));

    // Removing the key, rather than setting it to true, relies on the rule that an absent switch
    // means on.
    VT::proxySettings()->remove(QStringLiteral("useSystemProxySettings"));
    VT::installSystemWideProxyFactory(fallback, true);
    EXPECT_TRUE(log.contains(QStringLiteral("Network proxy will use system settings: YES")));
    EXPECT_EQ(QNetworkProxyFactory::proxyForQuery(url).value(0).user(), QStringLiteral("fb"));
    ASSERT_TRUE(VT::writeProxyConfig(credentials({entry(kHttp, "127.0.0.1", 3128, "stored", "sp")})));
    // The stored credentials are picked up by installing again after the write. They match the
    // same proxy as the fallback, so the user name tells which of the two was taken.
    VT::installSystemWideProxyFactory(fallback, true);
    EXPECT_EQ(QNetworkProxyFactory::proxyForQuery(url).value(0).user(), QStringLiteral("stored"));
    // The application proxy factory is global to the process and would otherwise answer for later
    // tests. Qt deletes the old factory when it is replaced.
    QNetworkProxyFactory::setApplicationProxyFactory(nullptr);
}

namespace {

// The stand-in management server behind a real proxy that asks for
// "proxyuser" / "proxy-pass"; the factory installed with the stored
// credentials of the test.
class ProxiedRestTest : public EndpointTest
{
protected:
    void SetUp() override
    {
        EndpointTest::SetUp();
        if (HasFatalFailure())
            return;
        m_proxy = std::make_unique<vttest::TinyProxy>(m_dir.filePath(QStringLiteral("proxy")),
                                                      QStringLiteral("proxyuser"), QStringLiteral("proxy-pass"));
        ASSERT_TRUE(m_proxy->start()) << qPrintable(m_proxy->errorString());
        // Possible only now, since the proxy has to be running before its port goes into the
        // variable. The factory learns the proxy's address from here, not from the stored
        // credentials.
        m_proxyVariable.set(QByteArray("http://127.0.0.1:") + QByteArray::number(m_proxy->port()));
        // Qt never asks a proxy about loopback addresses or "localhost": the
        // client names the stand-in by another name that the proxy resolves
        // to the loopback address the stand-in listens on: this computer's
        // own name, or else a name below "localhost" (a minimal system
        // without /etc/hosts resolves those through the name service).
        const auto loopback = [](const QString &host) {
            return QHostInfo::fromName(host).addresses().contains(QHostAddress(QHostAddress::LocalHost));
        };
        m_host = QHostInfo::localHostName();
        if (!loopback(m_host))
            m_host = QStringLiteral("vtcld-proxy-test.localhost");
        if (!loopback(m_host))
            GTEST_SKIP() << "neither this computer's name nor a name below localhost resolves to 127.0.0.1";
        m_vpp = VPPRestClient::instance();
        // Uses the substitute name chosen above; with "localhost" the call would go direct and the
        // proxy would not be tested.
        m_vpp->configure(m_host, m_standin->port(), QStringLiteral("shared"), false);
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even when SetUp failed or skipped, so these steps must cope
        // with a proxy that was never created. The factory goes first, so nothing is routed to the
        // proxy once it has ended.
        QNetworkProxyFactory::setApplicationProxyFactory(nullptr);
        m_proxy.reset();
        EndpointTest::TearDown();
    }

    // Call this before making a request: SetUp starts the proxy but installs no factory. The
    // password is a parameter so that a test can store a wrong one.
    void installWithPassword(const char *password)
    {
        ASSERT_TRUE(
            VT::writeProxyConfig(credentials({entry(kHttp, "127.0.0.1", m_proxy->port(), "proxyuser", password)})));
        // The fallback is empty, so credentials that reach the proxy can only have come from the
        // encrypted store.
        VT::installSystemWideProxyFactory(gpb_server::ProxyAuthentications(), true);
    }

    ProxySettingsFixture m_settings;
    ProxyEnvironment m_environment;
    // Declared after m_environment, which also covers https_proxy: this override is applied later
    // and undone earlier. It starts unset until SetUp knows the port.
    vttest::EnvironmentOverride m_proxyVariable{"https_proxy", std::nullopt};
    std::unique_ptr<vttest::TinyProxy> m_proxy;
    // The shared client instance, which the fixture does not own and does not delete.
    VPPRestClient *m_vpp = nullptr;
    QString m_host; // the stand-in's name for the client
};

} // namespace

TEST_F(ProxiedRestTest, CallCarriesTheStoredCredentialsThroughTheProxy)
{
    installWithPassword("proxy-pass");
    const vttest::LogCapture log(VT::Log::Trace, "CLIENT");
    const NetworkReply reply = m_vpp->inviteUrl(QStringLiteral("F"), 42);
    EXPECT_TRUE(reply.errorString.isEmpty()) << qPrintable(reply.errorMessage());
    EXPECT_EQ(reply.json.toMap().value(QStringLiteral("url")).toString(),
              QStringLiteral("https://invite.example/join"));
    // The arguments "F" and 42 end up as the last two parts of the path.
    EXPECT_EQ(m_standin->http().requests().value(0).target, QByteArray("/api/vppv2/invite_url/F/42"));
    const QByteArray proxyLog = m_proxy->log();
    // HTTPS travels through an HTTP proxy as a CONNECT tunnel, so this line shows that the call
    // did not go direct, and that the proxy was given the name to resolve.
    EXPECT_TRUE(proxyLog.contains("CONNECT " + m_host.toUtf8() + ':' + QByteArray::number(m_standin->port())))
        << proxyLog.constData();
    EXPECT_FALSE(log.contains(QStringLiteral("proxy-pass")));
}

TEST_F(ProxiedRestTest, WrongPasswordEndsInTheProxyAuthenticationError)
{
    // Host, port and user still match, so the factory does supply credentials and it is the proxy
    // that turns them down.
    installWithPassword("not-the-password");
    const NetworkReply reply = m_vpp->inviteUrl(QStringLiteral("F"), 42);
    EXPECT_NE(reply.networkError, 0);

    // Only asks that the message mentions the proxy, in any case, and leaves the rest of the
    // wording open.
    EXPECT_TRUE(reply.errorMessage().contains(QStringLiteral("proxy"), Qt::CaseInsensitive))
        << qPrintable(reply.errorMessage());
    EXPECT_TRUE(m_standin->http().requests().isEmpty());
}

TEST_F(ProxiedRestTest, ProxyThatIsDownEndsInAClearError)
{
    installWithPassword("proxy-pass");
    // Stopped after the factory is installed and with the variable still naming its port, so the
    // call is sent to a proxy that no longer listens.
    m_proxy->stop();
    const NetworkReply reply = m_vpp->inviteUrl(QStringLiteral("F"), 42);
    EXPECT_NE(reply.networkError, 0);
    EXPECT_TRUE(reply.errorMessage().contains(QStringLiteral("Proxy connection refused")))
        << qPrintable(reply.errorMessage());
    EXPECT_TRUE(m_standin->http().requests().isEmpty());
}
