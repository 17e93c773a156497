// Requirement and preflight scripts, whose texts travel in the fileset
// properties, and the write-and-run of a script text.

#include "QtClient/FilesetContainer/EmbeddedScripts.h"

#include "QtClient/FilesetContainer/ContainerCatalog.h"
#include "QtClient/FilesetContainer/ContainerRecords.h"
#include "QtClient/FilesetContainer/File.h"
#include "QtClient/FilesetContainer/FilesetContainer.h"
#include "QtClient/FilesetContainer/FilesetProperties.h"
#include "QtClient/FilesetContainer/FilesetScripts.h"
#include "core/FilesetPropertyKeys.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/ProtobufFraming.h"
#include "core/StatusDisplay.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VT {

namespace {

constexpr quint32 kScriptMode = 0755;
constexpr qint32 kDefaultScriptWaitUnits = 5;
constexpr qint32 kLongestScriptWaitUnits = 15;
constexpr quint32 kTextType = 0x54455854;    // "TEXT"
constexpr quint32 kTextCreator = 0x74747874; // "ttxt"

// A fresh folder under the data root that only root can enter; removed
// with what the script left in it.
class ScriptFolder
{
public:
    ScriptFolder()
    {
        QByteArray pattern = QFile::encodeName(Paths::dataFolder().absolutePath() + QStringLiteral("/script-XXXXXX"));
        // mkdtemp writes the chosen name over the X characters in place, hence the writable byte
        // array, and creates the folder with mode 0700. On failure the pattern is kept for the
        // error message.
        if (::mkdtemp(pattern.data()))
            m_path = QFile::decodeName(pattern);
        else
            m_pattern = QFile::decodeName(pattern);
    }
    // Runs on each way out of the scope, so the folder also goes when writing or running the
    // script throws.
    ~ScriptFolder()
    {
        if (!m_path.isEmpty())
            QDir(m_path).removeRecursively();
    }
    // A copy would remove the same folder a second time, possibly while the other object still
    // uses it.
    ScriptFolder(const ScriptFolder &) = delete;
    ScriptFolder &operator=(const ScriptFolder &) = delete;

    bool isValid() const { return !m_path.isEmpty(); }
    const QString &path() const { return m_path; }
    const QString &pattern() const { return m_pattern; }

private:
    QString m_path;
    QString m_pattern;
};

QString runningText()
{
    return QCoreApplication::translate("VT::MainController", "Running...");
}

} // namespace

// Returns false only when the property is absent or not a map. Single bad entries are logged and
// left out, so true can come with an empty result, and callers must still look up each ID. Earlier
// contents of the result are dropped in any case.
bool readEmbeddedScripts(const QVariantMap &properties, QMap<quint32, gpb_client::EmbeddedScript> &scripts)
{
    scripts.clear();
    const QVariant value = properties.value(FilesetProperty::kEmbeddedScripts);
    if (value.metaType().id() != QMetaType::QVariantMap)
        return false;
    const QVariantMap byFile = value.toMap();
    for (auto it = byFile.cbegin(); it != byFile.cend(); ++it) {
        bool ok = false;
        // The keys are file IDs in decimal: "120" is taken, while "12a" and "-1" are passed over.
        const quint32 id = it.key().toUInt(&ok, 10);
        if (!ok) {
            qDebug() << "Invalid file ID" << it.key() << "in the script contents property. Ignoring the entry.";
            continue;
        }
        gpb_client::EmbeddedScript script;
        // The stored type must be a byte array exactly; a string is not converted, and the entry
        // is ignored.
        if (it.value().metaType().id() == QMetaType::QByteArray
            && parseMessageFromByteArray(script, it.value().toByteArray()))
            scripts.insert(id, script);
        else
            qDebug() << "Invalid contents for file ID" << id << "in the script contents property. Ignoring the entry.";
    }
    return true;
}

// Writes the text into a new private folder, runs it there and returns the exit code. The length
// is in bytes and the text needs no terminator. Throws a ScriptException when the folder or the
// file cannot be made or written in full, so a partly written script does not run. The properties
// serve only the 64-bit setting.
int writeScriptFileAndExecute(const QString &scriptPath, int revisionId, const gpb_client::FileToExecute &options,
                              const char *text, qint64 length, const QVariantMap &properties,
                              QByteArray *standardOutput, QByteArray *standardError,
                              const ScriptGroupObserver &groupObserver)
{
    // The server's path only names the script: what is at that path stays
    // untouched, and the text runs from a folder of our own.
    const ScriptFolder folder;
    if (!folder.isValid())
        throw ScriptException(QStringLiteral("Could not create the path \"%1\".").arg(folder.pattern()),
                              kScriptFailure);
    // "/Library/Tools/check.sh" gives "check.sh", and a path without a slash is taken whole. A
    // path ending in a slash gives an empty name, which is turned into the same failure as a file
    // that cannot be opened.
    const QString name = scriptPath.mid(scriptPath.lastIndexOf(QLatin1Char('/')) + 1);
    const QString path = folder.path() + QLatin1Char('/') + name;
    const QByteArray native = QFile::encodeName(path);
    const int fd = name.isEmpty() ? -1
                                  : ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                           mode_t(kScriptMode));
    if (fd < 0)
        throw ScriptException(QStringLiteral("Failed to open requirements script %1 for writing.").arg(path),
                              kScriptFailure);
    // The creation mode passed the umask; the script's mode must be exact.
    const bool modeSet = ::fchmod(fd, mode_t(kScriptMode)) == 0;
    qint64 written = 0;
    // One write may take only part of the text: if 4096 of 10000 bytes go out, the next call
    // starts at byte 4096. An interrupted call is repeated; any other error ends the loop with too
    // few bytes written, which is caught below.
    while (modeSet && written < length) {
        const ssize_t n = ::write(fd, text + written, size_t(length - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    // The result of closing counts as well, because a delayed write error can surface only here.
    // The descriptor must also be closed before the run, as a system may refuse to execute a file
    // that is open for writing.
    const bool closed = ::close(fd) == 0;
    if (!modeSet || written < length || !closed) {
        ::unlink(native.constData());
        throw ScriptException(QStringLiteral("Failed to write script %1.").arg(path), kScriptFailure);
    }

    // executeFile works on a File, so a record is made up in memory for the script. The record and
    // name lengths stay 0, since nothing is read from a container and the name is passed on its
    // own.
    FileRecordFixed record;
    record.fileId = options.id();
    record.folderId = 99;
    record.creationDate = quint32(QDateTime::currentSecsSinceEpoch());
    record.modificationDate = record.creationDate;
    record.fileType = kTextType;
    record.creator = kTextCreator;
    record.dataForkSize = length;
    record.mode = kScriptMode;
    record.verificationFlags = FileSystemObject::kExecutableBit;
    File file(record, quint32(revisionId), name, {});
    file.setTargetPath(path);
    file.set64BitReady(filesetIsWin64BitReady(properties));

    // If this throws, the removal of the file below is skipped and the folder's destructor clears
    // it away.
    const int result = executeFile(file, options, standardOutput, standardError, groupObserver);
    ::unlink(native.constData());
    return result;
}

// Runs the scripts of one kind in their listed order and reports each to the catalog. Returns 0
// when all succeeded or there were none, 11 for another kind or when the contents are absent, and
// otherwise the code that tells the caller not to install or what failed.
int FilesetContainer::executeScriptFromProperties(quint32 revisionId, const QVariantMap &properties, quint8 kind)
{
    if (kind != kRequirementScriptKind && kind != kPreflightScriptKind)
        return 11;
    const QString kindName = scriptKindName(kind);
    VT_LOG(Log::Debug, QStringLiteral("Executing %1...").arg(kindName));
    gpb_client::FileToExecuteArray scripts;
    // Having no scripts of this kind is a normal case and counts as success. Listed scripts
    // without any contents, checked next, are an error.
    if (!readScriptArray(kind, properties, scripts)) {
        VT_LOG(Log::Debug, QStringLiteral("No %1 found in the fileset properties").arg(kindName));
        return 0;
    }
    QMap<quint32, gpb_client::EmbeddedScript> contents;
    if (!readEmbeddedScripts(properties, contents)) {
        VT_LOG(Log::Fatal, QStringLiteral("The contents of %1 were not found in the properties").arg(kindName));
        return 11;
    }

    ContainerCatalog *catalog = catalogServices();
    const auto report = [&](const gpb_client::FilesetScriptStatus &record) {
        if (catalog)
            catalog->setFilesetScriptStatus(revisionId, record);
    };
    int result = 0;
    // The entry is a copy, because its wait settings are adjusted below.
    for (gpb_client::FileToExecute entry : scripts.filestoexecute()) {
        gpb_client::FilesetScriptStatus record;
        record.set_file_id(entry.id());
        // The record starts with a path of "?" and an exit code of -1, so a script that fails
        // before it could run is still reported, recognisably without a result.
        record.set_script_path("?");
        record.set_activation_state(kind);
        record.set_execution_date(quint32(QDateTime::currentSecsSinceEpoch()));
        record.set_exit_code(-1);
        try {
            const auto script = contents.constFind(entry.id());
            if (script == contents.constEnd())
                throw ScriptException(QStringLiteral("Could not get the contents of a %1").arg(kindName),
                                      kScriptFailure);
            QString path = QString::fromStdString(script->path());
            record.set_script_path(script->path());
            if (!path.startsWith(QLatin1Char('/')))
                throw ScriptException(QStringLiteral("The path to a script is not valid: %1").arg(path),
                                      kScriptFailure);
            // The prefix is added only after the check, so the path as sent must itself be
            // absolute. The record keeps the path without the prefix.
            path.prepend(rootPathOverride());
            if (!entry.wait()) {
                VT_LOG(Log::Debug, QStringLiteral("Warning: The script \"%1\" does not have the wait flag enabled. "
                                                  "Enforcing it.")
                                       .arg(path));
                entry.set_wait(true);
            }
            // The wait is always bounded: 0 becomes 5, 10 stays 10 and 40 becomes 15.
            if (entry.wait_minutes() < 1)
                entry.set_wait_minutes(kDefaultScriptWaitUnits);
            else if (entry.wait_minutes() > kLongestScriptWaitUnits)
                entry.set_wait_minutes(kLongestScriptWaitUnits);

            const std::string &text = script->contents();
            const int exitCode = writeScriptFileAndExecute(path, int(revisionId), entry, text.data(),
                                                           qint64(text.size()), properties, nullptr, nullptr);
            // Stored before the code is judged, so that a failure thrown below is reported with
            // the script's real exit code and not with -1.
            record.set_exit_code(exitCode);
            // This answer does not end the loop: the remaining scripts still run. A later success
            // leaves the result as it is, while a later failure replaces it.
            if (exitCode == kScriptNotToInstall) {
                VT_LOG(Log::Debug, QStringLiteral("Script %1 returned exit code %2. The fileset will not be installed.")
                                       .arg(path)
                                       .arg(exitCode));
                report(record);
                result = kScriptNotToInstall;
                continue;
            }
            if (exitCode == kScriptRequirementsFailed)
                throw ScriptException(QStringLiteral("Script %1 returned exit code %2. Requirements failed, will stop "
                                                     "trying to install the fileset.")
                                          .arg(path)
                                          .arg(exitCode),
                                      kScriptRequirementsFailed);
            if (exitCode != 0)
                throw ScriptException(QStringLiteral("Script %1 returned exit code %2").arg(path).arg(exitCode),
                                      kScriptFailure);
            report(record);
        } catch (const ScriptException &error) {
            VT_LOG(Log::Fatal, QStringLiteral("%1").arg(QString::fromUtf8(error.what())));
            // The first failure decides the result and ends the loop, so the scripts after it
            // neither run nor get a record.
            result = error.code();
            report(record);
            break;
        }
    }
    if (result == 0 || result == kScriptNotToInstall)
        VT_LOG(Log::Debug, QStringLiteral("Done executing %1.").arg(kindName));
    return result;
}

// Shows the kind of script on the status display and the kiosk, each only if present, around the
// actual run. The display goes back to its running text whatever the result, which is handed on
// unchanged.
int FilesetContainer::executeScripts(quint8 kind)
{
    const QString text = tr("Executing %1...").arg(scriptKindName(kind));
    ContainerCatalog *catalog = catalogServices();
    if (m_statusDisplay) {
        m_statusDisplay->setProgressCurrent(0);
        m_statusDisplay->setStatusText(text);
    }
    if (catalog) {
        catalog->setKioskStatusText(text);
        catalog->setKioskProgress(0);
    }
    const int result = executeScriptFromProperties(m_revisionId, properties(), kind);
    if (m_statusDisplay)
        m_statusDisplay->setStatusText(runningText());
    return result;
}

} // namespace VT
