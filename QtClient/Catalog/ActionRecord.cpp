#include "QtClient/Catalog/ActionRecord.h"

#include <QCoreApplication>

namespace VT {

namespace {
struct TypeName
{
    ActionRecord::Type type;
    const char *name;
};
constexpr TypeName kTypeNames[] = {
    {ActionRecord::CheckRequirements, QT_TRANSLATE_NOOP("VT::ActionRecord", "check requirements")},
    {ActionRecord::DownloadFiles, QT_TRANSLATE_NOOP("VT::ActionRecord", "download files")},
    {ActionRecord::ActivateFiles, QT_TRANSLATE_NOOP("VT::ActionRecord", "activate files")},
    {ActionRecord::MakeFilesPassive, QT_TRANSLATE_NOOP("VT::ActionRecord", "make files passive")},
    {ActionRecord::DeleteFiles, QT_TRANSLATE_NOOP("VT::ActionRecord", "delete files")},
    {ActionRecord::UpdateFileset, QT_TRANSLATE_NOOP("VT::ActionRecord", "update fileset")},
    {ActionRecord::UpdateDependencies, QT_TRANSLATE_NOOP("VT::ActionRecord", "update dependencies")},
};
} // namespace

QString ActionRecord::actionTypeName(Type type)
{
    for (const auto &row : kTypeNames)
        if (row.type == type)
            return QCoreApplication::translate("VT::ActionRecord", row.name);
    return QString::number(type);
}

} // namespace VT
