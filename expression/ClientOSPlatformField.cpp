#include "expression/ClientOSPlatformField.h"

#include "core/Platform.h"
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
}

QVariant ClientOSPlatformField::rhsValue(const QVariant &ruleValue, const ExpressionQueryResults *,
                                         const ExpressionClientInfo *) const
{
    const char constant = char(ruleValue.toInt() & 0xFF);
    QStringList texts;
    switch (constant) {
    case kWindows:
        appendConstants(texts, VT::windowsPlatformCodes());
        break;
    case kMac:
    case kPpcMac:
    case kIntelMac:
        if (constant != kIntelMac)
            appendConstants(texts, VT::ppcMacPlatformCodes());
        if (constant != kPpcMac) {
            appendConstants(texts, VT::intelMacPlatformCodes());
            texts.append(constantText(kIntelMac));
        }
        break;
    default:
        // A single version; the Silicon constant "l" too, since no platform
        // of the table is marked as Silicon-only.
        texts.append(ruleValue.toString());
        break;
    }
    return texts;
}

QVariant ClientOSPlatformField::lhsValue(const ExpressionClientInfo *client) const
{
    if (!client || !client->hasPlatform)
        return false;
    return constantText(static_cast<unsigned char>(client->platform));
}
