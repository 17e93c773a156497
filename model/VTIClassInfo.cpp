#include "model/VTIClassInfo.h"

#include "model/VTIClassRegistry.h"

#include <QCoreApplication>
#include <QSet>

VTIClassInfo VTIClassInfo::fromComponent(const QString &typeName, const QVariantMap &component)
{
    const QByteArray context = (QStringLiteral("VTI") + typeName).toUtf8();
    const auto translated = [&](const char *key) {
        return QCoreApplication::translate(context.constData(),
                                           component.value(QLatin1String(key)).toString().toUtf8().constData());
    };
    VTIClassInfo info;
    info.name = typeName;
    info.baseComponent = component.value(QStringLiteral("base_component")).toString();
    info.displayName = translated("display_name");
    info.description = translated("description");
    info.parent = component.value(QStringLiteral("parent")).toString();
    for (const QVariant &field : component.value(QStringLiteral("fields")).toList())
        info.fields.push_back(VTIFieldInfo::fromMetadata(typeName, field.toMap()));
    return info;
}

VTIClassInfo VTIClassInfo::baseClassInfo() const
{
    return baseComponent.isEmpty() ? VTIClassInfo() : VTIClassRegistry::classInfo(baseComponent);
}

std::vector<VTIFieldInfo> VTIClassInfo::allFields() const
{
    std::vector<VTIFieldInfo> all;
    QSet<QString> seen;
    VTIClassInfo current = *this;
    while (!current.name.isEmpty() && !seen.contains(current.name)) {
        seen.insert(current.name);
        all.insert(all.end(), current.fields.begin(), current.fields.end());
        current = current.baseClassInfo();
    }
    return all;
}

VTIFieldInfo VTIClassInfo::field(const QString &key) const
{
    for (const VTIFieldInfo &candidate : allFields())
        if (candidate.column == key)
            return candidate;
    return VTIFieldInfo();
}
