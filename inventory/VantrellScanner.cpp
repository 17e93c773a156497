/*
 * Gathers the client's identity and management state into one record, reading the name from the
 * preferences and the rest from the sources object at scan time. Four signals of that object are
 * wired to startScan, so a change there leads to a new scan.
 */
#include "inventory/VantrellScanner.h"

#include "core/PrefManager.h"
#include "inventory/InventorySources.h"

VantrellScanner::VantrellScanner(VT::PrefManager *prefs, InventorySources *sources, QObject *parent)
    : InventoryScanner(parent)
    , m_prefs(prefs)
    , m_sources(sources)
{
    connect(sources, &InventorySources::catalogConnected, this, &InventoryScanner::startScan);
    connect(sources, &InventorySources::newModelNumber, this, &InventoryScanner::startScan);
    connect(sources, &InventorySources::lockStatusChanged, this, &InventoryScanner::startScan);
    connect(sources, &InventorySources::policyChanged, this, &InventoryScanner::startScan);
}

VTIPlatformClient VantrellScanner::runScanner()
{
    VTIPlatformClient record;
    // A client without an id yet reports none rather than 0.
    if (const quint64 id = m_sources->userId())
        record.setVantrellId(qlonglong(id));
    // An unset name is an empty text, not a null one.
    record.setVantrellClientName(m_prefs->clientName.isNull() ? QStringLiteral("") : m_prefs->clientName);
    record.setVantrellModelNumber(m_sources->modelNumber());
    // The record states the opposite of the source: allowed true gives locked false.
    record.setVantrellClientLocked(!m_sources->isClientAllowed());
    record.setPolicies(m_sources->policies());
    return record;
}
