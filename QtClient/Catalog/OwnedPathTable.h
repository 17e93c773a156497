#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QVarLengthArray>
#include <QtGlobal>

namespace VT {

// The target paths that fileset revisions own, path to owning revisions,
// so that the set of paths other revisions still own is a copy of one set
// rather than a walk over every revision's files. Main thread only.
class OwnedPathTable
{
public:
    // Makes the revision own exactly these paths (an empty set: none, but
    // it stays an owner).
    void setOwner(quint32 revisionId, const QSet<QString> &paths);
    void removeOwner(quint32 revisionId);
    bool isOwner(quint32 revisionId) const { return m_pathsOf.contains(revisionId); }
    QList<quint32> owners() const { return m_pathsOf.keys(); }

    // Adds every owned path except those the excluded revision alone owns.
    void addPaths(QSet<QString> &pathSet, quint32 excludedRevisionId) const;
    qsizetype pathCount() const { return m_paths.size(); }

private:
    void addOwner(const QString &path, quint32 revisionId);
    void dropOwner(const QString &path, quint32 revisionId);

    QHash<QString, QVarLengthArray<quint32, 1>> m_owners;
    QHash<quint32, QSet<QString>> m_pathsOf;
    QSet<QString> m_paths; // the keys of m_owners, ready to be copied
};

} // namespace VT
