#pragma once

#include "model/FieldTypeNames.h"
#include "model/VTIFieldOperator.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// One field type as the server describes it in its "field_type/" answer.
// An empty record has type 13, no operators and empty texts.
struct VTIFieldTypeInfo
{
    VTIFieldType type = VTIFieldTypes::kNoField;
    QList<VTIFieldOperator> operators; // "list"
    QString defaultOperator;           // "default": key of the default operator
    QString equalOperator;             // "is"
    QString notEqualOperator;          // "isnot"
    QStringList units;                 // "units"
    QStringList incompatibleUnits;     // "incompatible_units"
    QString defaultUnit;               // "default_unit"

    // The record of one entry of the answer. Never fails: an operator
    // without texts is skipped, one with a single text uses it as its label
    // too.
    static VTIFieldTypeInfo fromMetadata(const QString &typeName, const QVariantMap &metadata);
};
