/*
 * Runs the script files of filesets and provides what a run needs: kind names, stored script
 * lists, folders, placeholder values, time-outs and logs. executeFile is the centre. It checks the
 * file, fills placeholders in arguments and variable values from one inventory snapshot, then
 * either launches the program detached or starts it in its own process group and waits up to the
 * time-out. Only runs it waits for get a block in the script log. The log folder override is
 * shared by the whole process and guarded by a mutex.
 */
#include "QtClient/FilesetContainer/FilesetScripts.h"

#include "QtClient/FilesetContainer/File.h"
#include "QtClient/FilesetContainer/FilesetContainer.h"
#include "core/FilesetPropertyKeys.h"
#include "core/Log.h"
#include "core/ProtobufFraming.h"
#include "core/VTFileMetadata.h"
#include "vantrell/vt_gpb/VTClientMessages.pb.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QRegularExpression>

#include <cerrno>
#include <climits>
#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

namespace VT {

namespace {

constexpr quint32 kSecondsPerWaitUnit = 300;
constexpr quint32 kDefaultTimeoutSeconds = 86400;
constexpr mode_t kLogFolderMode = 0755;
const QString kDefaultScriptLogFolder = QStringLiteral("/var/log");
const QString kScriptsFolder = QStringLiteral("/var/scripts/");

// Folder and mutex live together because the folder may be set on one thread while another builds
// a log path. An empty folder means no override.
struct LogFolderOverride
{
    QMutex mutex;
    QString folder;
};

LogFolderOverride &logFolderOverride()
{
    // A function-local static is built on first use, and C++ makes that construction thread-safe,
    // so the mutex exists before anyone can lock it.
    static LogFolderOverride instance;
    return instance;
}

// Reports that there is no inventory at all, which differs from an empty one: executeFile then
// skips substitution and passes the texts on unchanged.
class NoScriptInventory final : public ScriptInventory
{
public:
    std::optional<QVariantMap> inventoryCache() override { return std::nullopt; }
};

// Without a slash lastIndexOf gives -1, so mid(0) returns the whole name; "a/b/run.sh" gives
// "run.sh".
QString lastComponent(const QString &name)
{
    return name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
}

// Follows the parts through nested maps, one level each. For Client, os, name it looks up Client,
// then os inside it, and returns the value of name. A missing part, or an inner value that is no
// map or an empty one, gives an invalid QVariant.
QVariant walkBelow(const QStringList &parts, const QVariantMap &cache)
{
    QVariantMap current = cache;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const auto it = current.constFind(parts.at(i));
        if (it == current.constEnd())
            return {};
        // Only the last part may be something other than a map, so its value is returned before
        // the conversion to a map.
        if (i == parts.size() - 1)
            return it.value();
        current = it.value().toMap();
        if (current.isEmpty())
            return {};
    }
    return {};
}

// Dates become ISO text and booleans 1 or 0, where QVariant's own text for a boolean would be
// "true" or "false". Types without a text form give an empty text, which leaves the placeholder in
// place.
QString placeholderText(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::QDateTime:
        return value.toDateTime().toString(Qt::ISODate);
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    default:
        return value.toString();
    }
}

QByteArray logLine(const char *kind, const QDateTime &when, const QString &tail)
{
    return QStringLiteral("\n----------------------- %1 - Date: (%2) - Time: (%3)%4 -----------------------\n")
        .arg(QLatin1String(kind), when.date().toString(Qt::TextDate), when.time().toString(Qt::TextDate), tail)
        .toLocal8Bit();
}

// Caps instead of overflowing: INT_MAX / 1000 is 2147483, so from that many seconds on the result
// is INT_MAX milliseconds, roughly 24.8 days. The default of 86400 seconds gives 86400000.
int timeoutMs(quint32 seconds)
{
    return seconds >= quint32(INT_MAX / 1000) ? INT_MAX : int(seconds * 1000);
}

bool makeFolder(const QString &path)
{
    if (QFileInfo(path).isDir())
        return true;
    // The second look at the folder covers the case where another process created it between the
    // first check and mkdir, which then fails although the folder is there.
    return ::mkdir(QFile::encodeName(path).constData(), kLogFolderMode) == 0 || QFileInfo(path).isDir();
}

// Appends one block to the file's script log. A log that cannot be written
// costs only the block.
void appendScriptLog(const File &file, const QDateTime &start, const QDateTime &end, const QByteArray &body,
                     const QString &exitText)
{
    QString path;
    try {
        // Creating the path throws when a folder cannot be made. It is caught here so that a
        // logging problem does not change the result of the script.
        path = createFilesetScriptLogPath(file.revisionId(), file.name());
    } catch (const std::exception &error) {
        VT_LOG(Log::Fatal, QStringLiteral("%1").arg(QString::fromUtf8(error.what())));
        return;
    }
    VT_LOG(Log::Trace, QStringLiteral("Log file path: %1").arg(path));
    QFile log(path);
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        VT_LOG(Log::Fatal, QStringLiteral("Error opening the log file: %1").arg(log.errorString()));
        return;
    }
    log.write(logLine("HEADER", start, QString()));
    log.write(body);
    log.write(logLine("FOOTER", end, QStringLiteral(" - Exit code: (%1)").arg(exitText)));
    // Writes are buffered, so a full disk may show only at the flush; that is why the error is
    // checked here.
    if (!log.flush())
        VT_LOG(Log::Fatal, QStringLiteral("Error writing the log file %1: %2").arg(path, log.errorString()));
}

} // namespace

// The message is kept as UTF-8, so a reader of what() has to decode it with QString::fromUtf8, as
// executeFile does.
ScriptException::ScriptException(const QString &message, int code)
    : std::runtime_error(message.toUtf8().toStdString())
    , m_code(code)
{ }

ScriptException::~ScriptException() = default;

const QMap<quint8, QString> &filesetScriptKinds()
{
    static const QMap<quint8, QString> kinds{
        {kRequirementScriptKind, QStringLiteral("requirements")},
        {kPreflightScriptKind, QStringLiteral("preflight")},
        {kActivationScriptKind, QStringLiteral("activation")},
        {kPostflightScriptKind, QStringLiteral("postflight")},
        {kVerificationScriptKind, QStringLiteral("verification")},
        {kPreUninstallationScriptKind, QStringLiteral("preuninstallation")},
        {kPostUninstallationScriptKind, QStringLiteral("postuninstallation")},
    };
    return kinds;
}

QString scriptKindShortName(int kind)
{
    // Checked before the cast to 8 bits, as 257 would otherwise wrap to 1 and return the name of a
    // different kind.
    if (kind < 0 || kind > 0xFF)
        return QString();
    return filesetScriptKinds().value(quint8(kind));
}

// The codes come in ascending order, because QMap keeps its keys sorted.
QList<int> scriptKindCodes()
{
    QList<int> codes;
    for (quint8 kind : filesetScriptKinds().keys())
        codes.append(kind);
    return codes;
}

// The table holds untranslated texts that are only marked for translation; the lookup happens at
// each call, so the name follows the translator installed at that time. Kind 1 is entry 0, hence
// the kind - 1, and the table order must match the kind numbers.
QString scriptKindName(int kind)
{
    static const char *const names[] = {
        QT_TRANSLATE_NOOP("QObject", "Requirement Scripts"),
        QT_TRANSLATE_NOOP("QObject", "Preflight Scripts"),
        QT_TRANSLATE_NOOP("QObject", "Activation Scripts"),
        QT_TRANSLATE_NOOP("QObject", "Postflight Scripts"),
        QT_TRANSLATE_NOOP("QObject", "Verification Scripts"),
        QT_TRANSLATE_NOOP("QObject", "Pre-Uninstallation Scripts"),
        QT_TRANSLATE_NOOP("QObject", "Post-Uninstallation Scripts"),
        QT_TRANSLATE_NOOP("QObject", "Package Installer Script"),
    };
    if (kind < 1 || kind > 8)
        return QString();
    return QCoreApplication::translate("QObject", names[kind - 1]);
}

// False covers both a missing property and bytes that do not parse. The array is cleared first, so
// entries from an earlier use do not survive a missing property.
bool readScriptArray(int kind, const QVariantMap &properties, gpb_client::FileToExecuteArray &array)
{
    array.Clear();
    const auto it = properties.constFind(FilesetProperty::scriptTypeKey(kind));
    if (it == properties.constEnd())
        return false;
    return parseMessageFromByteArray(array, it.value().toByteArray());
}

// Looks only for the key. The stored value may still be an empty list or fail to parse in
// readScriptArray.
bool hasActivationScripts(const QVariantMap &properties)
{
    return properties.contains(FilesetProperty::kActivationScripts);
}

QString scriptLogFolder()
{
    LogFolderOverride &override = logFolderOverride();
    QMutexLocker lock(&override.mutex);
    return override.folder.isEmpty() ? kDefaultScriptLogFolder : override.folder;
}

// An empty text brings the default folder back. Paths are built anew at each call, so the change
// applies to the next log and not to one already open.
void setScriptLogFolderOverride(const QString &folder)
{
    LogFolderOverride &override = logFolderOverride();
    QMutexLocker lock(&override.mutex);
    override.folder = folder;
}

// Only computes the path and creates nothing. Revision 17 with script "tools/check.sh" gives
// /var/log/vtcld/17/check.sh.log under the default folder, so scripts of one revision with the
// same last component share a log.
QString filesetScriptLogPath(quint32 revisionId, const QString &scriptName)
{
    return QDir(scriptLogFolder()).absolutePath()
           + QStringLiteral("/vtcld/%1/%2.log").arg(revisionId).arg(lastComponent(scriptName));
}

QString createFilesetScriptLogPath(quint32 revisionId, const QString &fileName)
{
    const QString logFolder = QDir(scriptLogFolder()).absolutePath();
    const QString vtcldFolder = logFolder + QStringLiteral("/vtcld");
    // The base folder may need several levels, hence mkpath; the levels below it are made one at a
    // time with the fixed folder mode.
    if (!QDir().mkpath(logFolder) || !makeFolder(vtcldFolder))
        throw std::runtime_error(QStringLiteral("Could not create vtcld under %1").arg(logFolder).toStdString());
    const QString revisionFolder = vtcldFolder + QLatin1Char('/') + QString::number(revisionId);
    if (!makeFolder(revisionFolder))
        throw std::runtime_error(
            QStringLiteral("Could not create %1 under %2").arg(revisionId).arg(vtcldFolder).toStdString());
    return filesetScriptLogPath(revisionId, fileName);
}

ScriptInventory &ScriptInventory::real()
{
    static NoScriptInventory none;
    return none;
}

// Looks in three places in turn: the full name as a top-level key, then the dotted path if it
// starts with Client or CustomFields, then the name below Client and after that below
// CustomFields. So "serial" finds Client.serial before CustomFields.serial.
QVariant placeholderValue(const QString &name, const QVariantMap &inventoryCache)
{
    const auto top = inventoryCache.constFind(name);
    if (top != inventoryCache.constEnd())
        return top.value();
    static const QStringList roots{QStringLiteral("Client"), QStringLiteral("CustomFields")};
    const QStringList parts = name.split(QLatin1Char('.'));
    // A name that states its root is settled here: if nothing is found below that root, the other
    // one is not tried.
    if (parts.size() >= 2 && roots.contains(parts.first()))
        return walkBelow(parts, inventoryCache);
    for (const QString &root : roots) {
        const QVariant value = walkBelow((root + QLatin1Char('.') + name).split(QLatin1Char('.')), inventoryCache);
        if (value.isValid())
            return value;
    }
    return {};
}

QString substitutePlaceholders(const QVariantMap &inventoryCache, const QString &text)
{
    // Inverted greediness makes .+ stop at the nearest percent sign, so "%a%-%b%" gives the two
    // names a and b rather than one long match.
    static const QRegularExpression pattern(QStringLiteral("[%](.+)[%]"), QRegularExpression::InvertedGreedinessOption);
    QMap<QString, QString> replacements;
    for (auto it = pattern.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QVariant value = placeholderValue(match.captured(1), inventoryCache);
        // Unknown names, and values whose text is empty, stay in the result as they were written,
        // percent signs included.
        if (!value.isValid())
            continue;
        const QString replacement = placeholderText(value);
        if (!replacement.isEmpty())
            replacements.insert(match.captured(0), replacement);
    }
    QString result = text;
    for (auto it = replacements.cbegin(); it != replacements.cend(); ++it)
        result.replace(it.key(), it.value());
    return result;
}

QString manifestFilesetDisplayName(const gpb_client::UserManifestFileset &fileset, bool alwaysIds)
{
    return filesetDisplayName(QString::fromStdString(fileset.fileset_name()), fileset.id(),
                              QString::fromStdString(fileset.fileset_revision_name()), fileset.revision_id(),
                              alwaysIds);
}

std::optional<QString> requirementsPlatform(const QVariantMap &properties)
{
    const QStringList requirements = properties.value(QStringLiteral("requirements")).toStringList();
    if (!requirements.contains(QStringLiteral("platformCheck")))
        return std::nullopt;
    const bool windows = requirements.contains(QStringLiteral("windows"));
    // Both platforms or neither say nothing definite, so only exactly one of them gives a
    // platform.
    const bool mac = requirements.contains(QStringLiteral("osxKey"));
    if (windows == mac)
        return std::nullopt;
    return windows ? QStringLiteral("windows") : QStringLiteral("osxKey");
}

QString filesetScriptsFolder(quint32 filesetId, const QVariantMap &properties)
{
    // An empty optional is unequal to any text, so filesets without a definite platform take the
    // second path: fileset 12 gives /var/scripts/12.
    if (requirementsPlatform(properties) == QStringLiteral("windows"))
        return QStringLiteral("/ProgramData/Vantrell/scripts/%1").arg(filesetId);
    return kScriptsFolder + QString::number(filesetId);
}

QStringList scriptFolders()
{
    return {QDir::homePath() + QStringLiteral("\\Vantrell\\scripts\\"), kScriptsFolder};
}

// Clears the interactive flag whatever the options asked for, so in executeFile options.wait()
// alone decides between a detached launch and a waited run.
void prepareScriptLaunch(const QString &, QStringList &, bool &interactive, bool)
{
    interactive = false;
}

bool launchDetached(const QString &program, const QStringList &arguments, const QProcessEnvironment &,
                    const QString &workingFolder, bool, qint64 &pid)
{
    return QProcess::startDetached(program, arguments, workingFolder, &pid);
}

quint32 scriptTimeoutSeconds(const gpb_client::FileToExecute &options)
{
    // An explicit number of seconds is used as it stands, without the default or the 300-second
    // minimum applied below.
    if (options.has_wait_seconds())
        return options.wait_seconds();
    const qint32 units = options.wait_minutes();
    // 32-bit arithmetic as the stored options expect: a negative count gives
    // a huge unsigned time-out, which the wait caps.
    const quint32 wait = quint32(units) * kSecondsPerWaitUnit;
    // A count of 0 selects the one-day default; 2 gives 600 seconds. The minimum after it matters
    // when the product wraps: 14316558 units come to 104 after wrapping and are raised to 300.
    if (wait == 0)
        return kDefaultTimeoutSeconds;
    return qMax(wait, kSecondsPerWaitUnit);
}

int executeFile(const File &file, const gpb_client::FileToExecute &options, QByteArray *standardOutput,
                QByteArray *standardError, const ScriptGroupObserver &groupObserver)
{
    if (options.id() == 0)
        return kExecuteNothingToRun;
    const QString program = file.targetPath();
    VTFileMetadata metadata(program);
    metadata.refresh();
    if (!metadata.exists)
        return kExecuteNothingToRun;
    // A file not marked executable counts as success, unlike a missing one, which is reported as
    // nothing to run.
    if (!file.isExecutable())
        return 0;

    // Fetched once, so that all arguments and variables of this run see the same values.
    const std::optional<QVariantMap> inventory = ScriptInventory::current().inventoryCache();
    const auto substituted = [&](const std::string &text) {
        const QString plain = QString::fromStdString(text);
        return inventory ? substitutePlaceholders(*inventory, plain) : plain;
    };
    QStringList arguments;
    for (const std::string &argument : options.arguments())
        arguments.append(substituted(argument));
    // Starts from the process's own environment; a variable of the same name in the options
    // replaces the inherited one.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const gpb_client::EnvironmentVariable &variable : options.env_variables())
        environment.insert(QString::fromStdString(variable.name()), substituted(variable.value()));
    const QString workingFolder = program.left(program.size() - file.name().size());

    bool interactive = options.dos_window();
    try {
        prepareScriptLaunch(program, arguments, interactive, file.is64BitReady());
    } catch (const ScriptException &error) {
        VT_LOG(Log::Fatal, QStringLiteral("%1").arg(QString::fromUtf8(error.what())));
        return kExecuteNotStarted;
    }
    const quint32 timeoutSeconds = scriptTimeoutSeconds(options);

    if (interactive || !options.wait()) {
        qint64 pid = 0;
        if (launchDetached(program, arguments, environment, workingFolder, interactive, pid)) {
            VT_LOG(Log::Info, QStringLiteral("Launched (asynchronous) %1: %2 at working path: %3, PID: %4")
                                  .arg(QStringLiteral("(non-interactive)"), program, workingFolder)
                                  .arg(pid));
            return 0;
        }
        VT_LOG(Log::Fatal, QStringLiteral("FAILED to execute (asynchronous) %1: %2 at working path: %3")
                               .arg(QStringLiteral("(non-interactive)"), program, workingFolder));
        return kExecuteNotStarted;
    }

    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(workingFolder);
    // A script that reads its input gets end of file at once instead of waiting until the
    // time-out.
    process.setStandardInputFile(QProcess::nullDevice());
    // A group of its own, so that a time-out ends what the script started too.
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    const QDateTime start = QDateTime::currentDateTime();
    process.start(QIODevice::ReadOnly);
    // Told before the wait, since this call blocks from here on. The child leads its own group, so
    // its process ID is also the group ID.
    if (groupObserver && process.processId() > 0)
        groupObserver(process.processId());
    const bool finished = process.waitForFinished(timeoutMs(timeoutSeconds));
    const QDateTime end = QDateTime::currentDateTime();
    const int exitCode = process.exitCode();

    if (process.isOpen()) {
        if (standardError)
            *standardError = process.readAllStandardError();
        if (standardOutput)
            *standardOutput = process.readAllStandardOutput();
        const QByteArray body = process.readAllStandardOutput();
        appendScriptLog(file, start, end, body, finished ? QString::number(exitCode) : QStringLiteral("still running"));
    }

    if (!finished) {
        // A failed wait has two causes: a process still running has used up its time, while one
        // that is not running never started.
        if (process.state() != QProcess::NotRunning) {
            VT_LOG(Log::Fatal, QStringLiteral("The process %1 was executed but has not finished yet").arg(program));
            const qint64 pid = process.processId();
            // A negative ID addresses the whole group. The check matters because an ID of 0 would
            // signal the caller's own group.
            if (pid > 0)
                ::kill(-pid_t(pid), SIGKILL);
            process.kill();
            // Waits for the killed process to be collected before the QProcess object goes out of
            // scope.
            process.waitForFinished();
            if (groupObserver)
                groupObserver(0);
            return kExecuteTimedOut;
        }
        VT_LOG(Log::Fatal, QStringLiteral("Failed to start process: %1 Error: %2").arg(program, process.errorString()));
        return kExecuteNotStarted;
    }
    // 0 tells the observer that there is no group to act on any more, as the ID may be reused by
    // the system.
    if (groupObserver)
        groupObserver(0);
    // A script ended by a signal has no exit code of its own, so it gets a separate result instead
    // of the number read above.
    if (process.exitStatus() != QProcess::NormalExit) {
        VT_LOG(Log::Fatal, QStringLiteral("Execution Failure: %1 Return Code %2").arg(program).arg(exitCode));
        return kExecuteCrashed;
    }
    VT_LOG(Log::Info, QStringLiteral("Executed %1 Return Code: %2").arg(program).arg(exitCode));
    return exitCode;
}

} // namespace VT
