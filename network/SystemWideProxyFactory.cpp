/*
 * Supplies Qt's application-wide proxy lookup with the operating system's proxies and adds stored
 * credentials to those that match. The credentials live as one serialized protobuf message in the
 * program's settings, encrypted on writing and decrypted on reading. installSystemWideProxyFactory
 * reads the switch and the credentials once and gives the factory its own copy. A later
 * writeProxyConfig therefore changes nothing for the running process until the factory is
 * installed again.
 */
#include "network/SystemWideProxyFactory.h"

#include "core/Log.h"
#include "core/PlatformHooks.h"
#include "security/DBEncryptionKeyFile.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <functional>
#include <stdexcept>

namespace {

const QString kUseSystemProxySettings = QStringLiteral("useSystemProxySettings");
const QString kProxyConfig = QStringLiteral("proxyConfig");

// Proxy types that queryProxy hands out for URL requests only. SOCKS 5 is not among them, so it
// also serves plain socket queries.
bool needsUrlRequest(QNetworkProxy::ProxyType type)
{
    return type == QNetworkProxy::HttpProxy || type == QNetworkProxy::HttpCachingProxy
           || type == QNetworkProxy::FtpCachingProxy;
}

QString applicationName()
{
    QString name = QCoreApplication::applicationName();
    // Without a set name, the program path supplies one: "/opt/tool.bin" gives "tool", as baseName
    // stops at the first dot.
    if (name.isEmpty() && !QCoreApplication::arguments().isEmpty())
        name = QFileInfo(QCoreApplication::arguments().constFirst()).baseName();
    return name;
}

gpb_server::ProxyAuthentications parsed(const QByteArray &bytes, bool *ok)
{
    gpb_server::ProxyAuthentications authentications;
    // A truncated or corrupt value keeps what parsed before the fault.
    const bool parsedWhole =
        authentications.ParsePartialFromArray(bytes.constData(), int(bytes.size())) && authentications.IsInitialized();
    if (ok)
        *ok = parsedWhole;
    return authentications;
}

// An empty `decrypt` function means that the value is stored in the clear. An absent value skips
// decryption, since there is nothing to decrypt, and parses as an empty message.
gpb_server::ProxyAuthentications readStored(const std::function<QByteArray(const QByteArray &)> &decrypt, bool *ok)
{
    const QByteArray stored = VT::proxySettings()->value(kProxyConfig).toByteArray();
    QByteArray plain = stored;
    if (decrypt && !stored.isEmpty()) {
        try {
            plain = decrypt(stored);
        } catch (const std::exception &e) {
            VT_LOG(VT::Log::Fatal, QStringLiteral("[readProxyConfig] Cannot decrypt the proxy configuration: %1")
                                       .arg(QString::fromUtf8(e.what())));
            if (ok)
                *ok = false;
            return {};
        }
        // writeProxyConfig removes the key rather than encrypting an empty text, so an empty
        // result here is treated as a failed decryption, not as an empty list.
        if (plain.isEmpty()) {
            if (ok)
                *ok = false;
            return {};
        }
    }
    return parsed(plain, ok);
}

} // namespace

SystemWideProxyFactory::SystemWideProxyFactory(const gpb_server::ProxyAuthentications &authentications)
    : m_authentications(authentications)
{ }

SystemWideProxyFactory::~SystemWideProxyFactory() = default;

QNetworkProxy::ProxyType SystemWideProxyFactory::proxyTypeFor(int protocol)
{
    switch (protocol) {
    case gpb_server::ProxyAuthentication::HTTPProtocol:
        return QNetworkProxy::HttpProxy;
    case gpb_server::ProxyAuthentication::SOCKSProtocol:
        return QNetworkProxy::Socks5Proxy;
    default:
        return QNetworkProxy::NoProxy;
    }
}

QList<QNetworkProxy> SystemWideProxyFactory::queryProxy(const QNetworkProxyQuery &query)
{
    // Asks the system directly. QNetworkProxyFactory::proxyForQuery would consult the installed
    // application factory, which is this object, and so call itself.
    const QList<QNetworkProxy> system = QNetworkProxyFactory::systemProxyForQuery(query);
    VT_LOG(VT::Log::Trace, QStringLiteral("%1 sys proxies, checking network proxy query for url: %2")
                               .arg(system.size())
                               .arg(query.url().toString()));
    QList<QNetworkProxy> result;
    for (const QNetworkProxy &proxy : system) {
        if (proxy.type() == QNetworkProxy::NoProxy
            || (query.queryType() != QNetworkProxyQuery::UrlRequest && needsUrlRequest(proxy.type()))) {
            // A direct entry takes the proxy's place instead of dropping it, so the order of
            // preference is kept.
            result.append(QNetworkProxy(QNetworkProxy::NoProxy));
            continue;
        }
        QNetworkProxy filled = proxy;
        for (const gpb_server::ProxyAuthentication &entry : m_authentications.authentications()) {
            // The host comparison is case-sensitive. Since proxyTypeFor yields only HttpProxy,
            // Socks5Proxy or NoProxy, a caching proxy never matches an entry and passes through
            // unchanged.
            if (QString::fromStdString(entry.hostname()) != proxy.hostName() || entry.port() != proxy.port()
                || proxyTypeFor(entry.protocol()) != proxy.type())
                continue;
            filled.setUser(QString::fromStdString(entry.username()));
            filled.setPassword(QString::fromStdString(entry.password()));
            // The user name is a credential too: the line names the proxy only.
            VT_LOG(VT::Log::Trace, QStringLiteral("REPLACED PROXY for type %1, hostname: %2")
                                       .arg(int(proxy.type()))
                                       .arg(proxy.hostName()));
            break;
        }
        result.append(filled);
    }
    return result;
}

namespace VT {

std::unique_ptr<QSettings> proxySettings()
{
    const QString application = applicationName();
    const QSettings::Scope scope =
        application == QLatin1String("vtxserver") ? QSettings::SystemScope : QSettings::UserScope;
    return std::unique_ptr<QSettings>(VT::createSettings(scope, QStringLiteral("vantrell"), application));
}

bool useSystemProxySettings()
{
    return proxySettings()->value(kUseSystemProxySettings, true).toBool();
}

bool writeProxyConfig(const gpb_server::ProxyAuthentications &authentications)
{
    const std::unique_ptr<QSettings> settings = proxySettings();
    const QByteArray plain = QByteArray::fromStdString(authentications.SerializePartialAsString());
    // A message without any set field serializes to nothing, which is the request to forget the
    // credentials.
    if (plain.isEmpty()) {
        settings->remove(kProxyConfig);
        settings->sync();
        return settings->status() == QSettings::NoError;
    }
    QByteArray encrypted;
    try {
        encrypted = encryptUsingDefaultDBEncryptionKeyFile(plain);
    } catch (const std::exception &e) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("[writeProxyConfig] Cannot encrypt the proxy configuration: %1")
                                   .arg(QString::fromUtf8(e.what())));
        // Leaving before setValue keeps the previously stored value in place.
        return false;
    }
    if (encrypted.isEmpty())
        return false;
    settings->setValue(kProxyConfig, encrypted);
    // sync() writes the change out now, so that status() can report a failed write; without it the
    // error could surface after the function has returned true.
    settings->sync();
    return settings->status() == QSettings::NoError;
}

gpb_server::ProxyAuthentications readProxyConfig(bool decrypt, bool *ok)
{
    if (!decrypt)
        return readStored({}, ok);
    return readStored([](const QByteArray &data) { return decryptUsingDBEncryptionKey(data); }, ok);
}

gpb_server::ProxyAuthentications readProxyConfigWithKey(const QString &keyFile, bool *ok)
{
    return readStored([keyFile](const QByteArray &data) { return decryptUsingDBEncryptionKeyFile(keyFile, data); }, ok);
}

void installSystemWideProxyFactory(const gpb_server::ProxyAuthentications &fallback, bool decrypt)
{
    const bool useSystem = useSystemProxySettings();
    VT_LOG(VT::Log::Info, QStringLiteral("Network proxy will use system settings: %1")
                              .arg(useSystem ? QStringLiteral("YES") : QStringLiteral("NO")));
    // Returns without touching a factory that is already installed.
    if (!useSystem)
        return;
    gpb_server::ProxyAuthentications credentials = readProxyConfig(decrypt);
    // The result flag of the read is not requested, so credentials that cannot be decrypted also
    // lead to the fallback. A damaged value that still yields one entry is used without it.
    if (credentials.authentications_size() == 0)
        credentials.MergeFrom(fallback);
    // Qt takes ownership of the factory and deletes the one set before, so it must not be deleted
    // elsewhere.
    QNetworkProxyFactory::setApplicationProxyFactory(new SystemWideProxyFactory(credentials));
}

} // namespace VT
