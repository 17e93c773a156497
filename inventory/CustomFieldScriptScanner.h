#pragma once

#include "inventory/CustomField.h"
#include "inventory/InventoryScanner.h"

#include <QByteArray>
#include <QMutex>
#include <QVariantMap>

#include <vector>

// The values of the script-provided custom fields: each field's shell script
// runs in turn (at most 120 s each) and its output is the value. A stopped
// scan ends the running script with its process group and runs no further
// script.
class CustomFieldScriptScanner : public InventoryScanner
{
    Q_OBJECT
public:
    using InventoryScanner::InventoryScanner;
    ~CustomFieldScriptScanner() override;

    static constexpr quint32 kScriptWaitSeconds = 120;

    // The custom-field definitions the scan evaluates. Safe while a scan runs.
    void setDefinitions(const std::vector<CustomFieldPtr> &definitions);
    std::vector<CustomFieldPtr> definitions() const;

    // Turns a script's standard output into the field's value and returns
    // its status (0, 2 or 3); -1 when the output is no date-time for a
    // date-time field, the record with status 2 being then stored in values
    // under the field's name.
    static int convertScriptOutput(const CustomField &field, const QByteArray &standardOutput, QVariantMap &values,
                                   QVariantMap &record, QVariant &value);
    // Whether a script extension may name the file the script is written to:
    // up to eight ASCII letters and digits.
    static bool isAcceptableExtension(const QString &extension);

    // Set while no scan runs.
    void setScriptWaitSecondsForTest(quint32 seconds) { m_waitSeconds = seconds; }

protected:
    VTIPlatformClient runScanner() override;

private:
    // The value record of one field whose script is not empty.
    QVariantMap runFieldScript(const CustomField &field, QVariantMap &values);

    quint32 m_waitSeconds = kScriptWaitSeconds;
    mutable QMutex m_mutex;
    std::vector<CustomFieldPtr> m_definitions; // guarded by m_mutex
};
