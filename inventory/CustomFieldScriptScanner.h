#pragma once

#include "inventory/InventoryScanner.h"

#include <QMutex>
#include <QVariantList>

// The custom fields whose values scripts compute. Until its scan is built it
// reports an empty record.
class CustomFieldScriptScanner : public InventoryScanner
{
    Q_OBJECT
public:
    using InventoryScanner::InventoryScanner;

    // The custom-field definitions the scan evaluates. Safe while a scan runs.
    void setDefinitions(const QVariantList &definitions);
    QVariantList definitions() const;

protected:
    VTIPlatformClient runScanner() override;

private:
    mutable QMutex m_mutex;
    QVariantList m_definitions; // guarded by m_mutex
};
