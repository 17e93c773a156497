#pragma once

#include "model/VTIFieldTypeInfo.h"

#include <QVariantMap>

#include <functional>
#include <unordered_map>

// The process-wide field-type registry: type code to VTIFieldTypeInfo,
// filled from the server's "field_type/" answer. Every operation holds the
// registry's mutex, since a look-up of a missing code inserts an empty record
// (type 13) for it; so it is safe from any thread, and records are handed out
// as copies.
class VTIFieldTypeRegistry
{
public:
    using Hash = std::unordered_map<VTIFieldType, VTIFieldTypeInfo>;

    // A copy of the whole registry.
    static Hash instance();
    // The registry holds at least one record (one a look-up inserted counts).
    static bool hasTypes();
    // A copy of the record of the code; a code without one gets an empty
    // record, which stays in the registry. The accessors below read one
    // member of that record with the same rule.
    static VTIFieldTypeInfo typeInfo(VTIFieldType code);
    static QList<VTIFieldOperator> operators(VTIFieldType code);
    static QStringList incompatibleUnits(VTIFieldType code);
    static QString defaultOperator(VTIFieldType code);
    static QString equalOperator(VTIFieldType code);
    static QString notEqualOperator(VTIFieldType code);
    // The first operator of the code whose key is its equality (inequality)
    // operator; an empty operator when none is.
    static VTIFieldOperator equalityOperator(VTIFieldType code);
    static VTIFieldOperator inequalityOperator(VTIFieldType code);
    // The units of the operator's operand type, in order, without those that
    // the code's type lists as incompatible.
    static QStringList compatibleUnits(const VTIFieldOperator &op, VTIFieldType code);

    // Empties the registry and fills it from the answer, entries in key
    // order; the first record of a code wins (every unknown name has code
    // 12). The callback, when given, sees every entry's code and record,
    // stored or not; it runs outside the registry's lock.
    using LoadCallback = std::function<void(VTIFieldType, const VTIFieldTypeInfo &)>;
    static void load(const QVariantMap &fieldTypes, const LoadCallback &callback = {});
};
