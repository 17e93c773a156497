#pragma once

#include "testing/InventoryMetadata.h"
#include "testing/ManagementServerStandin.h"
#include "testing/TrustedStandinServer.h"

#include <memory>

namespace vttest {

// A ManagementServerStandin over TLS that serves the given inventory
// metadata, with the test CA of a TrustedStandinServer: trusted by this
// process's REST clients for the object's life, and at caPath() for a
// child process.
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

private:
    TrustedStandinServer m_trusted;
    std::unique_ptr<ManagementServerStandin> m_standin;
};

} // namespace vttest
