// The enumeration tables where the values matter to the daemon or are easy
// to get wrong, and the core's copies of the client state and management mode.
#include "model/VTIApplication.h"
#include "model/VTIAssociationStatus.h"
#include "model/VTIAxMDevice.h"
#include "model/VTIClient.h"
#include "model/VTIContentCachingInfo.h"
#include "model/VTICustomFieldDefinition.h"
#include "model/VTIFilesetDeploymentStatus.h"
#include "model/VTINetworkAddress.h"
#include "model/VTIOperatingSystem.h"
#include "model/VTIPolicy.h"
#include "model/VTIUpdate.h"
#include "model/VTIUserLogin.h"

#include "core/ClientState.h"

#include <gtest/gtest.h>

namespace {

// Pins the conversions between enumerators, numeric codes and texts. The first two tests compare
// the model's tables with literal values; the third walks the core's copies and the model's tables
// side by side and expects equal answers. Count doubles as the result of a lookup that finds no
// row, so many checks for unknown input compare with it. The conversions are called without an
// object, so the tests share no state and need no order among themselves.
TEST(NumericEnumerations, CodesAsTheServerSpeaksThem)
{
    EXPECT_EQ(VTIClient::stateFromCode(0), VTIClient::EState::Tracked);
    EXPECT_STREQ(VTIClient::stateText(VTIClient::EState::Tracked), "Tracked");
    // An enumerator's number is not its code: code 0 gives enumerator 60, so casting a code
    // straight to the enumeration would pick another row.
    EXPECT_EQ(VTIAssociationStatus::statusFromCode(0), VTIAssociationStatus::EStatus(60));
    EXPECT_STREQ(VTIAssociationStatus::statusText(VTIAssociationStatus::statusFromCode(0)), "Unknown error");
    EXPECT_STREQ(VTIAssociationStatus::statusText(VTIAssociationStatus::statusFromCode(-149)), "Failed CRC validation");
    // -1 is a real code with its own row here, not a mark for a missing value.
    EXPECT_EQ(VTIContentCachingInfo::registrationStatusFromCode(-1),
              VTIContentCachingInfo::ERegistrationStatus::Failed);
    EXPECT_EQ(VTIContentCachingInfo::registrationStatusFromCode(0),
              VTIContentCachingInfo::ERegistrationStatus::Pending);
    EXPECT_EQ(VTINetworkAddress::ipVersionToCode(VTINetworkAddress::EIpVersion::IPv4), 4);
    EXPECT_EQ(VTINetworkAddress::ipVersionToCode(VTINetworkAddress::EIpVersion::IPv6), 6);
    // A version of 0 has no row and does not fall back to IPv4.
    EXPECT_EQ(VTINetworkAddress::ipVersionFromCode(0), VTINetworkAddress::EIpVersion::Count);
    EXPECT_EQ(VTIUpdate::importStatusFromCode(0), VTIUpdate::EImportStatus::Count);
    EXPECT_EQ(VTIUpdate::importErrorFromCode(2), VTIUpdate::EImportError::Count);
    EXPECT_EQ(int(VTIUpdate::EImportError::Count), 1);
    // Indexed by enumerator number. Enumerator 1 has code 2 and enumerator 2 has code 1, and 3 and
    // 4 are crossed in the same way, so reordering the enumerators would change what is sent.
    const qlonglong providerCodes[] = {0, 2, 1, 4, 3};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(VTICustomFieldDefinition::providerToCode(VTICustomFieldDefinition::EProvider(i)), providerCodes[i]);
    EXPECT_EQ(VTIApplication::binaryKindFromCode(12), VTIApplication::EBinaryKind::WindowsARM64);
    // The low 32 bits of this code are all zero. A lookup that narrowed it to int would see 0 and
    // answer Tracked.
    EXPECT_EQ(VTIClient::stateFromCode(0 + (qlonglong(1) << 32)), VTIClient::EState::Count);
    // Count has no code of its own and is written as 0, which reads back as Tracked, so "no state"
    // does not survive a round trip through the code.
    EXPECT_EQ(VTIClient::stateToCode(VTIClient::EState::Count), 0);
    // The text of Count is a null pointer, so callers must check it before using it as a C string.
    EXPECT_EQ(VTIClient::stateText(VTIClient::EState::Count), nullptr);
}

TEST(TextEnumerations, StoredTextsDifferFromDisplayTexts)
{
    EXPECT_EQ(VTIPolicy::payloadToString(VTIPolicy::EPayload::SoftwareUpdatePolicy),
              QStringLiteral("Software Update policy"));
    EXPECT_STREQ(VTIPolicy::payloadText(VTIPolicy::EPayload::SoftwareUpdatePolicy), "Software Update Policy");
    // Only the capital P differs from the stored text, and that is enough for no match: display
    // texts must not be fed to the parser.
    EXPECT_EQ(VTIPolicy::payloadFromString(QStringLiteral("Software Update Policy")), VTIPolicy::EPayload::Count);
    EXPECT_EQ(VTIOperatingSystem::typeToString(VTIOperatingSystem::EType::Linux), QStringLiteral("LIN"));
    EXPECT_EQ(VTIOperatingSystem::typeFromString(QStringLiteral("AND")), VTIOperatingSystem::EType::Android);

    const struct
    {
        VTIUpdate::EMsrcSeverity value;
        const char *stored;
    } severities[] = {{VTIUpdate::EMsrcSeverity::Critical, "4"},
                      {VTIUpdate::EMsrcSeverity::Important, "3"},
                      {VTIUpdate::EMsrcSeverity::Low, "1"},
                      {VTIUpdate::EMsrcSeverity::Moderate, "2"}};
    for (const auto &s : severities)
        EXPECT_EQ(VTIUpdate::msrcSeverityToString(s.value), QLatin1String(s.stored));
    // "5" matches none of the four stored digits, and the answer is the number 4, not something
    // derived from the digit.
    EXPECT_EQ(VTIUpdate::msrcSeverityFromString(QStringLiteral("5")), VTIUpdate::EMsrcSeverity(4));
    EXPECT_EQ(VTIAxMDevice::asmStatusToString(VTIAxMDevice::EAsmStatus::Assigned), QStringLiteral("0"));
    EXPECT_EQ(VTIAxMDevice::asmStatusToString(VTIAxMDevice::EAsmStatus::Unassigned), QStringLiteral("1"));
    // User types are built from plain numbers to pin the order of the enumerators as well as their
    // texts.
    EXPECT_EQ(VTIUserLogin::userTypeToString(VTIUserLogin::EUserType(0)), QStringLiteral("USER_TYPE_MANAGED"));
    EXPECT_EQ(VTIUserLogin::userTypeToString(VTIUserLogin::EUserType(1)), QStringLiteral("USER_TYPE_UNMANAGED"));
    EXPECT_EQ(VTIUserLogin::userTypeToString(VTIUserLogin::EUserType(2)), QStringLiteral("USER_TYPE_NORMAL"));
    EXPECT_EQ(VTIFilesetDeploymentStatus::installationStatusFromString(QStringLiteral("COMPLETED")),
              VTIFilesetDeploymentStatus::EInstallationStatus::Count);
}

// The core keeps its own copies for code below the model; they must agree
// with the model's tables row by row.
TEST(CoreCopies, ClientStateAndManagementModeFollowTheModel)
{
    // Both loops cast one index to two enumerations, so the sizes must agree first; otherwise
    // unrelated rows would be compared. ASSERT ends the test in that case.
    ASSERT_EQ(int(VT::ClientState::NoState), int(VTIClient::EState::Count));
    // The bound is inclusive so that the "none" value is compared too.
    for (int i = 0; i <= int(VTIClient::EState::Count); ++i) {
        const auto state = VTIClient::EState(i);
        EXPECT_EQ(VT::clientStateToCode(VT::ClientState(i)), VTIClient::stateToCode(state)) << i;
        // For Count the model gives a null pointer, which fromUtf8 turns into a null QString. That
        // equals an empty one, so the core may return either.
        EXPECT_EQ(VT::clientStateText(VT::ClientState(i)), QString::fromUtf8(VTIClient::stateText(state))) << i;
    }
    ASSERT_EQ(int(VT::ManagementMode::NoMode), int(VTIClient::EManagementMode::Count));
    for (int i = 0; i <= int(VTIClient::EManagementMode::Count); ++i) {
        const auto mode = VTIClient::EManagementMode(i);
        EXPECT_EQ(VT::managementModeToCode(VT::ManagementMode(i)), VTIClient::managementModeToCode(mode)) << i;
        EXPECT_EQ(VT::managementModeText(VT::ManagementMode(i)), QString::fromUtf8(VTIClient::managementModeText(mode)))
            << i;
    }
    // Reading codes is sampled, not looped over enumerators, so that codes without a row are
    // compared as well. 2^32 catches a copy that narrows to 32 bits and sees 0.
    for (const qlonglong code : {qlonglong(-1), qlonglong(0), qlonglong(1), qlonglong(2), qlonglong(3), qlonglong(4),
                                 qlonglong(5), qlonglong(1) << 32}) {
        EXPECT_EQ(int(VT::clientStateFromCode(code)), int(VTIClient::stateFromCode(code))) << code;
        EXPECT_EQ(int(VT::managementModeFromCode(code)), int(VTIClient::managementModeFromCode(code))) << code;
    }
}

} // namespace
