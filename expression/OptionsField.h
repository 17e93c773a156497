#pragma once

#include "expression/ExpressionField.h"

#include <QString>
#include <QStringList>

// A field whose rules pick one of a fixed list of named choices. Stored
// definitions hold an option's name, rules in memory its value. Evaluation
// always asks whether the client's value is in the list the chosen option
// stands for, whatever operator the rule holds.
class OptionsField : public ExpressionField
{
public:
    struct Option
    {
        QVariant value;
        QString name; // the stable key of stored definitions
        QString displayText;
        bool obsolete = false;
    };

    QList<ExpressionOperator::Type> allowedOperators() const override;
    ExpressionDataType dataType() const override;
    // A new In operator.
    QSharedPointer<ExpressionOperator> fixedOperator() const override;
    bool clearsValueOnFieldChange(Type newType) const override;

    // Searches run front to back and the first hit wins; a miss gives an
    // empty option (invalid value, empty texts).
    Option optionForName(const QString &name) const;
    Option optionForValue(const QVariant &value) const;
    QString displayTextForValue(const QVariant &value) const;

    const QList<Option> &options() const { return m_options; }
    QStringList optionDisplayTexts() const;
    QVariantList optionValues() const;
    // The negation of each option's obsolete flag.
    QList<bool> optionEnabledFlags() const;

protected:
    void addOption(const QVariant &value, const QString &name, const QString &displayText, bool obsolete);

private:
    QList<Option> m_options;
};
