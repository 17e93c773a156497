#pragma once

#include "model/VTIFieldInfo.h"

#include <QString>
#include <QVariantMap>

#include <vector>

// One inventory class (a "component") as the server describes it. Copied by
// value; an empty record has an empty name and no fields.
struct VTIClassInfo
{
    QString name;                     // the class's type name
    QString baseComponent;            // "base_component": the class whose fields this one inherits
    QString displayName;              // translated in the context "VTI" + name
    QString description;              // likewise
    QString parent;                   // "parent"
    std::vector<VTIFieldInfo> fields; // "fields", in list order

    // The record of one entry of the "component/" answer.
    static VTIClassInfo fromComponent(const QString &typeName, const QVariantMap &component);

    // VTIClassRegistry::classInfo of the base component (an empty record
    // without one).
    VTIClassInfo baseClassInfo() const;
    // The own fields in order, then those of the base, the base's base and
    // so on; a chain that comes back to a class already on it ends there.
    std::vector<VTIFieldInfo> allFields() const;
    // The first of allFields whose column is the key (an own field hides a
    // base field), else an empty record.
    VTIFieldInfo field(const QString &key) const;
};
