/*
 * Runs the shell script of each script-provided custom field, one after another, and turns its
 * output into a value record. runScanner takes a locked copy of the definitions and asks
 * runFieldScript for each record; that writes and executes the script, then hands the output to
 * convertScriptOutput for trimming, conversion and the field's own check. Records gather in one
 * map keyed by field name, which a date-time failure fills directly. The running script's process
 * group is registered with the scan control, so that a stop can end it.
 */
#include "inventory/CustomFieldScriptScanner.h"

#include "QtClient/FilesetContainer/EmbeddedScripts.h"
#include "QtClient/FilesetContainer/FilesetScripts.h"
#include "core/Log.h"
#include "inventory/CustomFieldValueRecord.h"
#include "inventory/FixedFolder.h"
#include "vantrell/vt_gpb/VTClientMessages.pb.h"

#include <QDateTime>
#include <QMutexLocker>
#include <QRegularExpression>

namespace {

namespace Record = CustomFieldValueRecord;

constexpr int kScriptOwnerId = 1;
constexpr int kLowestRunnerFailure = -1003;
// Both ends of the range count: -1003 and -1000 are failures of the runner, while -1004 and -999
// are not. A script's own exit status runs from 0 to 255, so it cannot fall in here.
constexpr int kHighestRunnerFailure = -1000;

bool isRunnerFailure(int exitCode)
{
    return exitCode >= kLowestRunnerFailure && exitCode <= kHighestRunnerFailure;
}

} // namespace

CustomFieldScriptScanner::~CustomFieldScriptScanner()
{
    // Ends a running script before the definitions go.
    stopScan();
}

void CustomFieldScriptScanner::setDefinitions(const std::vector<CustomFieldPtr> &definitions)
{
    const QMutexLocker lock(&m_mutex);
    m_definitions = definitions;
}

std::vector<CustomFieldPtr> CustomFieldScriptScanner::definitions() const
{
    const QMutexLocker lock(&m_mutex);
    return m_definitions;
}

bool CustomFieldScriptScanner::isAcceptableExtension(const QString &extension)
{
    // An empty extension passes too. A dot or a slash does not match, so "tar.gz" and "../x" are
    // refused and the extension cannot lead the script's path out of its folder.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9]{0,8}$"));
    return pattern.match(extension).hasMatch();
}

VTIPlatformClient CustomFieldScriptScanner::runScanner()
{
    // Later calls of setDefinitions affect the next scan; this one keeps its own list and, through
    // the shared pointers, the fields in it.
    const std::vector<CustomFieldPtr> fields = definitions();
    QVariantMap values;
    for (const CustomFieldPtr &field : fields) {
        // Between scripts, so that a stop never waits for the remaining ones.
        if (control().isCancelled())
            break;
        if (field->provider() != VTICustomFieldDefinition::EProvider::ClientScript)
            continue;
        if (field->scriptSource(VT::ShellScriptPlatform).isEmpty()) {
            VT_LOG(VT::Log::Warn, QStringLiteral("[%1] Custom field %2 has empty source")
                                      .arg(QStringLiteral("runScanner"), field->fieldName()));
            continue;
        }
        // An empty result means that the record is already in values, put there by
        // convertScriptOutput; inserting it again would overwrite that record with nothing. Any
        // other record holds at least its update time, so the two cases cannot be confused.
        QVariantMap record = runFieldScript(*field, values);
        if (!record.isEmpty())
            values.insert(field->fieldName(), record);
    }
    VTIPlatformClient client;
    client.setValue(Record::kCustomFields, values);
    return client;
}

QVariantMap CustomFieldScriptScanner::runFieldScript(const CustomField &field, QVariantMap &values)
{
    const VT::ScriptPlatform platform = VT::ShellScriptPlatform;
    const QString name = field.fieldName();
    QVariantMap record = Record::started();

    // The extension names a file that is written and run as root.
    const QString extension = field.scriptExtension(platform);
    if (!isAcceptableExtension(extension)) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("Custom Field script not run, name: %1: the extension '%2' is not up to "
                                              "eight letters and digits")
                                   .arg(name, extension));
        record.insert(Record::kExitCode, QVariant());
        record.insert(Record::kStatus, Record::kScriptFailed);
        return record;
    }

    gpb_client::FileToExecute options;
    options.set_id(1);
    options.set_wait(true);
    options.set_wait_seconds(m_waitSeconds);
    for (const QString &argument : field.scriptArguments(platform))
        options.add_arguments(argument.toStdString());
    const ScriptEnvironment environment = field.scriptEnvironment(platform);
    for (auto it = environment.cbegin(); it != environment.cend(); ++it) {
        gpb_client::EnvironmentVariable *variable = options.add_env_variables();
        variable->set_name(it.key().toStdString());
        variable->set_value(it.value().toStdString());
    }

    VT_LOG(VT::Log::Trace, QStringLiteral("Executing Custom Field script, name: %1").arg(name));
    // The extension "sh" gives "custom_field_script.sh". Fields with the same extension share this
    // path, which relies on the scripts running one at a time.
    const QString path = QStringLiteral("%1/custom_field_script.%2").arg(FixedFolder::path(), extension);
    // Kept in a variable because the call below receives a bare pointer into these bytes, which
    // must stay valid until it returns.
    const QByteArray text = field.scriptSource(platform).toUtf8();
    QByteArray standardOutput;
    QByteArray standardError;
    int exitCode = 0;
    try {
        // The script runs in a process group of its own; a stop kills the
        // group. The group id is forgotten only after the wait has reaped
        // the leader, but an id stays in use while any member lives.
        exitCode = VT::writeScriptFileAndExecute(path, kScriptOwnerId, options, text.constData(), text.size(), {},
                                                 &standardOutput, &standardError,
                                                 [this](qint64 group) { control().setChildProcess(group, true); });
    } catch (const VT::ScriptException &error) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("Exception while executing Custom Field script, name: %1, what: %2")
                                   .arg(name, QString::fromUtf8(error.what())));
        // No value is recorded here: a record whose script failed has a status and an exit code
        // only, beside its time.
        record.insert(Record::kStatus, Record::kScriptFailed);
        record.insert(Record::kExitCode, VT::kExecuteNotStarted);
        return record;
    }

    const bool runnerFailed = isRunnerFailure(exitCode);
    VT_LOG(runnerFailed ? VT::Log::Fatal : VT::Log::Debug,
           QStringLiteral("Custom Field script run, name: %1, exit code: %2, stderr: %3")
               .arg(name)
               .arg(exitCode)
               .arg(QString::fromUtf8(standardError)));
    // Stored before the conversion, because convertScriptOutput may put this record into values
    // itself and it must already carry the exit code then. With exit code 3, a field that must
    // exit zero fails below, while another field still has its output converted.
    record.insert(Record::kExitCode, exitCode);

    // A crashed, timed-out or unstarted script's partial output is no value.
    if (runnerFailed || (field.mustExitZero(platform) && exitCode != 0)) {
        record.insert(Record::kStatus, Record::kScriptFailed);
        return record;
    }

    QVariant value;
    const int status = convertScriptOutput(field, standardOutput, values, record, value);
    // The record was stored with its status during the conversion, so the empty map tells
    // runScanner to leave it alone.
    if (status == -1)
        return {};
    record.insert(Record::kValue, value);
    record.insert(Record::kStatus, status);
    if (status == Record::kConversionFailed)
        VT_LOG(VT::Log::Trace, QStringLiteral("Custom Field value conversion failed, name: %1, type: %2")
                                   .arg(name, dataTypeName(field.dataType())));
    else if (status == Record::kNotAcceptable)
        VT_LOG(VT::Log::Fatal, QStringLiteral("Custom Field value is not acceptable, name: %1, type: %2, value: %3")
                                   .arg(name, dataTypeName(field.dataType()), QString::fromUtf8(standardOutput)));
    return record;
}

int CustomFieldScriptScanner::convertScriptOutput(const CustomField &field, const QByteArray &standardOutput,
                                                  QVariantMap &values, QVariantMap &record, QVariant &value)
{
    QString text = QString::fromUtf8(standardOutput);
    // Takes off one line feed, the one that echo adds: "a\n" becomes "a", but "a\n\n" keeps its
    // first line feed.
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    // Without output the value stays invalid, and the field's check alone decides the status.
    if (!text.isEmpty()) {
        if (field.dataType() == VTIFieldTypes::kDateTime) {
            QDateTime dateTime = QDateTime::fromString(text.trimmed(), Qt::ISODate);
            if (!dateTime.isValid()) {
                record.insert(Record::kValue, QVariant());
                record.insert(Record::kStatus, Record::kConversionFailed);
                values.insert(field.fieldName(), record);
                return -1;
            }
            // Cuts the time to whole minutes, so 10:15:42 is recorded as 10:15:00; the date is
            // kept.
            dateTime.setTime(QTime(dateTime.time().hour(), dateTime.time().minute()));
            value = dateTime;
        } else if (field.dataType() != VTIFieldTypes::kString) {
            value = text.trimmed();
        } else {
            // Comes after the final line feed is gone, so "a\nb\n" becomes "a b" with no blank at
            // the end. String values are not trimmed, unlike those of the other types.
            if (field.replaceLineFeed(VT::ShellScriptPlatform))
                text.replace(QLatin1Char('\n'), QLatin1Char(' '));
            value = text;
        }
    }
    // Converts the value in place to the field's type, so the caller must read value after this
    // returns.
    return field.checkValue(value);
}
