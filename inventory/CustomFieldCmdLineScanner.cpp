/*
 * Reads the values of command-line custom fields from an ini file and reports them as one client
 * record. A change of the file starts a scan; runScanner opens the file, collectValues checks and
 * converts the fields it holds, and a missing file is created instead of read. The scan works on a
 * locked copy of the definitions, so they can be replaced while it runs. Each scan that has a path
 * ends by queuing a renewal of the file watch.
 */
#include "inventory/CustomFieldCmdLineScanner.h"

#include "core/Log.h"
#include "inventory/CustomFieldValueRecord.h"
#include "inventory/InventoryUserFields.h"

#include <QFileInfo>
#include <QMutexLocker>
#include <QSettings>

CustomFieldCmdLineScanner::CustomFieldCmdLineScanner(const QString &customFilePath, QObject *parent)
    : InventoryScanner(parent)
    , m_customFilePath(customFilePath)
    , m_watcher(this)
{
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, [this] { startScan(); });
    // A watcher cannot take a path that does not exist yet, so a missing file gets its first watch
    // from watchAgain, after a scan has created it.
    if (!m_customFilePath.isEmpty() && QFileInfo::exists(m_customFilePath)) {
        const bool added = m_watcher.addPath(m_customFilePath);
        VT_LOG(added ? VT::Log::Debug : VT::Log::Fatal,
               QStringLiteral("adding watcher to custom file result = %1").arg(added ? 1 : 0));
    }
}

CustomFieldCmdLineScanner::~CustomFieldCmdLineScanner()
{
    // The scan reads the definitions and queues work for the watcher.
    stopScan();
}

void CustomFieldCmdLineScanner::setDefinitions(const std::vector<CustomFieldPtr> &definitions)
{
    const QMutexLocker lock(&m_mutex);
    m_definitions = definitions;
}

std::vector<CustomFieldPtr> CustomFieldCmdLineScanner::definitions() const
{
    const QMutexLocker lock(&m_mutex);
    return m_definitions;
}

VTIPlatformClient CustomFieldCmdLineScanner::collectValues(const QSettings &settings) const
{
    // The copy holds shared pointers, so the fields stay alive for the whole loop even if
    // setDefinitions replaces the list, and the lock is not held during conversion.
    const std::vector<CustomFieldPtr> fields = definitions();
    QVariantMap records;
    for (const CustomFieldPtr &field : fields) {
        const QString name = field->fieldName();
        if (field->provider() != VTICustomFieldDefinition::EProvider::ClientCommandLine || !settings.contains(name))
            continue;
        QVariantMap record = CustomFieldValueRecord::started();
        record.insert(CustomFieldValueRecord::kExitCode, QVariant());
        QVariant value = settings.value(name);
        // The check converts in place and must come before the insert: the text "42" of an int
        // field is recorded as the number 42, and a value that does not convert is recorded as
        // invalid.
        const int status = field->checkValue(value);
        record.insert(CustomFieldValueRecord::kValue, value);
        record.insert(CustomFieldValueRecord::kStatus, status);
        if (status == CustomFieldValueRecord::kConversionFailed)
            VT_LOG(VT::Log::Fatal, QStringLiteral("Custom Field value conversion failed, name: %1, type: %2")
                                       .arg(name, dataTypeName(field->dataType())));
        else if (status == CustomFieldValueRecord::kNotAcceptable)
            VT_LOG(VT::Log::Fatal, QStringLiteral("Custom Field value is not acceptable, name: %1, type: %2, value: %3")
                                       .arg(name, dataTypeName(field->dataType()), settings.value(name).toString()));
        records.insert(name, record);
    }
    VTIPlatformClient client;
    client.setValue(CustomFieldValueRecord::kCustomFields, records);
    return client;
}

VTIPlatformClient CustomFieldCmdLineScanner::runScanner()
{
    VTIPlatformClient record;
    if (m_customFilePath.isEmpty())
        return record;
    // QSettings reports no error for a file that is missing, so this flag is what tells an absent
    // file, to be created, from an empty one, to be read.
    const bool exists = QFileInfo::exists(m_customFilePath);
    const QSettings settings(m_customFilePath, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) {
        const QString reason = settings.status() == QSettings::AccessError   ? QStringLiteral("Access error.")
                               : settings.status() == QSettings::FormatError ? QStringLiteral("File format error.")
                                                                             : QString();
        VT_LOG(VT::Log::Fatal, QStringLiteral("%1 %2").arg(QStringLiteral("Error reading custom data file."), reason));
    } else if (exists) {
        record = collectValues(settings);
        for (const QString &key : inventoryUserFieldKeys())
            record.setValue(key, settings.value(key));
    } else if (!createCustomFile(m_customFilePath)) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("Cannot create the custom data file %1.").arg(m_customFilePath));
    }
    // Reached after a read, a read error and a creation alike, so a failed scan still leaves the
    // next change of the file able to start another.
    watchAgain();
    return record;
}

void CustomFieldCmdLineScanner::watchAgain()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            // A replaced file keeps its path in the list while the watch
            // follows the old file: only a new watch sees the new file.
            if (m_watcher.files().contains(m_customFilePath))
                m_watcher.removePath(m_customFilePath);
            m_watcher.addPath(m_customFilePath);
        },
        Qt::QueuedConnection);
}
