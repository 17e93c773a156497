// Editors that keep the three forms of executable options consistent for a
// tool that edits a properties map.

#include "QtClient/FilesetContainer/Executables.h"
#include "QtClient/FilesetContainer/FilesetProperties.h"
#include "QtClient/FilesetContainer/FilesetScripts.h"
#include "core/FilesetPropertyKeys.h"
#include "core/ProtobufFraming.h"

namespace VT {

namespace {

// The loops below run from the first kind to the last inclusive, so a kind outside this range
// would be neither searched, renumbered, moved nor removed.
constexpr int kFirstKind = kRequirementScriptKind;
constexpr int kLastKind = kPostUninstallationScriptKind;

// QMap iterates in key order, so the variables are written sorted by name with one entry per name,
// while the arguments keep the order of the list.
gpb_client::FileToExecute makeOptions(quint32 fileId, bool wait, qint32 waitMinutes, const QStringList &arguments,
                                      const QMap<QString, QString> &environment, bool interactive)
{
    gpb_client::FileToExecute options;
    options.set_id(fileId);
    options.set_wait(wait);
    options.set_wait_minutes(waitMinutes);
    options.set_dos_window(interactive);
    for (const QString &argument : arguments)
        options.add_arguments(argument.toStdString());
    for (auto it = environment.cbegin(); it != environment.cend(); ++it) {
        gpb_client::EnvironmentVariable *variable = options.add_env_variables();
        variable->set_name(it.key().toStdString());
        variable->set_value(it.value().toStdString());
    }
    return options;
}

// Builds one map of the "exec" form with the keys that readLegacyExecList reads back. The
// arguments become a single string that is split at spaces on reading: "-v" and "-f" are stored as
// "-v -f". This form has no key for environment variables, which only the message forms carry.
QVariantMap execItem(const gpb_client::FileToExecute &options)
{
    QStringList arguments;
    for (const std::string &argument : options.arguments())
        arguments.append(QString::fromStdString(argument));
    return {{QStringLiteral("ID"), options.id()},
            {QStringLiteral("wait"), options.wait() ? 1 : 0},
            {QStringLiteral("wtn#"), options.wait_minutes()},
            {QStringLiteral("DOZ"), options.dos_window() ? 1 : 0},
            {QStringLiteral("args"), arguments.join(QLatin1Char(' '))}};
}

// Every entry with the ID becomes the options; they are appended when none has it.
void replaceOrAppend(gpb_client::FileToExecuteArray &array, const gpb_client::FileToExecute &options)
{
    // The loop does not stop at the first match, so duplicates of an ID all end up with the same
    // options.
    bool found = false;
    for (gpb_client::FileToExecute &entry : *array.mutable_filestoexecute()) {
        if (entry.id() == options.id()) {
            entry = options;
            found = true;
        }
    }
    if (!found)
        *array.add_filestoexecute() = options;
}

// The list counterpart of the overload above. An item that is no map, or has no "ID", reads as ID
// 0 and so matches only a new item with ID 0.
void replaceOrAppend(QVariantList &items, const QVariantMap &item)
{
    const quint32 id = item.value(QStringLiteral("ID")).toUInt();
    bool found = false;
    for (QVariant &existing : items) {
        if (existing.toMap().value(QStringLiteral("ID")).toUInt() == id) {
            existing = item;
            found = true;
        }
    }
    if (!found)
        items.append(item);
}

void storeFilesToExecute(QVariantMap &properties, const gpb_client::FileToExecuteArray &array)
{
    properties.insert(FilesetProperty::kFilesToExecute, serializeMessage(array));
}

// Splits the array into the entries with the ID and the others.
bool takeEntries(gpb_client::FileToExecuteArray &array, quint32 fileId, gpb_client::FileToExecuteArray &taken)
{
    // The result is judged by the size of taken, so callers must pass it in empty. Both parts keep
    // their relative order, and the array is rewritten even when nothing matched.
    gpb_client::FileToExecuteArray kept;
    for (const gpb_client::FileToExecute &entry : array.filestoexecute())
        *(entry.id() == fileId ? taken.add_filestoexecute() : kept.add_filestoexecute()) = entry;
    const bool any = taken.filestoexecute_size() > 0;
    array = kept;
    return any;
}

} // namespace

// The lowest kind that lists the file wins when several do. The activation kind is also the answer
// when no array lists it, so the result does not prove that the file is an executable.
int scriptKindOfFile(const QVariantMap &properties, quint32 fileId)
{
    if (!hasActivationScripts(properties))
        return kActivationScriptKind;
    for (int kind = kFirstKind; kind <= kLastKind; ++kind) {
        gpb_client::FileToExecuteArray array;
        if (!readScriptArray(kind, properties, array))
            continue;
        for (const gpb_client::FileToExecute &entry : array.filestoexecute())
            if (entry.id() == fileId)
                return kind;
    }
    return kActivationScriptKind;
}

// Writes the options to both "filesToExecute" and "exec", which must stay in step because
// legacyExecutables reads the second only when the first cannot be read. The per-kind arrays are
// left alone; setScriptOptions handles those.
void setExecutableOptions(quint32 fileId, bool wait, qint32 waitMinutes, const QStringList &arguments,
                          const QMap<QString, QString> &environment, bool interactive, QVariantMap &properties)
{
    const gpb_client::FileToExecute options =
        makeOptions(fileId, wait, waitMinutes, arguments, environment, interactive);
    gpb_client::FileToExecuteArray array;
    // A failed parse can leave some fields filled in, so the array is emptied before the new entry
    // goes in.
    if (!parseMessageFromByteArray(array, properties.value(FilesetProperty::kFilesToExecute).toByteArray()))
        array.Clear();
    replaceOrAppend(array, options);
    storeFilesToExecute(properties, array);
    QVariantList items = properties.value(FilesetProperty::kExec).toList();
    replaceOrAppend(items, execItem(options));
    properties.insert(FilesetProperty::kExec, items);
}

// Takes the message apart and lets setExecutableOptions rebuild it, so both legacy forms get the
// entry. Passing the variables through a map keeps one value per name: A=1 followed by A=2 is
// stored as A=2.
void storeExecutableOptions(const gpb_client::FileToExecute &options, QVariantMap &properties)
{
    QStringList arguments;
    for (const std::string &argument : options.arguments())
        arguments.append(QString::fromStdString(argument));
    QMap<QString, QString> environment;
    for (const gpb_client::EnvironmentVariable &variable : options.env_variables())
        environment.insert(QString::fromStdString(variable.name()), QString::fromStdString(variable.value()));
    setExecutableOptions(options.id(), options.wait(), options.wait_minutes(), arguments, environment,
                         options.dos_window(), properties);
}

void storeLegacyExecutables(const LegacyExecutables &executables, QVariantMap &properties)
{
    // Storing only replaces or appends by ID, so entries absent from the new map would remain if
    // the old ones were not removed first.
    removeFilesetExecutables(properties);
    for (const gpb_client::FileToExecute &options : executables)
        storeExecutableOptions(options, properties);
}

// Without per-kind arrays the kind is ignored and the options go to the legacy forms. With them,
// an array that cannot be read leaves the properties unchanged.
void setScriptOptions(quint32 fileId, bool wait, qint32 waitMinutes, const QStringList &arguments,
                      const QMap<QString, QString> &environment, bool interactive, QVariantMap &properties, int kind)
{
    if (!hasActivationScripts(properties)) {
        setExecutableOptions(fileId, wait, waitMinutes, arguments, environment, interactive, properties);
        return;
    }
    gpb_client::FileToExecuteArray array;
    if (!readScriptArray(kind, properties, array))
        return;
    replaceOrAppend(array, makeOptions(fileId, wait, waitMinutes, arguments, environment, interactive));
    setFilesetScripts(properties, kind, array);
    // The legacy forms describe activation only, so a change to another kind must not reach them.
    if (kind != kActivationScriptKind)
        return;
    // The older forms follow the activation array.
    storeFilesToExecute(properties, array);
    // The list is rebuilt from the whole array rather than patched, which gives both legacy forms
    // the same entries in the same order.
    QVariantList items;
    for (const gpb_client::FileToExecute &entry : array.filestoexecute())
        items.append(execItem(entry));
    properties.insert(FilesetProperty::kExec, items);
}

// Replaces old IDs (the keys) by new ones in the per-kind arrays and the legacy forms. With
// entries 5 and 7 and the mapping 5 to 9, the result is 9 and 7, or just 9 when onlyMapped is set.
// Each entry is looked up once by its old ID, so swapping two IDs in one call works.
bool renumberExecutables(const QMap<quint32, quint32> &newIds, QVariantMap &properties, bool onlyMapped)
{
    bool changed = false;
    for (int kind = kFirstKind; kind <= kLastKind; ++kind) {
        gpb_client::FileToExecuteArray array;
        if (!readScriptArray(kind, properties, array))
            continue;
        gpb_client::FileToExecuteArray renumbered;
        bool kindChanged = false;
        // The entry is a copy, so changing its ID leaves the array being read untouched.
        for (gpb_client::FileToExecute entry : array.filestoexecute()) {
            const auto it = newIds.constFind(entry.id());
            if (it != newIds.constEnd()) {
                entry.set_id(it.value());
                kindChanged = true;
            } else if (onlyMapped) {
                continue;
            }
            *renumbered.add_filestoexecute() = entry;
        }
        // With onlyMapped the array is written even if no ID matched, because the unmapped entries
        // have to disappear from the properties.
        if (kindChanged || onlyMapped)
            setFilesetScripts(properties, kind, renumbered);
        changed = changed || kindChanged;
    }
    LegacyExecutables renumbered;
    const LegacyExecutables legacy = legacyExecutables(properties);
    for (auto it = legacy.cbegin(); it != legacy.cend(); ++it) {
        gpb_client::FileToExecute entry = it.value();
        const auto mapped = newIds.constFind(it.key());
        if (mapped != newIds.constEnd()) {
            entry.set_id(mapped.value());
            changed = true;
        } else if (onlyMapped) {
            continue;
        }
        // The map holds one entry per ID. If two entries end up with the same ID, the one visited
        // later, with the higher old ID, replaces the other.
        renumbered.insert(entry.id(), entry);
    }
    if (!legacy.isEmpty() || onlyMapped)
        storeLegacyExecutables(renumbered, properties);
    // With onlyMapped the result is true even if no entry was renumbered or dropped.
    return changed || onlyMapped;
}

bool renumberExecutable(quint32 oldId, quint32 newId, QVariantMap &properties)
{
    return renumberExecutables({{oldId, newId}}, properties, false);
}

// Moves the file's entries kind by kind and then its legacy entry. In the per-kind arrays they go
// behind those the target already has; a legacy entry with the same ID in the target is replaced.
bool moveExecutable(quint32 fileId, QVariantMap &source, QVariantMap &target)
{
    bool moved = false;
    for (int kind = kFirstKind; kind <= kLastKind; ++kind) {
        gpb_client::FileToExecuteArray from;
        if (!readScriptArray(kind, source, from))
            continue;
        gpb_client::FileToExecuteArray taken;
        if (!takeEntries(from, fileId, taken))
            continue;
        gpb_client::FileToExecuteArray to;
        // The result is not needed: a target without a readable array for this kind simply
        // receives the taken entries.
        readScriptArray(kind, target, to);
        for (const gpb_client::FileToExecute &entry : taken.filestoexecute())
            *to.add_filestoexecute() = entry;
        setFilesetScripts(source, kind, from);
        setFilesetScripts(target, kind, to);
        moved = true;
    }
    LegacyExecutables legacy = legacyExecutables(source);
    const auto it = legacy.constFind(fileId);
    if (it != legacy.constEnd()) {
        // The entry must be stored before the removal below, which invalidates the iterator.
        storeExecutableOptions(it.value(), target);
        legacy.remove(fileId);
        storeLegacyExecutables(legacy, source);
        moved = true;
    }
    return moved;
}

// Removes the file from the legacy forms, every per-kind array and the embedded scripts. Each
// place is written back only if the file was found there, so a false result means the properties
// were not changed.
bool removeExecutable(quint32 fileId, QVariantMap &properties)
{
    bool removed = false;
    LegacyExecutables legacy = legacyExecutables(properties);
    if (legacy.remove(fileId) > 0) {
        storeLegacyExecutables(legacy, properties);
        removed = true;
    }
    for (int kind = kFirstKind; kind <= kLastKind; ++kind) {
        gpb_client::FileToExecuteArray array;
        gpb_client::FileToExecuteArray taken;
        if (readScriptArray(kind, properties, array) && takeEntries(array, fileId, taken)) {
            setFilesetScripts(properties, kind, array);
            removed = true;
        }
    }
    const auto scripts = properties.constFind(FilesetProperty::kEmbeddedScripts);
    if (scripts != properties.constEnd()) {
        QVariantMap byFile = scripts.value().toMap();
        // Embedded scripts are keyed by the decimal ID, so file 42 is under "42". The map is a
        // copy and has to be inserted again after the removal.
        if (byFile.remove(QString::number(fileId)) > 0) {
            properties.insert(FilesetProperty::kEmbeddedScripts, byFile);
            removed = true;
        }
    }
    return removed;
}

bool removeExecutables(const QSet<quint32> &fileIds, QVariantMap &properties)
{
    bool removed = false;
    // The call stands before the "||" on purpose: the other way round, the first success would
    // short-circuit and the remaining IDs would not be removed.
    for (quint32 fileId : fileIds)
        removed = removeExecutable(fileId, properties) || removed;
    return removed;
}

} // namespace VT
