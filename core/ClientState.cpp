/*
 * Translates client states and management modes between server codes, enumerators and display
 * texts. Each enum has one table, and the public functions pass it to shared templates that scan
 * it row by row.
 */
#include "core/ClientState.h"

namespace {

template<typename E>
struct CodeRow
{
    E value;
    qlonglong code;
    const char *text;
};

// Codes and enumerator values are numbered differently, so a cast cannot replace the lookup: code
// 4 gives Disabled, whose enumerator value is 1.
constexpr CodeRow<VT::ClientState> kStates[] = {
    {VT::ClientState::Archived, 1, "Archived"},   {VT::ClientState::Disabled, 4, "Disabled"},
    {VT::ClientState::Missing, 2, "Missing"},     {VT::ClientState::Tracked, 0, "Tracked"},
    {VT::ClientState::Untracked, 3, "Untracked"},
};

constexpr CodeRow<VT::ManagementMode> kModes[] = {
    {VT::ManagementMode::InventoryOnly, 1, "Inventory only"},
    {VT::ManagementMode::Managed, 0, "Managed"},
    {VT::ManagementMode::TetheredNetworkOnly, 2, "Tethered Network only"},
};

// N is deduced from the array, so an added row is searched without updating a count. Codes must
// stay unique within a table, as the first match wins.
template<typename E, size_t N>
E fromCode(const CodeRow<E> (&table)[N], qlonglong code, E unknown)
{
    for (const auto &row : table)
        if (row.code == code)
            return row.value;
    return unknown;
}

template<typename E, size_t N>
const CodeRow<E> *rowOf(const CodeRow<E> (&table)[N], E value)
{
    for (const auto &row : table)
        if (row.value == value)
            return &row;
    return nullptr;
}

template<typename E, size_t N>
qlonglong toCode(const CodeRow<E> (&table)[N], E value)
{
    const auto *row = rowOf(table, value);
    // The fallback 0 is also a real code: NoState gives 0, which converts back to Tracked, and
    // NoMode likewise comes back as Managed.
    return row ? row->code : 0;
}

template<typename E, size_t N>
QString textOf(const CodeRow<E> (&table)[N], E value)
{
    const auto *row = rowOf(table, value);
    return row ? QString::fromLatin1(row->text) : QString();
}

} // namespace

namespace VT {

ClientState clientStateFromCode(qlonglong code)
{
    return fromCode(kStates, code, ClientState::NoState);
}
qlonglong clientStateToCode(ClientState state)
{
    return toCode(kStates, state);
}
QString clientStateText(ClientState state)
{
    return textOf(kStates, state);
}

ManagementMode managementModeFromCode(qlonglong code)
{
    return fromCode(kModes, code, ManagementMode::NoMode);
}
qlonglong managementModeToCode(ManagementMode mode)
{
    return toCode(kModes, mode);
}
QString managementModeText(ManagementMode mode)
{
    return textOf(kModes, mode);
}

} // namespace VT
