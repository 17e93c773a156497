#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

namespace VT {

// A fileset revision that an action depends on; 12 bytes in the catalog
// file. Entries are equal when revision and version are; the fileset ID is
// not compared.
struct ActionDependency
{
    quint32 revisionId = 0;
    quint32 version = 0;
    quint32 filesetId = 0;

    bool operator==(const ActionDependency &other) const
    {
        return revisionId == other.revisionId && version == other.version;
    }
    bool operator!=(const ActionDependency &other) const { return !(*this == other); }

    // "{filesetRevisionID=%1, version=%2}"
    QString text() const;
};

using ActionDependencies = QList<ActionDependency>;

} // namespace VT
