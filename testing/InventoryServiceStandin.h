#pragma once

#include "testing/InventoryMetadata.h"
#include "testing/ManagementServerStandin.h"
#include "testing/TrustedStandinServer.h"

#include <QVariantMap>

#include <memory>

namespace vttest {

// A ManagementServerStandin over TLS that serves the given inventory
// metadata, with the test CA of a TrustedStandinServer: trusted by this
// process's REST clients for the object's life, and at caPath() for a
// child process.
//
// Uploads are PATCH "inv/api/v1/client/<device id>" with a JSON object; their
// answers can be scripted (status, headers such as "Retry-After", a body
// that may carry "values" and "definitions"), the last one repeating.
class InventoryServiceStandin
{
public:
    InventoryServiceStandin();

    // False with errorString() when the CA or the server could not be made.
    bool isReady() const { return m_standin && m_standin->isListening(); }
    QString errorString() const { return m_trusted.errorString(); }
    ManagementServerStandin &standin() { return *m_standin; }
    quint16 port() const { return m_standin->port(); }
    QString caPath() { return m_trusted.pki().certPath(QStringLiteral("ca")); }

    // Serves the three replies of the metadata from now on.
    void serve(const InventoryMetadata &metadata);

    StandinHttpsServer &http() { return m_standin->http(); }
    // The answers to the uploads of one device, in order.
    void scriptUploads(const QString &deviceId, const QList<ScriptedResponse> &answers);
    // An answer with a JSON body; an empty map sends an empty body.
    static ScriptedResponse answer(int status, const QVariantMap &body = {}, const HeaderList &headers = {});
    // "/inv/api/v1/client/<device id>".
    static QByteArray uploadPath(const QString &deviceId);
    QList<RecordedRequest> uploads(const QString &deviceId) const;
    // The JSON objects of those uploads.
    QList<QVariantMap> uploadBodies(const QString &deviceId) const;
    // Runs the calling thread's events until that many uploads arrived.
    bool waitForUploads(const QString &deviceId, int count, int timeoutMs = 20000) const;

private:
    TrustedStandinServer m_trusted;
    std::unique_ptr<ManagementServerStandin> m_standin;
};

} // namespace vttest
