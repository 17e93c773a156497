/*
 * Keeps three views of path ownership in step: paths per revision, revisions per path, and the
 * flat set of owned paths. Changes arrive per revision and reach the other two views through
 * addOwner and dropOwner, which act on the flat set only when a path gains its first owner or
 * loses its last.
 */
#include "QtClient/Catalog/OwnedPathTable.h"

namespace VT {

void OwnedPathTable::setOwner(quint32 revisionId, const QSet<QString> &paths)
{
    const auto previous = m_pathsOf.constFind(revisionId);
    if (previous == m_pathsOf.cend()) {
        for (const QString &path : paths)
            addOwner(path, revisionId);
    } else {
        // Only the difference is applied, so an unchanged path keeps its single entry for this
        // revision. Going from {a, b} to {b, c} drops a, adds c and leaves b alone.
        for (const QString &path : *previous)
            if (!paths.contains(path))
                dropOwner(path, revisionId);
        for (const QString &path : paths)
            if (!previous->contains(path))
                addOwner(path, revisionId);
    }
    // Stored last, because the loops above still read the old set through the iterator.
    m_pathsOf.insert(revisionId, paths);
}

void OwnedPathTable::removeOwner(quint32 revisionId)
{
    const auto previous = m_pathsOf.constFind(revisionId);
    if (previous == m_pathsOf.cend())
        return;
    for (const QString &path : *previous)
        dropOwner(path, revisionId);
    m_pathsOf.remove(revisionId);
}

void OwnedPathTable::addPaths(QSet<QString> &pathSet, quint32 excludedRevisionId) const
{
    const auto excluded = m_pathsOf.constFind(excludedRevisionId);
    if (excluded == m_pathsOf.cend() || excluded->isEmpty()) {
        if (pathSet.isEmpty())
            pathSet = m_paths;
        else
            pathSet.unite(m_paths);
        return;
    }
    QSet<QString> others = m_paths;
    // A path with one owner here belongs to the excluded revision alone; with two or more, another
    // revision still needs it.
    for (const QString &path : *excluded)
        if (m_owners.value(path).size() == 1)
            others.remove(path);
    if (pathSet.isEmpty())
        pathSet.swap(others);
    else
        pathSet.unite(others);
}

void OwnedPathTable::addOwner(const QString &path, quint32 revisionId)
{
    auto &owners = m_owners[path];
    if (owners.isEmpty())
        m_paths.insert(path);
    owners.append(revisionId);
}

void OwnedPathTable::dropOwner(const QString &path, quint32 revisionId)
{
    const auto found = m_owners.find(path);
    if (found == m_owners.end())
        return;
    found->removeOne(revisionId);
    if (found->isEmpty()) {
        m_owners.erase(found);
        m_paths.remove(path);
    }
}

} // namespace VT
