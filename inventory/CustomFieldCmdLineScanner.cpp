#include "inventory/CustomFieldCmdLineScanner.h"

#include <QMutexLocker>

CustomFieldCmdLineScanner::CustomFieldCmdLineScanner(const QString &customFilePath, QObject *parent)
    : InventoryScanner(parent)
    , m_customFilePath(customFilePath)
{ }

void CustomFieldCmdLineScanner::setDefinitions(const QVariantList &definitions)
{
    const QMutexLocker lock(&m_mutex);
    m_definitions = definitions;
}

QVariantList CustomFieldCmdLineScanner::definitions() const
{
    const QMutexLocker lock(&m_mutex);
    return m_definitions;
}

VTIPlatformClient CustomFieldCmdLineScanner::runScanner()
{
    return VTIPlatformClient();
}
