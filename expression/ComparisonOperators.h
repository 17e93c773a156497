#pragma once

#include "expression/ExpressionOperator.h"

// The ten comparison operators of the smart-group vocabulary, one class per
// registered type code. Each only compares; equality never converts between
// texts and numbers, the orderings compare texts case-insensitively.

// Membership of value (the client's side) in list (the rule's side), shared
// by In and Not in. A QList<ucgid_t> is searched by bisection and must be
// sorted ascending (ExpressionQueryResults stores it so).
bool inList(const QVariant &list, const QVariant &value);

class OperatorInOperator : public ExpressionOperator
{
public:
    bool compare(const QVariant &lhs, const QVariant &rhs) const override;
};

class OperatorNotInOperator : public ExpressionOperator
{
public:
    bool compare(const QVariant &lhs, const QVariant &rhs) const override;
};

class OperatorEqualOperator : public ExpressionOperator
{
public:
    bool compare(const QVariant &lhs, const QVariant &rhs) const override;
};

// A list-valued lhs (other than a text) holds rhs as an element; otherwise
// the text of lhs contains the text of rhs, case-sensitive.
class OperatorContainsOperator : public ExpressionOperator
{
public:
    bool compare(const QVariant &lhs, const QVariant &rhs) const override;
};

class OperatorBeginsWithOperator : public ExpressionOperator
{
public:
    bool compare(const QVariant &lhs, const QVariant &rhs) const override;
};

class OperatorEndsWithOperator : public ExpressionOperator
{
public:
    bool compare(const QVariant &lhs, const QVariant &rhs) const override;
};

class OperatorLessThanOperator : public ExpressionOperator
{
public:
    bool compare(const QVariant &lhs, const QVariant &rhs) const override;
};

class OperatorGreaterThanOperator : public ExpressionOperator
{
public:
    bool compare(const QVariant &lhs, const QVariant &rhs) const override;
};

class OperatorLessThanOrEqualOperator : public ExpressionOperator
{
public:
    bool compare(const QVariant &lhs, const QVariant &rhs) const override;
};

class OperatorGreaterThanOrEqualOperator : public ExpressionOperator
{
public:
    bool compare(const QVariant &lhs, const QVariant &rhs) const override;
};
