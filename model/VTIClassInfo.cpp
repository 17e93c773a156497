/*
 * Builds class records from the server's metadata and answers questions about a class together
 * with its bases. The field queries rest on walkChain, which looks each base up in
 * VTIClassRegistry by name as it goes. The answers therefore depend on what is registered at the
 * time of the call, and resolveLinks gives its full result only once all records are in the
 * registry.
 */
#include "model/VTIClassInfo.h"

#include "model/VTIBaseClass.h"
#include "model/VTIClassRegistry.h"

#include <QCoreApplication>

namespace {

QString translated(const QByteArray &context, const QVariant &text)
{
    return QCoreApplication::translate(context.constData(), text.toString().toUtf8().constData());
}

} // namespace

template<typename Visit>
void VTIClassInfo::walkChain(Visit visit) const
{
    // One state of the registry for the whole walk. Chains are short; a list
    // is cheaper than a set for them.
    QMutexLocker lock(&VTIClassRegistry::mutex());
    QStringList seen;
    // The record itself is visited as it stands, not looked up, so the walk also works for a
    // record that is not registered.
    if (!visit(*this))
        return;
    seen.append(name);
    QString base = baseComponent;
    // With A based on B and B on A, the walk visits A and B, then finds A in seen and stops.
    while (!base.isEmpty() && !seen.contains(base)) {
        const VTIClassInfo current = VTIClassRegistry::classInfo(base);
        // classInfo answers an unregistered base with an empty record, which ends the walk before
        // visit sees it.
        if (current.name.isEmpty() || !visit(current))
            return;
        seen.append(current.name);
        base = current.baseComponent;
    }
}

VTIClassInfo VTIClassInfo::fromComponent(const QString &typeName, const QVariantMap &component)
{
    const QByteArray context = vtiClassName(typeName).toUtf8();
    const auto value = [&component](const char *key) { return component.value(QLatin1String(key)); };
    VTIClassInfo info;
    info.name = typeName;
    info.baseComponent = value("base_component").toString();
    info.displayName = translated(context, value("display_name"));
    info.description = translated(context, value("description"));
    info.hiddenFields = value("hidden_fields").toStringList();
    const QVariantList fields = value("fields").toList();
    info.fields.reserve(fields.size());
    for (const QVariant &field : fields)
        info.fields.append(VTIFieldInfo::fromMetadata(typeName, field.toMap()));
    info.parent = value("parent").toString();
    info.isPrivate = value("private").toBool();
    info.isClientComponent = value("is_client_component").toBool();
    info.isSubCategory = value("is_sub_category").toBool();
    info.uniqueTogether = value("unique_together").toStringList();
    info.permissions = value("permissions").toStringList();
    info.appLabel = value("app_label").toString();
    return info;
}

VTIClassInfo VTIClassInfo::baseClassInfo() const
{
    return baseComponent.isEmpty() ? VTIClassInfo() : VTIClassRegistry::classInfo(baseComponent);
}

QList<VTIFieldInfo> VTIClassInfo::allFields() const
{
    QList<VTIFieldInfo> all;
    walkChain([&all](const VTIClassInfo &info) {
        all.append(info.fields);
        return true;
    });
    return all;
}

bool VTIClassInfo::findField(const QString &key, VTIFieldInfo *found) const
{
    bool any = false;
    walkChain([&](const VTIClassInfo &info) {
        for (const VTIFieldInfo &candidate : info.fields) {
            if (candidate.column == key) {
                if (found)
                    *found = candidate;
                any = true;
                // False ends the walk at the nearest match, so no base is looked up when an own
                // field fits.
                return false;
            }
        }
        return true;
    });
    return any;
}

VTIFieldInfo VTIClassInfo::field(const QString &key) const
{
    VTIFieldInfo found;
    findField(key, &found);
    return found;
}

bool VTIClassInfo::hasField(const QString &key) const
{
    return findField(key, nullptr);
}

QList<VTIFieldInfo> VTIClassInfo::nonLinkFields() const
{
    QList<VTIFieldInfo> result;
    for (const VTIFieldInfo &f : allFields())
        if (!f.isLink())
            result.append(f);
    return result;
}

QList<VTIFieldInfo> VTIClassInfo::defaultQueryFields() const
{
    QList<VTIFieldInfo> result;
    for (const VTIFieldInfo &f : allFields())
        if (f.defaultInQuery)
            result.append(f);
    return result;
}

void VTIClassInfo::resolveLinks()
{
    // Clearing first keeps a second call from appending the same classes again.
    subComponents.clear();
    // Held to the end, so that the field walk, the lineage walk and the scan of candidates see the
    // same records.
    QMutexLocker lock(&VTIClassRegistry::mutex());
    QStringList hiddenTargets;
    for (const VTIFieldInfo &f : allFields())
        if (f.isLink() && hiddenFields.contains(f.column))
            hiddenTargets.append(f.linkTarget);

    QStringList lineage;
    walkChain([&lineage](const VTIClassInfo &info) {
        // A class without a parent has an empty parent text; an empty name in the lineage would
        // match every such class.
        if (info.name.isEmpty())
            return false;
        lineage.append(info.name);
        return true;
    });

    VTIClassRegistry::forEachRecord([&](const VTIClassInfo &candidate) {
        // With B based on A, a class whose parent is A is listed under both A and B, unless the
        // class being resolved hides a link to it.
        if (lineage.contains(candidate.parent) && !hiddenTargets.contains(candidate.name)) {
            // A copy first: the candidate may be this very record.
            const VTIClassInfo copy = candidate;
            subComponents.append(copy);
        }
    });
}
