#pragma once

#include "core/Seam.h"

#include <QByteArray>
#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <QtGlobal>

#include <functional>
#include <optional>
#include <stdexcept>

namespace gpb_client {
class FileToExecute;
class FileToExecuteArray;
class UserManifestFileset;
} // namespace gpb_client

namespace VT {

class File;

// A script that could not be prepared, or whose result stops its kind.
class ScriptException : public std::runtime_error
{
public:
    ScriptException(const QString &message, int code);
    ~ScriptException() override;

    int code() const { return m_code; }

private:
    int m_code;
};

// Codes of ScriptException and results of the scripts held in properties.
constexpr int kScriptFailure = 22;
constexpr int kScriptNotToInstall = 210;
constexpr int kScriptRequirementsFailed = 220;

// Results of executeFile besides a script's own exit code.
constexpr int kExecuteNothingToRun = 2;
constexpr int kExecuteCrashed = -1000;
constexpr int kExecuteTimedOut = -1001;
constexpr int kExecuteNotStarted = -1003;

// The script kinds: when in a revision's life they run.
enum ScriptKind : quint8 {
    kRequirementScriptKind = 1,
    kPreflightScriptKind = 2,
    kActivationScriptKind = 3,
    kPostflightScriptKind = 4,
    kVerificationScriptKind = 5,
    kPreUninstallationScriptKind = 6,
    kPostUninstallationScriptKind = 7,
    kPackageInstallerScriptKind = 8, // a display name only
};

// Kinds 1 to 7 with their short names ("requirements", ...), ascending.
const QMap<quint8, QString> &filesetScriptKinds();
// The short name of a kind of that table; empty for any other code.
QString scriptKindShortName(int kind);
// The codes of that table, ascending.
QList<int> scriptKindCodes();
// "Requirement Scripts", ... (translated, context QObject); empty outside 1..8.
QString scriptKindName(int kind);

// Parses the kind's options array from the properties; false when the key
// is absent or its bytes do not parse. The array is cleared first.
bool readScriptArray(int kind, const QVariantMap &properties, gpb_client::FileToExecuteArray &array);
// Whether the executables use per-kind arrays (the key "activationScripts").
bool hasActivationScripts(const QVariantMap &properties);

// Script logs lie in <log folder>/vtcld/<revision ID>/<name>.log, the log
// folder being "/var/log" unless a process-wide override is set (tests).
// Writer and readers follow the same folder.
QString scriptLogFolder();
void setScriptLogFolderOverride(const QString &folder);
// Only the last path component of the name is used, so a name given by a
// peer cannot reach outside the revision's folder. Creates nothing.
QString filesetScriptLogPath(quint32 revisionId, const QString &scriptName);
// Like filesetScriptLogPath, creating the missing folders (mode 0755) first;
// throws std::runtime_error when a folder cannot be created.
QString createFilesetScriptLogPath(quint32 revisionId, const QString &fileName);

// Where the inventory values for placeholders come from: the inventory
// manager's cache, which the daemon top installs; nothing without it.
class ScriptInventory : public Seam<ScriptInventory>
{
public:
    // nullopt when there is no inventory manager.
    virtual std::optional<QVariantMap> inventoryCache() = 0;
    static ScriptInventory &real();
};

// Replaces every "%name%" whose name has a non-empty value in the cache
// (see placeholderValue); the others stay as they are.
QString substitutePlaceholders(const QVariantMap &inventoryCache, const QString &text);
// The value of a placeholder name: a top-level key, else a dotted walk below
// "Client" or "CustomFields"; invalid when nothing matches.
QVariant placeholderValue(const QString &name, const QVariantMap &inventoryCache);

// filesetDisplayName of a manifest entry.
QString manifestFilesetDisplayName(const gpb_client::UserManifestFileset &fileset, bool alwaysIds);

// Not called by the daemon.
std::optional<QString> requirementsPlatform(const QVariantMap &properties);
QString filesetScriptsFolder(quint32 filesetId, const QVariantMap &properties);
QStringList scriptFolders();

// The platform hooks of a launch: interactive launches do not exist here,
// so the flag is cleared; nothing else changes.
void prepareScriptLaunch(const QString &program, QStringList &arguments, bool &interactive, bool is64BitReady);
// Starts the program detached in the working folder; the environment and
// the interactive flag are not used (it inherits the daemon's environment).
bool launchDetached(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
                    const QString &workingFolder, bool interactive, qint64 &pid);

// Told of a synchronous run's process group: its id (the process's pid)
// once the process started, 0 once it has been waited for. Called on the
// running thread; whoever must stop the run early signals the group.
using ScriptGroupObserver = std::function<void(qint64 processGroup)>;

// Runs one file of a fileset with the options: synchronously (standard input
// from the null device, output appended to the file's script log unless the
// caller takes it, killed with its process group after the time-out) or
// detached. Returns the exit code, or 2 (nothing to run or the file is
// missing), 0 (not executable, or started detached), kExecuteCrashed,
// kExecuteTimedOut or kExecuteNotStarted. Blocks the calling thread.
int executeFile(const File &file, const gpb_client::FileToExecute &options, QByteArray *standardOutput = nullptr,
                QByteArray *standardError = nullptr, const ScriptGroupObserver &groupObserver = {});

// The time-out of a synchronous run in seconds: wait_seconds when present,
// else 300 s per wait_minutes unit, at least 300 s, 86400 s for 0.
quint32 scriptTimeoutSeconds(const gpb_client::FileToExecute &options);

} // namespace VT
