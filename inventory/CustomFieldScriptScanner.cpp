#include "inventory/CustomFieldScriptScanner.h"

#include <QMutexLocker>

void CustomFieldScriptScanner::setDefinitions(const QVariantList &definitions)
{
    const QMutexLocker lock(&m_mutex);
    m_definitions = definitions;
}

QVariantList CustomFieldScriptScanner::definitions() const
{
    const QMutexLocker lock(&m_mutex);
    return m_definitions;
}

VTIPlatformClient CustomFieldScriptScanner::runScanner()
{
    return VTIPlatformClient();
}
