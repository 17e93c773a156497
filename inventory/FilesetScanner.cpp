/*
 * Copies the fileset list of the shared sources into a fresh record at each scan; the catalog's
 * change signal starts a scan.
 */
#include "inventory/FilesetScanner.h"

#include "inventory/InventorySources.h"

FilesetScanner::FilesetScanner(InventorySources *sources, QObject *parent)
    : InventoryScanner(parent)
    , m_sources(sources)
{
    connect(sources, &InventorySources::catalogChanged, this, &InventoryScanner::startScan);
}

VTIPlatformClient FilesetScanner::runScanner()
{
    VTIPlatformClient record;
    record.setFilesets(m_sources->inventoryFilesets());
    return record;
}
