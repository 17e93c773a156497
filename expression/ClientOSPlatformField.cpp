/*
 * Matches a client's platform constant against a stored one through their decimal texts. The
 * constructor fills the options and the group lists once; rhsValue then turns the stored constant
 * into a list of texts and lhsValue the client's constant into a single text, ready for a
 * membership test.
 */
#include "expression/ClientOSPlatformField.h"

#include "core/Platform.h"
#include "expression/DecimalText_p.h"
#include "expression/ExpressionClientInfo.h"

namespace {

// The group constants of the OS platform table.
constexpr char kWindows = 'W';
constexpr char kMac = 'x';
constexpr char kPpcMac = 'X';
constexpr char kIntelMac = 'i';

QString constantText(int constant)
{
    return QString::number(constant);
}

void appendConstants(QStringList &texts, const QList<int> &constants)
{
    for (int constant : constants)
        texts.append(constantText(constant));
}

} // namespace

ClientOSPlatformField::ClientOSPlatformField()
{
    for (const VT::PlatformOption &platform : VT::smartGroupPlatformOptions())
        addOption(int(platform.code), QString(QLatin1Char(platform.code)), platform.description, platform.isObsolete);
    appendConstants(m_windowsTexts, VT::windowsPlatformCodes());
    appendConstants(m_ppcMacTexts, VT::ppcMacPlatformCodes());
    appendConstants(m_intelMacTexts, VT::intelMacPlatformCodes());
    // The group constant counts as a member of its own group, so the text "105" matches too.
    m_intelMacTexts.append(constantText(kIntelMac));
    // Joined last, so that the macOS list includes the text appended just above.
    m_macTexts = m_ppcMacTexts + m_intelMacTexts;
}

QVariant ClientOSPlatformField::rhsValue(const QVariant &ruleValue, const ExpressionQueryResults *,
                                         const ExpressionClientInfo *) const
{
    // Only the low byte selects a group: a stored 88 is 'X' and gives the PowerPC texts.
    switch (char(ruleValue.toInt() & 0xFF)) {
    case kWindows:
        return m_windowsTexts;
    case kMac:
        return m_macTexts;
    case kPpcMac:
        return m_ppcMacTexts;
    case kIntelMac:
        return m_intelMacTexts;
    default:
        // A single version; the Silicon constant "l" too, since no platform
        // of the table is marked as Silicon-only.
        return QStringList{ruleValue.toString()};
    }
}

QVariant ClientOSPlatformField::lhsValue(const ExpressionClientInfo *client) const
{
    if (!client || !client->hasPlatform)
        return false;
    // The cast keeps constants above 127 positive where char is signed, so the text comes from
    // decimalText's table.
    return VTExpressionPrivate::decimalText(static_cast<unsigned char>(client->platform));
}
