#pragma once

#include "inventory/CustomField.h"
#include "inventory/InventoryScanner.h"

#include <QFileSystemWatcher>
#include <QMutex>

#include <vector>

class QSettings;

// The values of the command-line custom fields, read from the custom values
// file ("custom.ini") that an administrator or the command-line tool fills,
// with the four user-entered client fields of the same file. A change of the
// file starts a scan at any time; a scan that finds no file creates it.
class CustomFieldCmdLineScanner : public InventoryScanner
{
    Q_OBJECT
public:
    explicit CustomFieldCmdLineScanner(const QString &customFilePath, QObject *parent = nullptr);
    ~CustomFieldCmdLineScanner() override;

    QString customFilePath() const { return m_customFilePath; }
    // The custom-field definitions the scan evaluates. Safe while a scan runs.
    void setDefinitions(const std::vector<CustomFieldPtr> &definitions);
    std::vector<CustomFieldPtr> definitions() const;

    // The "CustomFields" record: a value record for each command-line field
    // of the definitions that the settings hold, in definition order.
    VTIPlatformClient collectValues(const QSettings &settings) const;

    const QFileSystemWatcher &watcherForTest() const { return m_watcher; }

protected:
    VTIPlatformClient runScanner() override;

private:
    // Watches the file again from the main thread: a file replaced on disk
    // (the settings writer replaces it whole) is no longer watched.
    void watchAgain();

    const QString m_customFilePath;
    QFileSystemWatcher m_watcher;
    mutable QMutex m_mutex;
    std::vector<CustomFieldPtr> m_definitions; // guarded by m_mutex
};
