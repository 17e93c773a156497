#pragma once

#include "expression/OptionsField.h"

// The kind of an iOS device: iPad, iPod, iPhone, or any of them.
class IOSDeviceTypeField : public OptionsField
{
public:
    IOSDeviceTypeField();

    // The decimal texts of the device types the stored option covers.
    QVariant rhsValue(const QVariant &ruleValue, const ExpressionQueryResults *results,
                      const ExpressionClientInfo *client) const override;
    // The decimal text of the client's device type; false without one.
    QVariant lhsValue(const ExpressionClientInfo *client) const override;

private:
    // The texts each stored option covers, by option value; made once, so
    // rhsValue hands out shared copies on every evaluation.
    QStringList m_typeTexts[5];
};
