#pragma once

#include "core/Platform.h"
#include "expression/ExpressionField.h"

#include <QList>

// The fields of the smart-group vocabulary. Reading client values belongs to
// the evaluation code; here they are the classes the registry creates.
class ClientNameField : public ExpressionField
{ };
class ClientCommentField : public ExpressionField
{ };
class ClientIPAddressField : public ExpressionField
{ };
class ClientIPSubnetField : public ExpressionField
{ };
class ComputerFromUserField : public ExpressionField
{ };
class Inventory9xField : public ExpressionField
{ };
class LDComputerField : public ExpressionField
{ };
class IOSDeviceTypeField : public ExpressionField
{ };
class IntegratedInventoryField : public ExpressionField
{ };

// The client's OS platform; a rule picks one of the platform options.
class ClientOSPlatformField : public ExpressionField
{
public:
    static const QList<VT::PlatformOption> &options() { return VT::smartGroupPlatformOptions(); }
};
