// The catalog's fileset dependencies: which revisions a revision depends on,
// which depend on it, and what a kiosk fileset alone still needs.
#include "QtClient/Catalog/Catalog.h"

#include "core/Log.h"
#include "vt_gpb/InstallerInfoProperties.h"

#include <algorithm>

namespace VT {

// Keeps the fileset dependencies in two mirrored maps and answers questions from them. Recording a
// manifest entry fills dependencyMap, from a revision to what it depends on, and dependingMap,
// from a revision to what depends on it. The removal search reads only the second map, so its
// answer covers just the dependents recorded by then. The remaining code prints both maps for
// debugging, converts installer properties and looks up the properties of a kiosk fileset's
// dependencies.
void Catalog::recordDependencies(const gpb_client::UserManifestFileset &record)
{
    QSet<quint32> dependencies;
    dependencies.reserve(record.dependencies_size());
    for (const gpb_client::UserFilesetDependency &d : record.dependencies()) {
        dependencies.insert(d.fileset_revision_id());
        m_dependencyMaps.dependingMap[d.fileset_revision_id()].insert(record.revision_id());
    }
    m_dependencyMaps.dependencyMap.insert(record.revision_id(), dependencies);
}

void Catalog::dependentsOf(quint32 revisionId, QSet<quint32> &dependents) const
{
    // Replaces whatever the caller's set held. An unknown revision gives an empty set and, unlike
    // operator[], adds no entry to the map.
    dependents = m_dependencyMaps.dependingMap.value(revisionId);
}

QSet<quint32> &Catalog::dependenciesEntry(quint32 revisionId)
{
    // Creates an empty entry when the revision has none. The reference must not be kept across
    // later insertions into the map, because a QHash may move its values when it grows.
    return m_dependencyMaps.dependencyMap[revisionId];
}

void Catalog::removableDependencies(const gpb_kiosk::KioskFileset &kioskFileset, const QSet<quint32> &installed,
                                    ActionDependencies &removable) const
{
    removableDependencies(
        kioskFileset, [&installed](quint32 revisionId) { return installed.contains(revisionId); }, removable);
}

// The callback is asked about the dependents, not about the dependency itself, so an entry can be
// listed as removable without being installed.
void Catalog::removableDependencies(const gpb_kiosk::KioskFileset &kioskFileset,
                                    const std::function<bool(quint32)> &isInstalled,
                                    ActionDependencies &removable) const
{
    removable.clear();
    // Walked from the last dependency to the first, each once: a dependency
    // that only the kiosk fileset and its later dependencies need is found
    // removable too. One level only, so cycles end.
    QList<quint32> order;
    QSet<quint32> met;
    for (const gpb_kiosk::KioskFilesetDependency &d : kioskFileset.dependencies())
        if (!met.contains(d.fileset_revision_id())) {
            met.insert(d.fileset_revision_id());
            order.prepend(d.fileset_revision_id());
        }
    // Example: kiosk fileset K lists A then B, and B needs A. The walk takes B first, whose one
    // dependent K is ignored, then A, whose dependents K and B are both discounted, so both are
    // removable. Listed as B then A, A is judged while B still counts, and if B is installed just
    // B is removable.
    QSet<quint32> found;
    for (quint32 revisionId : std::as_const(order)) {
        const auto dependents = m_dependencyMaps.dependingMap.constFind(revisionId);
        bool needed = false;
        if (dependents != m_dependencyMaps.dependingMap.cend())
            for (quint32 dependent : *dependents)
                if (dependent != kioskFileset.fileset_revision_id() && !found.contains(dependent)
                    && isInstalled(dependent)) {
                    needed = true;
                    break;
                }
        if (!needed)
            found.insert(revisionId);
    }
    // A second pass over the original list restores its order and takes version and fileset ID
    // from the first entry of a repeated revision.
    QSet<quint32> written;
    for (const gpb_kiosk::KioskFilesetDependency &d : kioskFileset.dependencies())
        if (found.contains(d.fileset_revision_id()) && !written.contains(d.fileset_revision_id())) {
            written.insert(d.fileset_revision_id());
            removable.append({d.fileset_revision_id(), d.version(), d.fileset_id()});
        }
}

namespace {

void dumpMap(const QHash<quint32, QSet<quint32>> &map)
{
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        QStringList members;
        members.reserve(it->size());
        for (quint32 id : *it)
            members.append(QString::number(id));
        VT_LOG(Log::Debug, QStringLiteral("[%1] --> (%2)").arg(it.key()).arg(members.join(QLatin1Char(','))));
    }
}

} // namespace

void Catalog::dumpDependencyMaps() const
{
    if (!Log::isEnabled(Log::Debug))
        return;
    VT_LOG(Log::Debug, QStringLiteral("************ Dependency Map: BEGIN **************** "));
    dumpMap(m_dependencyMaps.dependencyMap);
    VT_LOG(Log::Debug, QStringLiteral("************ Dependency Map: END   **************** "));
    VT_LOG(Log::Debug, QStringLiteral("************ Depending Map : BEGIN **************** "));
    dumpMap(m_dependencyMaps.dependingMap);
    VT_LOG(Log::Debug, QStringLiteral("************ Depending Map : END   **************** "));
}

gpb_installer::InstallerInfoList Catalog::packageIdentifierList(const QVariantMap &properties)
{
    return installerInfoListFromProperties(properties);
}

QList<gpb_server::FilesetProperty>
Catalog::dependencyProperties(const gpb_kiosk::KioskFileset &kioskFileset,
                              const QSharedPointer<const FilesetPropertyMap> &properties)
{
    QList<gpb_server::FilesetProperty> found;
    for (const gpb_kiosk::KioskFilesetDependency &d : kioskFileset.dependencies()) {
        // Without a property map the default iterator is a placeholder that is never dereferenced:
        // each dependency is then logged and skipped, so the result can be shorter than the
        // dependency list.
        const auto it = properties ? properties->constFind(d.fileset_revision_id()) : FilesetPropertyMap::const_iterator();
        if (!properties || it == properties->cend()) {
            VT_LOG(Log::Warn, QStringLiteral("Properties for dependency revision %1 not found.").arg(d.fileset_revision_id()));
            continue;
        }
        found.append(*it);
    }
    return found;
}

} // namespace VT
