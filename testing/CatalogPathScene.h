#pragma once

#include <QSet>
#include <QString>
#include <QtGlobal>

namespace VT {
class Catalog;
}

namespace vttest {

// A catalog inventory for tests and benchmarks of the paths that active and
// waiting revisions own: revisions 1..filesets, version 1, each with
// filesPerFileset files in one folder. Revisions 2k-1 and 2k share their
// folder (and so every path), except every tenth pair, whose second
// revision has a folder of its own. By revision r:
//   r % 5 == 0  passive, with an activateFiles action due by now (waiting);
//   r % 5 == 1  passive, with an activateFiles action due in a day;
//   r % 5 == 2  deleted;
//   otherwise   active.
class CatalogPathScene
{
public:
    // Writes the container files into the data root; false (with a message
    // on stderr) when the writer failed.
    static bool writeContainers(const QString &dataRoot, int filesets, int filesPerFileset);
    // Fills the catalog's inventory and worklist as described.
    static void fill(VT::Catalog &catalog, int filesets);

    // The paths as the plain walk over the inventory finds them: each
    // revision other than the excluded one that is active or has a due
    // activation adds the target paths of its files.
    static QSet<QString> walk(VT::Catalog &catalog, quint32 excludedRevisionId);
};

} // namespace vttest
