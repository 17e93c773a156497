#pragma once

#include "testing/TrustedStandinServer.h"

#include <QList>
#include <QString>
#include <QVariantMap>

namespace vttest {

// The inventory service of the management server over HTTPS on 127.0.0.1,
// with a test CA the process trusts while the object lives: uploads are
// PATCH "inv/api/v1/client/<device id>" with a JSON object; each answer is
// scripted (status, headers such as "Retry-After", a body that may carry
// "values" and "definitions"), the last one repeating.
class InventoryServiceStandin
{
public:
    static constexpr const char *kBasePath = "inv/api/v1";

    InventoryServiceStandin();

    bool isReady() const { return m_server.isReady(); }
    QString errorString() const { return m_server.errorString(); }
    quint16 port() const { return m_server.isReady() ? m_server.server().port() : 0; }
    StandinHttpsServer &http() { return m_server.server(); }

    // The answers to the uploads of one device, in order.
    void scriptUploads(const QString &deviceId, const QList<ScriptedResponse> &answers);
    // An answer with a JSON body; an empty map sends an empty body.
    static ScriptedResponse answer(int status, const QVariantMap &body = {}, const HeaderList &headers = {});

    // "/inv/api/v1/client/<device id>".
    static QByteArray uploadPath(const QString &deviceId);
    QList<RecordedRequest> uploads(const QString &deviceId) const;
    // The JSON objects of those uploads.
    QList<QVariantMap> uploadBodies(const QString &deviceId) const;
    bool waitForUploads(const QString &deviceId, int count, int timeoutMs = 20000) const;

private:
    mutable TrustedStandinServer m_server; // its accessors are not const
};

} // namespace vttest
