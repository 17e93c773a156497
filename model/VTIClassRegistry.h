#pragma once

#include "model/VTIClassInfo.h"

#include <QString>
#include <QVariantMap>

// The process-wide registry of the inventory model's class metadata, filled
// from the server's "component/" answer: type name to VTIClassInfo. Every
// operation holds one recursive mutex, so a reader on another thread sees
// either the old or the complete new content; records are handed out as
// copies.
class VTIClassRegistry
{
public:
    // A copy of the record of exactly that name; an empty record when nothing
    // was loaded or the name is not registered.
    static VTIClassInfo classInfo(const QString &typeName);
    static bool contains(const QString &typeName);
    // True when nothing was loaded yet or the registry holds no class.
    static bool isEmpty();
    // Discards the registry and rebuilds it from the answer, one record per
    // entry (type name to component description). An empty answer leaves no
    // registry.
    static void loadComponents(const QVariantMap &components);
};
