// The catalog's worklist creation: manifest records become actions, and the
// queries and withdrawals every creator of actions uses.
#include "QtClient/Catalog/Catalog.h"

namespace VT {

QList<ActionContainerPtr> Catalog::actionsOfType(int type) const
{
    QList<ActionContainerPtr> found;
    for (const ActionContainerPtr &a : worklist())
        if (a->type == type)
            found.append(a);
    return found;
}

QList<ActionContainerPtr> Catalog::actionsOfRevisionAndType(quint32 revisionId, int type) const
{
    QList<ActionContainerPtr> found = actionsOfRevision(revisionId);
    found.removeIf([type](const ActionContainerPtr &a) { return a->type != type; });
    return found;
}

QList<ActionContainerPtr> Catalog::actionsOfRevisionWithDependency(quint32 revisionId,
                                                                   quint32 dependencyRevisionId) const
{
    QList<ActionContainerPtr> found = actionsOfRevision(revisionId);
    found.removeIf([dependencyRevisionId](const ActionContainerPtr &a) {
        return std::none_of(a->dependencies.cbegin(), a->dependencies.cend(), [&](const ActionDependency &d) {
            return d.revisionId == dependencyRevisionId;
        });
    });
    return found;
}

void Catalog::removeActionsOfRevision(quint32 revisionId)
{
    for (const ActionContainerPtr &a : actionsOfRevision(revisionId))
        removeAction(a);
}

void Catalog::removeActionsOfRevisionAndType(quint32 revisionId, int type)
{
    for (const ActionContainerPtr &a : actionsOfRevisionAndType(revisionId, type))
        removeAction(a);
}

} // namespace VT
