#pragma once

#include <QString>
#include <QVariantMap>

// One field type as the server describes it in its "field_type/" answer.
// An empty record has type 13 and empty operator names.
struct VTIFieldTypeInfo
{
    int type = 13;
    QString defaultOperator;  // "default"
    QString equalOperator;    // "is"
    QString notEqualOperator; // "isnot"

    static VTIFieldTypeInfo fromMetadata(const QString &typeName, const QVariantMap &metadata);
};

// The process-wide field-type registry: type code to VTIFieldTypeInfo.
// Without a lock: it is filled and read on the thread that handles the
// server's metadata replies.
class VTIFieldTypeRegistry
{
public:
    // A copy of the record of the code; a code without one gets an empty
    // record, which stays in the registry.
    static VTIFieldTypeInfo typeInfo(int code);
    static bool hasTypes();
    // Empties the registry and fills it from the answer, entries in key
    // order; the first record of a code wins (every unknown name has code 12).
    static void load(const QVariantMap &fieldTypes);
};
