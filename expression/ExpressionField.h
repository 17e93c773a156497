#pragma once

// The "what" of an expression rule: the client value a rule compares.
class ExpressionField
{
public:
    enum Type {
        ClientName = 0,
        ClientComment = 1,
        ClientOSPlatform = 2,
        ClientIPAddress = 3,
        ClientIPSubnet = 4,
        ComputerFromUser = 5,
        Inventory9x = 6,
        LDComputer = 7,
        IOSDeviceType = 8,
        IntegratedInventory = 9,
    };

    virtual ~ExpressionField() = default;

    // The code the field was created for; set by the registry.
    int type = 0;
};
