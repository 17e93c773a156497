#pragma once

#include <QString>
#include <QVariantMap>

// One field of an inventory class as the server describes it in its
// "component/" metadata. An empty record has empty texts and type 13 (no
// field).
struct VTIFieldInfo
{
    static constexpr int kNoField = 13;

    QString ownerTypeName; // the class that lists the field
    QString column;        // the field's key in an object's map
    QString displayName;   // translated in the context "VTI" + owner type name
    QString description;   // likewise
    int type = kNoField;   // fieldTypeFromName of "type" (12: a link)

    // The record of one element of a component's "fields" list.
    static VTIFieldInfo fromMetadata(const QString &typeName, const QVariantMap &metadata);
};
