/*
 * Pins the numeric codes and display texts of two enumerations, converting each row in both
 * directions. Codes outside the tables must give the "no value" member and not a neighbouring one.
 * That member converts to code 0, which also belongs to a real entry, so going to a code and back
 * does not preserve it.
 */
#include "core/ClientState.h"

#include <gtest/gtest.h>

namespace {

using VT::ClientState;
using VT::ManagementMode;

TEST(ClientState, CodeTable)
{
    const struct
    {
        ClientState state;
        qlonglong code;
        const char *text;
    } rows[] = {{ClientState::Archived, 1, "Archived"},
                {ClientState::Disabled, 4, "Disabled"},
                {ClientState::Missing, 2, "Missing"},
                {ClientState::Tracked, 0, "Tracked"},
                {ClientState::Untracked, 3, "Untracked"}};
    for (const auto &r : rows) {
        EXPECT_EQ(VT::clientStateFromCode(r.code), r.state) << r.text;
        EXPECT_EQ(VT::clientStateToCode(r.state), r.code) << r.text;
        EXPECT_EQ(VT::clientStateText(r.state), QLatin1String(r.text));
    }
    // 4294967296 is 2^32, whose low 32 bits are zero. Cutting the code down to 32 bits before the
    // lookup would turn it into 0 and report Tracked.
    for (qlonglong unknown : {5LL, -1LL, 4294967296LL})
        EXPECT_EQ(VT::clientStateFromCode(unknown), ClientState::NoState) << unknown;
    EXPECT_EQ(VT::clientStateToCode(ClientState::NoState), 0);
    EXPECT_EQ(VT::clientStateText(ClientState::NoState), QString());
}

TEST(ClientState, ManagementModeTable)
{
    const struct
    {
        ManagementMode mode;
        qlonglong code;
        const char *text;
    } rows[] = {{ManagementMode::InventoryOnly, 1, "Inventory only"},
                {ManagementMode::Managed, 0, "Managed"},
                {ManagementMode::TetheredNetworkOnly, 2, "Tethered Network only"}};
    for (const auto &r : rows) {
        EXPECT_EQ(VT::managementModeFromCode(r.code), r.mode) << r.text;
        EXPECT_EQ(VT::managementModeToCode(r.mode), r.code) << r.text;
        EXPECT_EQ(VT::managementModeText(r.mode), QLatin1String(r.text));
    }
    // 2^40 has zero low 32 bits too, and would pass for Managed if it were narrowed first.
    for (qlonglong unknown : {3LL, -1LL, 1LL << 40})
        EXPECT_EQ(VT::managementModeFromCode(unknown), ManagementMode::NoMode) << unknown;
    EXPECT_EQ(VT::managementModeToCode(ManagementMode::NoMode), 0);
    EXPECT_EQ(VT::managementModeText(ManagementMode::NoMode), QString());
}

} // namespace
