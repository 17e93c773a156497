/*
 * Owns the one hash of class records and hands out copies of what it holds. Each access to the
 * hash happens with the mutex held, which the same thread may lock again on its way through
 * VTIClassInfo. loadComponents fills the hash in two passes, records first and links second; the
 * lookups treat a hash that was not created like an empty one.
 */
#include "model/VTIClassRegistry.h"

#include <QHash>
#include <QRecursiveMutex>

#include <memory>

namespace {

struct Registry
{
    QRecursiveMutex mutex;
    std::unique_ptr<QHash<QString, VTIClassInfo>> classes; // null until the first load
};

// A function-local static is built on first use, and the language makes that first use
// thread-safe, so callers need no set-up order.
Registry &registry()
{
    static Registry r;
    return r;
}

// keep runs under the lock, and the result holds copies that stay valid after a reload.
template<typename Keep>
QList<VTIClassInfo> recordsWhere(Keep keep)
{
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    QList<VTIClassInfo> result;
    if (r.classes)
        for (const VTIClassInfo &info : std::as_const(*r.classes))
            if (keep(info))
                result.append(info);
    return result;
}

} // namespace

VTIClassInfo VTIClassRegistry::classInfo(const QString &typeName)
{
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    return r.classes ? r.classes->value(typeName) : VTIClassInfo();
}

bool VTIClassRegistry::contains(const QString &typeName)
{
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    return r.classes && r.classes->contains(typeName);
}

bool VTIClassRegistry::isEmpty()
{
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    return !r.classes || r.classes->isEmpty();
}

QHash<QString, VTIClassInfo> VTIClassRegistry::classes(bool includePrivate)
{
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    QHash<QString, VTIClassInfo> result;
    if (r.classes)
        for (auto it = r.classes->constBegin(); it != r.classes->constEnd(); ++it)
            if (includePrivate || !it->isPrivate)
                result.insert(it.key(), it.value());
    return result;
}

QList<VTIClassInfo> VTIClassRegistry::clientComponents()
{
    return recordsWhere([](const VTIClassInfo &info) { return info.isClientComponent; });
}

QStringList VTIClassRegistry::clientComponentTypeNames()
{
    QStringList names;
    // clientComponents returns a finished copy, so this loop runs without the lock.
    for (const VTIClassInfo &info : clientComponents())
        names.append(info.name);
    return names;
}

QList<VTIClassInfo> VTIClassRegistry::subCategories()
{
    return recordsWhere([](const VTIClassInfo &info) { return info.isSubCategory; });
}

VTIFieldInfo VTIClassRegistry::fieldInfo(const QString &typeName, const QString &key)
{
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    if (!r.classes)
        return VTIFieldInfo();
    const auto it = r.classes->constFind(typeName);
    // field walks the base chain while the lock is still held, so the class and its bases come
    // from the same load.
    return it == r.classes->constEnd() ? VTIFieldInfo() : it->field(key);
}

void VTIClassRegistry::loadComponents(const QVariantMap &components)
{
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    r.classes.reset();
    for (auto it = components.constBegin(); it != components.constEnd(); ++it) {
        if (!r.classes)
            r.classes = std::make_unique<QHash<QString, VTIClassInfo>>();
        r.classes->insert(it.key(), VTIClassInfo::fromComponent(it.key(), it.value().toMap()));
    }
    if (!r.classes)
        return;
    // A second pass, because a record's links may name classes that come later in key order.
    // resolveLinks reads the hash and changes just the record it is called on, so the iterator
    // stays valid.
    for (auto it = r.classes->begin(); it != r.classes->end(); ++it)
        it->resolveLinks();
}

QRecursiveMutex &VTIClassRegistry::mutex()
{
    return registry().mutex;
}

void VTIClassRegistry::forEachRecord(const std::function<void(const VTIClassInfo &)> &visit)
{
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    // The visitor runs in the middle of the iteration and must not add or remove records.
    if (r.classes)
        for (const VTIClassInfo &info : std::as_const(*r.classes))
            visit(info);
}
