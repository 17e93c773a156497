#pragma once

#include "model/VTIFieldInfo.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// One inventory class (a "component") as the server describes it. Copied by
// value; the lists are implicitly shared, so a copy is cheap and never sees
// later changes of the registry. An empty record has an empty name, no
// fields and all flags false.
struct VTIClassInfo
{
    QString name;                      // the class's type name
    QString baseComponent;             // "base_component": the class whose fields this one inherits
    QString displayName;               // translated in the context "VTI" + name
    QString description;               // likewise
    QStringList hiddenFields;          // "hidden_fields": field keys
    QList<VTIFieldInfo> fields;        // "fields", in list order
    QString parent;                    // "parent": a type name
    QList<VTIClassInfo> subComponents; // filled after loading (resolveLinks)
    bool isPrivate = false;            // "private"
    bool isClientComponent = false;    // "is_client_component"
    bool isSubCategory = false;        // "is_sub_category"
    QStringList uniqueTogether;        // "unique_together"
    QStringList permissions;           // "permissions"
    QString appLabel;                  // "app_label"

    // VTIClassRegistry::classInfo of the base component (an empty record
    // without one).
    VTIClassInfo baseClassInfo() const;
    // The own fields in order, then those of the base, the base's base and
    // so on. Each walk up the base chain ends at a type name it has already
    // met, so a cycle in the server's metadata ends with the fields found so
    // far; a base that is not registered adds nothing.
    QList<VTIFieldInfo> allFields() const;
    // The first of allFields whose column is the key (case-sensitive; an own
    // field hides a base field), else an empty record.
    VTIFieldInfo field(const QString &key) const;
    bool hasField(const QString &key) const;
    // The fields of allFields that are no links, in that order.
    QList<VTIFieldInfo> nonLinkFields() const;
    // The fields of allFields with defaultInQuery, in that order.
    QList<VTIFieldInfo> defaultQueryFields() const;

    // The record of one entry of the "component/" answer (subComponents stay
    // empty). Never fails: missing or mistyped keys give empty members.
    static VTIClassInfo fromComponent(const QString &typeName, const QVariantMap &component);
    // Fills subComponents from the registry: the classes whose parent is this
    // class or one of its bases, except those that its hidden link fields
    // point to. Holds the registry's mutex.
    void resolveLinks();

private:
    // Walks this class and its bases, nearest first, until visit returns
    // false or the chain ends (a name met before, a missing base).
    template<typename Visit>
    void walkChain(Visit visit) const;
    bool findField(const QString &key, VTIFieldInfo *found) const;
};
