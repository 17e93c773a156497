/*
 * Opens one TLS connection with the server's own CA and client certificate, all handed to the
 * library as PEM text. The server must have been started, since its URL and certificate files are
 * read here. Each option is set only while the status is still NATS_OK, so the first failure skips
 * the rest, including the connect, and ends up in the error text.
 */
#include "testing/NatsTestClient.h"

#include "testing/NatsServer.h"

#include <QFile>

#include <string>

namespace vttest {

namespace {
constexpr int kConnectTimeoutMs = 10000;

std::string readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}
} // namespace

natsConnection *connectTestClient(const NatsServer &server, QString *error)
{
    natsOptions *options = nullptr;
    natsStatus status = natsOptions_Create(&options);
    const std::string url = server.url().toStdString();
    const std::string ca = readText(server.caPath());
    const std::string certificate = readText(server.clientCertificatePath());
    const std::string key = readText(server.clientKeyPath());
    const std::string host = NatsServer::expectedHostname().toStdString();
    if (status == NATS_OK)
        status = natsOptions_SetURL(options, url.c_str());
    if (status == NATS_OK)
        status = natsOptions_SetSecure(options, true);
    if (status == NATS_OK)
        status = natsOptions_SetCATrustedCertificates(options, ca.c_str());
    // The URL holds an IP address, so the name to check in the server's certificate is given
    // separately.
    if (status == NATS_OK)
        status = natsOptions_SetExpectedHostname(options, host.c_str());
    if (status == NATS_OK)
        status = natsOptions_SetCertificatesChain(options, certificate.c_str(), key.c_str());
    if (status == NATS_OK)
        status = natsOptions_SetTimeout(options, kConnectTimeoutMs);
    // Once the server goes away, this connection stays closed instead of coming back unnoticed.
    if (status == NATS_OK)
        status = natsOptions_SetAllowReconnect(options, false);
    natsConnection *connection = nullptr;
    if (status == NATS_OK)
        status = natsConnection_Connect(&connection, options);
    // The connection works on its own copy of the options, so they can be freed on success and
    // failure alike.
    natsOptions_Destroy(options);
    if (status == NATS_OK)
        return connection;
    const char *last = nats_GetLastError(nullptr);
    if (error)
        *error =
            QStringLiteral("cannot connect to %1: %2 %3")
                .arg(server.url(), QString::fromUtf8(natsStatus_GetText(status)), QString::fromUtf8(last ? last : ""));
    natsConnection_Destroy(connection);
    return nullptr;
}

} // namespace vttest
