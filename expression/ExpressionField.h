#pragma once

#include "expression/ExpressionDataType.h"
#include "expression/ExpressionOperator.h"

#include <QList>
#include <QSharedPointer>
#include <QVariant>

struct ExpressionClientInfo;
class ExpressionQueryResults;

// The "what" of an expression rule: which operators and data types a rule
// may use with it, the client's value it compares (lhs) and the value a
// rule's stored value stands for (rhs). Created by ExpressionFieldRegistry;
// not changed during evaluation, so evaluations on several threads may share
// one. A null client record or result set reads as an empty one.
class ExpressionField
{
public:
    enum Type : int {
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

    ExpressionField() = default;
    virtual ~ExpressionField() = default;
    Q_DISABLE_COPY_MOVE(ExpressionField)

    // In the order offered to users; never empty.
    virtual QList<ExpressionOperator::Type> allowedOperators() const = 0;
    virtual ExpressionDataType dataType() const = 0;
    // An operator that replaces the rule's own at evaluation, or null.
    virtual QSharedPointer<ExpressionOperator> fixedOperator() const;
    // By default the rule's stored value unchanged.
    virtual QVariant rhsValue(const QVariant &ruleValue, const ExpressionQueryResults *results,
                              const ExpressionClientInfo *client) const;
    virtual QVariant lhsValue(const ExpressionClientInfo *client) const = 0;
    // By default only the field's own data type.
    virtual bool isDataTypeAllowed(const ExpressionDataType &dataType) const;
    // Whether a rule's value must go when this field is replaced by one of
    // newType (no field looks at newType).
    virtual bool clearsValueOnFieldChange(Type newType) const;
    // Adopts the data type a reader found in a stored rule; most fields have
    // only one and ignore it.
    virtual void setDataType(const ExpressionDataType &dataType);

    // The code the field was created for; set by the registry.
    int type() const { return m_type; }
    void setType(int type) { m_type = type; }

private:
    int m_type = 0;
};
