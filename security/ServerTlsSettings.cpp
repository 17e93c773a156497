/*
 * Limits a server socket to TLS 1.2 or later and to a fixed list of forward-secret, authenticated
 * cipher suites.
 */
#include "security/ServerTlsSettings.h"

#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslSocket>

namespace VT {

const QStringList &serverCipherNames()
{
    static const QStringList names{
        QStringLiteral("ECDHE-ECDSA-AES128-GCM-SHA256"), QStringLiteral("ECDHE-RSA-AES128-GCM-SHA256"),
        QStringLiteral("ECDHE-ECDSA-AES256-GCM-SHA384"), QStringLiteral("ECDHE-RSA-AES256-GCM-SHA384"),
        QStringLiteral("ECDHE-ECDSA-CHACHA20-POLY1305"), QStringLiteral("ECDHE-RSA-CHACHA20-POLY1305"),
    };
    return names;
}

void applyServerTlsSettings(QSslSocket *socket)
{
    if (!socket)
        return;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    QList<QSslCipher> ciphers;
    const QList<QSslCipher> supported = QSslConfiguration::supportedCiphers();
    // The result keeps the order of the supported list, not that of the names, and a name the TLS
    // library does not offer drops out.
    for (const QSslCipher &cipher : supported)
        if (serverCipherNames().contains(cipher.name(), Qt::CaseSensitive))
            ciphers.append(cipher);
    configuration.setCiphers(ciphers);
    // Replaces the socket's whole configuration, so a certificate and key set on it earlier do not
    // survive unless the default holds them.
    socket->setSslConfiguration(configuration);
}

} // namespace VT
