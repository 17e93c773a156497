#pragma once

#include "vt_gpb/WireMetaTypes.h"

#include <QList>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QSettings>
#include <QString>

#include <memory>

// The operating system's proxies for every Qt network object of the
// process, with the user name and password filled in for the proxies whose
// credentials are stored. The credentials are fixed when the factory is
// made; queryProxy may be called from any thread and only reads them.
//
// Nothing in the daemon installs it: its requests use Qt's default proxy
// handling. Credentials are never logged.
class SystemWideProxyFactory : public QNetworkProxyFactory
{
public:
    explicit SystemWideProxyFactory(const gpb_server::ProxyAuthentications &authentications);
    ~SystemWideProxyFactory() override;

    // HTTP gives an HTTP proxy, SOCKS a SOCKS 5 proxy, anything else none.
    static QNetworkProxy::ProxyType proxyTypeFor(int protocol);

    // One entry per system proxy, in order: a direct connection for "no
    // proxy" and for an HTTP-only proxy asked about a connection that is no
    // URL request; otherwise the proxy, with the first stored credentials of
    // its exact host name, port and type.
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override;

private:
    const gpb_server::ProxyAuthentications m_authentications;
};

namespace VT {

// The program's settings store of the proxy switch and credentials: native
// format, organisation "vantrell", the application's name (or its program's
// base name); system-wide for "vtxserver", the user's own otherwise.
std::unique_ptr<QSettings> proxySettings();

// "useSystemProxySettings", true when absent.
bool useSystemProxySettings();
// Stores the credentials under "proxyConfig", always encrypted with the
// database key file; an empty message removes the key. False when nothing
// could be stored (a key file that cannot be read, a cipher failure): the
// credentials are then never written in the clear.
bool writeProxyConfig(const gpb_server::ProxyAuthentications &authentications);
// The stored credentials; decrypt false reads a value stored without
// encryption. A value that does not decrypt or parse gives what could be
// read and *ok false; an absent value gives an empty list and *ok true.
gpb_server::ProxyAuthentications readProxyConfig(bool decrypt, bool *ok = nullptr);
// The same, decrypting with the given database key file.
gpb_server::ProxyAuthentications readProxyConfigWithKey(const QString &keyFile, bool *ok = nullptr);
// Installs a SystemWideProxyFactory with the stored credentials (the
// fallback's when none are stored) unless "useSystemProxySettings" is off.
void installSystemWideProxyFactory(const gpb_server::ProxyAuthentications &fallback, bool decrypt);

} // namespace VT
