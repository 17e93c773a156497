#include "model/VTIFieldTypeRegistry.h"

#include "model/FieldTypeNames.h"

#include <unordered_map>

namespace {

std::unordered_map<int, VTIFieldTypeInfo> &types()
{
    static std::unordered_map<int, VTIFieldTypeInfo> hash = [] {
        std::unordered_map<int, VTIFieldTypeInfo> empty;
        empty.max_load_factor(1.0f);
        return empty;
    }();
    return hash;
}

} // namespace

VTIFieldTypeInfo VTIFieldTypeInfo::fromMetadata(const QString &typeName, const QVariantMap &metadata)
{
    VTIFieldTypeInfo info;
    info.type = fieldTypeFromName(typeName);
    info.defaultOperator = metadata.value(QStringLiteral("default")).toString();
    info.equalOperator = metadata.value(QStringLiteral("is")).toString();
    info.notEqualOperator = metadata.value(QStringLiteral("isnot")).toString();
    return info;
}

VTIFieldTypeInfo VTIFieldTypeRegistry::typeInfo(int code)
{
    return types()[code];
}

bool VTIFieldTypeRegistry::hasTypes()
{
    return !types().empty();
}

void VTIFieldTypeRegistry::load(const QVariantMap &fieldTypes)
{
    auto &hash = types();
    hash.clear();
    for (auto it = fieldTypes.constBegin(); it != fieldTypes.constEnd(); ++it)
        hash.emplace(fieldTypeFromName(it.key()), VTIFieldTypeInfo::fromMetadata(it.key(), it.value().toMap()));
}
