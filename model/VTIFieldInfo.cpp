#include "model/VTIFieldInfo.h"

#include "model/FieldTypeNames.h"

#include <QCoreApplication>

namespace {

QString translated(const QByteArray &context, const QVariant &text)
{
    return QCoreApplication::translate(context.constData(), text.toString().toUtf8().constData());
}

} // namespace

VTIFieldInfo VTIFieldInfo::fromMetadata(const QString &typeName, const QVariantMap &metadata)
{
    const QByteArray context = (QStringLiteral("VTI") + typeName).toUtf8();
    VTIFieldInfo field;
    field.ownerTypeName = typeName;
    field.column = metadata.value(QStringLiteral("column")).toString();
    field.displayName = translated(context, metadata.value(QStringLiteral("display_name")));
    field.description = translated(context, metadata.value(QStringLiteral("description")));
    field.type = fieldTypeFromName(metadata.value(QStringLiteral("type")).toString());
    return field;
}
