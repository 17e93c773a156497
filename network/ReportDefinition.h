#pragma once

#include <QString>
#include <QVariantList>
#include <QtGlobal>

// One report kind that the management server publishes under
// "notifications/report_metadata/", and the process-wide cache of them by
// type. The cache is written only by the inventory client's metadata chain,
// on that client's thread, and has no lock.
class ReportDefinition
{
public:
    // Clears the cache and fills it from the list: per element (a map)
    // "type" as an int truncated to 8 bits, "name" and "description"; a
    // later entry of a type replaces an earlier one.
    static void load(const QVariantList &definitions);
    // The cached text; empty before the first load or for a type not listed.
    static QString name(quint8 type);
    static QString description(quint8 type);

private:
    quint8 m_type = 0;
    QString m_name;
    QString m_description;
};
