/*
 * Keeps one mutex-guarded table of field-type records for the process and answers queries with
 * copies taken under the lock. The accessors for a single member go through typeInfo, so they
 * share its insertion of missing codes; the operator and unit searches then work on their copies
 * with the lock released. A load builds its records first, replaces the contents in one locked
 * step and reports the entries last.
 */
#include "model/VTIFieldTypeRegistry.h"

#include <QMutex>

#include <utility>
#include <vector>

namespace {

struct Registry
{
    // QMutex is not recursive: code that holds it must not call another function of the registry.
    QMutex mutex;
    VTIFieldTypeRegistry::Hash types = [] {
        VTIFieldTypeRegistry::Hash empty;
        empty.max_load_factor(1.0f);
        return empty;
    }();
};

Registry &registry()
{
    // Built on the first call, which C++ makes thread-safe, so use during static initialization
    // works too.
    static Registry r;
    return r;
}

VTIFieldOperator operatorWithKey(const VTIFieldTypeInfo &info, const QString &key)
{
    for (const VTIFieldOperator &op : info.operators)
        if (op.key == key)
            return op;
    return VTIFieldOperator();
}

} // namespace

VTIFieldTypeRegistry::Hash VTIFieldTypeRegistry::instance()
{
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    return r.types;
}

bool VTIFieldTypeRegistry::hasTypes()
{
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    return !r.types.empty();
}

VTIFieldTypeInfo VTIFieldTypeRegistry::typeInfo(VTIFieldType code)
{
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    return r.types[code];
}

QList<VTIFieldOperator> VTIFieldTypeRegistry::operators(VTIFieldType code)
{
    return typeInfo(code).operators;
}

QStringList VTIFieldTypeRegistry::incompatibleUnits(VTIFieldType code)
{
    return typeInfo(code).incompatibleUnits;
}

QString VTIFieldTypeRegistry::defaultOperator(VTIFieldType code)
{
    return typeInfo(code).defaultOperator;
}

QString VTIFieldTypeRegistry::equalOperator(VTIFieldType code)
{
    return typeInfo(code).equalOperator;
}

QString VTIFieldTypeRegistry::notEqualOperator(VTIFieldType code)
{
    return typeInfo(code).notEqualOperator;
}

VTIFieldOperator VTIFieldTypeRegistry::equalityOperator(VTIFieldType code)
{
    // One copy supplies both the key and the list searched, so a load in between cannot mix two
    // records.
    const VTIFieldTypeInfo info = typeInfo(code);
    return operatorWithKey(info, info.equalOperator);
}

VTIFieldOperator VTIFieldTypeRegistry::inequalityOperator(VTIFieldType code)
{
    const VTIFieldTypeInfo info = typeInfo(code);
    return operatorWithKey(info, info.notEqualOperator);
}

QStringList VTIFieldTypeRegistry::compatibleUnits(const VTIFieldOperator &op, VTIFieldType code)
{
    const QStringList excluded = incompatibleUnits(code);
    QStringList units;
    // The loop's reference to a member keeps the whole returned temporary alive until the loop
    // ends.
    for (const QString &unit : typeInfo(op.operandType).units)
        if (!excluded.contains(unit))
            units.append(unit);
    return units;
}

void VTIFieldTypeRegistry::load(const QVariantMap &fieldTypes, const LoadCallback &callback)
{
    // A list rather than a map, so that entries sharing a code all reach the callback.
    std::vector<std::pair<VTIFieldType, VTIFieldTypeInfo>> entries;
    entries.reserve(size_t(fieldTypes.size()));
    for (auto it = fieldTypes.constBegin(); it != fieldTypes.constEnd(); ++it)
        entries.emplace_back(fieldTypeFromName(it.key()), VTIFieldTypeInfo::fromMetadata(it.key(), it.value().toMap()));
    {
        // This block ends the lock before the callback runs, so a callback may query the registry
        // without deadlock.
        Registry &r = registry();
        QMutexLocker lock(&r.mutex);
        r.types.clear();
        for (const auto &[code, info] : entries)
            r.types.emplace(code, info);
    }
    if (callback)
        for (const auto &[code, info] : entries)
            callback(code, info);
}
