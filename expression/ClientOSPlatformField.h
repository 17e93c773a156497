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
};
