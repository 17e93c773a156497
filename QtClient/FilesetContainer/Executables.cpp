/*
 * Works out which files of a revision run at a stage and with which options, and then runs them
 * one after another. runAllExecutables takes the list from executablesForState and asks
 * fillExecutableOptions for the options of each file. Both use the per-kind arrays when the
 * properties have them and otherwise the legacy map built by legacyExecutables. For activation the
 * container must be processed before its files can run. A failing file does not stop the ones
 * after it; its exit code goes to the catalog, if there is one, and turns the overall result into
 * -1.
 */
#include "QtClient/FilesetContainer/Executables.h"

#include "QtClient/FilesetContainer/ContainerCatalog.h"
#include "QtClient/FilesetContainer/FilesetContainer.h"
#include "QtClient/FilesetContainer/FilesetScripts.h"
#include "core/FilesetPropertyKeys.h"
#include "core/Log.h"
#include "core/ProtobufFraming.h"
#include "core/StatusDisplay.h"

#include <QCoreApplication>
#include <QDateTime>

namespace VT {

namespace {

// execItem in ExecutableEditors.cpp writes these keys as its own literals, so both places have to
// change together.
const QString kExecId = QStringLiteral("ID");
const QString kExecWait = QStringLiteral("wait");
const QString kExecWaitUnits = QStringLiteral("wtn#");
const QString kExecInteractive = QStringLiteral("DOZ");
const QString kExecArguments = QStringLiteral("args");

} // namespace

bool readFilesToExecute(const QVariantMap &properties, LegacyExecutables &executables)
{
    const auto it = properties.constFind(FilesetProperty::kFilesToExecute);
    if (it == properties.constEnd())
        return false;
    gpb_client::FileToExecuteArray array;
    if (!parseMessageFromByteArray(array, it.value().toByteArray()))
        return false;
    // Inserting by ID means that the last of several entries with the same ID is kept.
    for (const gpb_client::FileToExecute &entry : array.filestoexecute())
        executables.insert(entry.id(), entry);
    return true;
}

void readLegacyExecList(const QVariantMap &properties, LegacyExecutables &executables)
{
    const QVariantList items = properties.value(FilesetProperty::kExec).toList();
    for (const QVariant &item : items) {
        const QVariantMap map = item.toMap();
        const quint32 id = map.value(kExecId).toUInt();
        // The subscript creates a missing entry or returns the one from an earlier item. Clearing
        // it keeps arguments from piling up: two items with ID 4 and the arguments "a" and "b"
        // leave only "b".
        gpb_client::FileToExecute &entry = executables[id];
        entry.Clear();
        entry.set_id(id);
        entry.set_wait(map.value(kExecWait).toBool());
        entry.set_wait_minutes(map.value(kExecWaitUnits).toInt());
        entry.set_dos_window(map.value(kExecInteractive).toBool());
        // Skipping empty parts makes repeated spaces harmless: "-a  -b" gives two arguments, and
        // an empty string gives none.
        const QStringList arguments = map.value(kExecArguments).toString().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (const QString &argument : arguments)
            entry.add_arguments(argument.toStdString());
    }
}

// The two legacy forms are never merged. A "filesToExecute" that parses but holds no entries still
// counts as read, so "exec" is not consulted then.
LegacyExecutables legacyExecutables(const QVariantMap &properties)
{
    LegacyExecutables executables;
    if (!readFilesToExecute(properties, executables)) {
        executables.clear();
        readLegacyExecList(properties, executables);
    }
    return executables;
}

void executablesForState(const QVariantMap &properties, gpb_client::FileToExecuteArray &executables, int state)
{
    if (hasActivationScripts(properties)) {
        if (!readScriptArray(state, properties, executables))
            executables.Clear();
        return;
    }
    // The legacy forms know no stages, so for any stage but activation the caller's array stays as
    // it was.
    if (state != kActivationScriptKind)
        return;
    const LegacyExecutables legacy = legacyExecutables(properties);
    for (const gpb_client::FileToExecute &entry : legacy)
        *executables.add_filestoexecute() = entry;
}

// MergeFrom appends repeated fields such as the arguments and overwrites only fields set in the
// entry. Callers that want exactly the stored options must therefore pass an empty message; a file
// without an entry leaves it unchanged.
void fillExecutableOptions(quint32 fileId, const QVariantMap &properties, gpb_client::FileToExecute &options, int state)
{
    if (!hasActivationScripts(properties)) {
        mergeExecutableOptions(fileId, properties, options);
        return;
    }
    gpb_client::FileToExecuteArray array;
    if (!readScriptArray(state, properties, array))
        return;
    for (const gpb_client::FileToExecute &entry : array.filestoexecute()) {
        if (entry.id() == fileId) {
            options.MergeFrom(entry);
            return;
        }
    }
}

void mergeExecutableOptions(quint32 fileId, const QVariantMap &properties, gpb_client::FileToExecute &options)
{
    const LegacyExecutables legacy = legacyExecutables(properties);
    const auto it = legacy.constFind(fileId);
    if (it != legacy.constEnd())
        options.MergeFrom(it.value());
}

// Returns 0 when each file that ran exited with 0, and also when the stage has nothing to do. A
// failure to process the container is returned unchanged before anything runs.
int FilesetContainer::runAllExecutables(quint8 state)
{
    VT_LOG(Log::Debug,
           QStringLiteral("Running all executables in %1, state=%2").arg(displayName(true), scriptKindName(state)));
    if (state == kActivationScriptKind) {
        if (!m_loaded) {
            const int result = processFilesetContainer();
            if (result != 0)
                return result;
        }
    } else if ((state == kPreUninstallationScriptKind || state == kPostUninstallationScriptKind)
               && !uninstallsWhenPassive()) {
        return 0;
    }
    // Fetched after the processing above and kept as one copy, so the list and the options of each
    // file come from the same state of the properties.
    const QVariantMap props = properties();
    const bool perKind = hasActivationScripts(props);
    if (!perKind && state != kActivationScriptKind)
        return 0;

    gpb_client::FileToExecuteArray executables;
    executablesForState(props, executables, state);
    if (m_statusDisplay) {
        m_statusDisplay->setProgressMax(executables.filestoexecute_size());
        m_statusDisplay->setProgressCurrent(0);
    }
    const QString text = perKind ? tr("Executing %1...").arg(scriptKindName(state)) : tr("Executing Files...");
    ContainerCatalog *catalog = catalogServices();
    if (m_statusDisplay)
        m_statusDisplay->setStatusText(text);
    if (catalog) {
        catalog->setKioskStatusText(text);
        catalog->setKioskProgress(0);
    }

    bool failed = false;
    const bool is64BitReady = isWin64BitReady();
    for (int i = 0; i < executables.filestoexecute_size(); ++i) {
        if (m_statusDisplay)
            m_statusDisplay->setProgressCurrent(i);
        // An ID without a file in this container is passed over: it gets no status record and does
        // not count as a failure.
        const FilePtr file = m_files.value(executables.filestoexecute(i).id());
        if (!file)
            continue;
        gpb_client::FileToExecute options;
        fillExecutableOptions(file->fileId(), props, options, state);
        gpb_client::FilesetScriptStatus record;
        record.set_file_id(file->fileId());
        // This must come after fillExecutableOptions, whose merge could otherwise put the stored
        // wait values back.
        if (state == kPostUninstallationScriptKind) {
            // Nothing may outlive the files it was meant to clean up after.
            options.set_wait(true);
            options.set_wait_minutes(0);
        }
        record.set_script_path(file->targetPath().toStdString());
        record.set_activation_state(state);
        record.set_execution_date(quint32(QDateTime::currentSecsSinceEpoch()));
        file->set64BitReady(is64BitReady);
        const int result = executeFile(*file, options);
        record.set_exit_code(result);
        // Recorded for success and failure alike. The return value only tells that something
        // failed, so the individual exit codes are found in these records.
        if (catalog)
            catalog->setFilesetScriptStatus(m_revisionId, record);
        if (result != 0)
            failed = true;
    }

    if (m_statusDisplay) {
        m_statusDisplay->setProgressCurrent(0);
        m_statusDisplay->setProgressMax(0);
        // The context is named explicitly because tr() would look the text up under this class
        // instead of VT::MainController.
        m_statusDisplay->setStatusText(QCoreApplication::translate("VT::MainController", "Running..."));
    }
    if (perKind)
        VT_LOG(Log::Debug,
               QStringLiteral("Done executing all %1 of %2...").arg(scriptKindName(state), displayName(true)));
    else
        VT_LOG(Log::Debug, QStringLiteral("Done executing all executable files of %1...").arg(displayName(true)));
    return failed ? -1 : 0;
}

} // namespace VT
