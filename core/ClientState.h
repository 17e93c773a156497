#pragma once

#include <QString>
#include <QtGlobal>

// The client's state and management mode as the management server assigns
// them. The server speaks in integer codes; the program keeps enumerators of
// its own order. The inventory model's client class forwards its state and
// management-mode conversions to these.
namespace VT {

enum class ClientState : quint8 {
    Archived = 0,
    Disabled = 1,
    Missing = 2,
    Tracked = 3,
    Untracked = 4,
    NoState = 5, // a code the table does not know
};

enum class ManagementMode : quint8 {
    InventoryOnly = 0,
    Managed = 1,
    TetheredNetworkOnly = 2,
    NoMode = 3, // a code the table does not know
};

// Any code outside the table, negative or beyond 32 bits included, gives
// NoState / NoMode. No failure.
ClientState clientStateFromCode(qlonglong code);
// A value outside the table gives code 0.
qlonglong clientStateToCode(ClientState state);
// "Archived", "Disabled", "Missing", "Tracked", "Untracked"; empty for NoState.
QString clientStateText(ClientState state);

ManagementMode managementModeFromCode(qlonglong code);
qlonglong managementModeToCode(ManagementMode mode);
// "Inventory only", "Managed", "Tethered Network only"; empty for NoMode.
QString managementModeText(ManagementMode mode);

} // namespace VT
