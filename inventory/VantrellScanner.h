#pragma once

#include "inventory/InventoryScanner.h"

namespace VT {
class PrefManager;
}
class InventorySources;

// The client's identity and management state: its id and name, the model
// number, whether the server locked it, and the policies in force. Runs
// inline on the main thread, and again whenever the catalog connects or
// takes a new model, the lock changes or the policies change.
class VantrellScanner : public InventoryScanner
{
    Q_OBJECT
public:
    // Neither is owned; both must outlive the scanner.
    VantrellScanner(VT::PrefManager *prefs, InventorySources *sources, QObject *parent = nullptr);

    bool isThreaded() const override { return false; }

protected:
    VTIPlatformClient runScanner() override;

private:
    VT::PrefManager *m_prefs;
    InventorySources *m_sources;
};
