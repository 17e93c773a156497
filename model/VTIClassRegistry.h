#pragma once

#include "model/VTIClassInfo.h"

#include <QHash>
#include <QList>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

// The process-wide registry of the inventory model's class metadata, filled
// from the server's "component/" answer: type name to VTIClassInfo. Safe from
// any thread: every operation holds one recursive mutex (recursive because
// walking a base chain and resolving links come back into the registry), so a
// reader sees either the old or the complete new content; records are handed
// out as copies. A failing lock throws std::system_error.
class VTIClassRegistry
{
public:
    // A copy of the record of exactly that name; an empty record when nothing
    // was loaded or the name is not registered.
    static VTIClassInfo classInfo(const QString &typeName);
    static bool contains(const QString &typeName);
    // True when nothing was loaded yet or the registry holds no class.
    static bool isEmpty();
    // Copies of all records, the private ones only when asked.
    static QHash<QString, VTIClassInfo> classes(bool includePrivate);
    // The records marked as client components or sub-categories, and the
    // names of the former, in the registry's order, which is unspecified and
    // may differ from run to run.
    static QList<VTIClassInfo> clientComponents();
    static QStringList clientComponentTypeNames();
    static QList<VTIClassInfo> subCategories();
    // The field of that key of the class, its bases included
    // (VTIClassInfo::field); an empty record when the class or the field is
    // missing.
    static VTIFieldInfo fieldInfo(const QString &typeName, const QString &key);

    // Discards the registry and rebuilds it from the answer, one record per
    // entry (type name to component description) in key order, then resolves
    // every record's links. An empty answer leaves no registry. Readers on
    // other threads wait for the whole load.
    static void loadComponents(const QVariantMap &components);

private:
    friend struct VTIClassInfo;
    // The registry's lock, for walks that must see one state of it.
    static QRecursiveMutex &mutex();
    // Calls visit with every record, in the registry's order, under the lock.
    static void forEachRecord(const std::function<void(const VTIClassInfo &)> &visit);
};
