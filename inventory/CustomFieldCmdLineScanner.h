#pragma once

#include "inventory/InventoryScanner.h"

#include <QMutex>
#include <QVariantList>

// The custom fields whose values the command-line tool writes to the custom
// values file. Until its scan is built it reports an empty record.
class CustomFieldCmdLineScanner : public InventoryScanner
{
    Q_OBJECT
public:
    explicit CustomFieldCmdLineScanner(const QString &customFilePath, QObject *parent = nullptr);

    QString customFilePath() const { return m_customFilePath; }
    // The custom-field definitions the scan evaluates. Safe while a scan runs.
    void setDefinitions(const QVariantList &definitions);
    QVariantList definitions() const;

protected:
    VTIPlatformClient runScanner() override;

private:
    const QString m_customFilePath;
    mutable QMutex m_mutex;
    QVariantList m_definitions; // guarded by m_mutex
};
