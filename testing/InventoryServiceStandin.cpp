#include "testing/InventoryServiceStandin.h"

namespace vttest {

InventoryServiceStandin::InventoryServiceStandin()
{
    if (!m_trusted.isReady())
        return;
    StandinHttpsServer::Options options;
    options.certificatePath = m_trusted.pki().certPath(QStringLiteral("server"));
    options.keyPath = m_trusted.pki().keyPath(QStringLiteral("server"));
    m_standin = std::make_unique<ManagementServerStandin>(options);
}

void InventoryServiceStandin::serve(const InventoryMetadata &metadata)
{
    ManagementServerStandin::Data data = m_standin->data();
    data.components = metadata.components;
    data.fieldTypes = metadata.fieldTypes;
    data.reportMetadata = metadata.reportMetadata;
    m_standin->setData(data);
}

} // namespace vttest
