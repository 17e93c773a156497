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

Registry &registry()
{
    static Registry r;
    return r;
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
}
