#pragma once

#include "expression/OptionsField.h"

// The client's OS platform. The options are the platforms that smart groups
// offer; a group option (Windows, macOS, ...) stands for every platform
// constant of its group.
class ClientOSPlatformField : public OptionsField
{
public:
    ClientOSPlatformField();

    // The decimal texts of the platform constants the stored constant covers.
    QVariant rhsValue(const QVariant &ruleValue, const ExpressionQueryResults *results,
                      const ExpressionClientInfo *client) const override;
    // The decimal text of the client's platform constant; false without one.
    QVariant lhsValue(const ExpressionClientInfo *client) const override;

private:
    // The texts of the group constants, made once: rhsValue hands out shared
    // copies on every evaluation.
    QStringList m_windowsTexts;
    QStringList m_macTexts; // PowerPC and Intel
    QStringList m_ppcMacTexts;
    QStringList m_intelMacTexts;
};
