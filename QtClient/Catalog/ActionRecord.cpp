/*
 * Holds the fixed facts about the action types in one table and answers the static queries from
 * it. Each query goes through the same bounds-checked lookup and turns a missing row into its own
 * default: an empty name, false, or the last rank.
 */
#include "QtClient/Catalog/ActionRecord.h"

#include <QCoreApplication>

namespace VT {

namespace {

struct ActionTypeRow
{
    ActionRecord::ActionType type;
    // The untranslated source text, marked for context "QObject"; it is translated at each query.
    const char *name;
    // Independent of the type's value: deleteFiles (value 4) has rank 4 and so precedes
    // activateFiles (value 2, rank 6).
    int sortPriority;
    bool subjectToTimeslots;
};

// Indexed by the type's value.
constexpr ActionTypeRow kActionTypes[] = {
    {ActionRecord::CheckRequirements, QT_TRANSLATE_NOOP("QObject", "checkRequirements"), 1, true},
    {ActionRecord::DownloadFiles, QT_TRANSLATE_NOOP("QObject", "downloadFiles"), 3, true},
    {ActionRecord::ActivateFiles, QT_TRANSLATE_NOOP("QObject", "activateFiles"), 6, true},
    {ActionRecord::MakeFilesPassive, QT_TRANSLATE_NOOP("QObject", "makeFilesPassive"), 5, false},
    {ActionRecord::DeleteFiles, QT_TRANSLATE_NOOP("QObject", "deleteFiles"), 4, false},
    {ActionRecord::UpdateFileset, QT_TRANSLATE_NOOP("QObject", "updateFileset"), 7, false},
    {ActionRecord::UpdateFilesetDependencies, QT_TRANSLATE_NOOP("QObject", "updateFilesetDependencies"), 2, false},
};

const ActionTypeRow *row(int type)
{
    // Type numbers can come from a damaged file, so both ends are tested before the table is
    // indexed.
    if (type < 0 || type >= int(std::size(kActionTypes)))
        return nullptr;
    // The row's own type field is not compared, so a row out of enum order would answer for the
    // wrong type.
    return &kActionTypes[type];
}

} // namespace

QString ActionRecord::actionTypeName(int type)
{
    const ActionTypeRow *r = row(type);
    return r ? QCoreApplication::translate("QObject", r->name, "ActionRecord") : QString();
}

bool ActionRecord::isKnownType(int type)
{
    return row(type) != nullptr;
}

int ActionRecord::sortPriority(int type)
{
    const ActionTypeRow *r = row(type);
    // With seven rows an unknown type gets 8, behind every known rank.
    return r ? r->sortPriority : int(std::size(kActionTypes)) + 1;
}

bool ActionRecord::isSubjectToTimeslots(int type)
{
    const ActionTypeRow *r = row(type);
    return r && r->subjectToTimeslots;
}

} // namespace VT
