#pragma once

#include "inventory/InventoryScanner.h"

class InventorySources;

// The filesets the catalog holds as installed. Runs inline on the main
// thread, and again whenever the catalog changes.
class FilesetScanner : public InventoryScanner
{
    Q_OBJECT
public:
    // Not owned; must outlive the scanner.
    explicit FilesetScanner(InventorySources *sources, QObject *parent = nullptr);

    bool isThreaded() const override { return false; }

protected:
    VTIPlatformClient runScanner() override;

private:
    InventorySources *m_sources;
};
