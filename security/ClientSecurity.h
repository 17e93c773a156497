#pragma once

#include "security/Security.h"

// The managed computer's client certificate: a process-wide singleton on the
// main thread.
class ClientSecurity : public Security
{
    Q_OBJECT
public:
    static constexpr quint16 kDefaultRestPort = 20443;

    static ClientSecurity *instance();

    // The port of the management server's REST services that the certificate
    // requests use; the main controller sets it from every server setting.
    quint16 restPort() const { return m_restPort; }
    void setRestPort(quint16 port) { m_restPort = port; }

private:
    // An empty data root means the preference manager's data root.
    explicit ClientSecurity(const QString &dataRoot);

    quint16 m_restPort = kDefaultRestPort;
};
