#pragma once

#include "QtClient/FilesetContainer/FilesetContainer.h"

#include <QList>
#include <QMap>

#include <functional>

namespace VT {

// A map of fileset containers by revision ID, ascending, that tells its
// owner which revisions each change touched, so a save writes only those.
// Values are reached read-only; change a container's stored fields through
// its owner (see Catalog::markFilesetChanged).
class FilesetRecordMap
{
public:
    using Map = QMap<quint32, FilesetContainerPtr>;
    using const_iterator = Map::const_iterator;

    explicit FilesetRecordMap(std::function<void(quint32)> changed = {})
        : m_changed(std::move(changed))
    { }

    void insert(quint32 revisionId, const FilesetContainerPtr &container)
    {
        m_map.insert(revisionId, container);
        touched(revisionId);
    }
    bool remove(quint32 revisionId)
    {
        if (!m_map.remove(revisionId))
            return false;
        touched(revisionId);
        return true;
    }
    FilesetContainerPtr take(quint32 revisionId)
    {
        const FilesetContainerPtr c = m_map.take(revisionId);
        if (c)
            touched(revisionId);
        return c;
    }
    void clear()
    {
        for (auto it = m_map.cbegin(); it != m_map.cend(); ++it)
            touched(it.key());
        m_map.clear();
    }

    FilesetContainerPtr value(quint32 revisionId) const { return m_map.value(revisionId); }
    bool contains(quint32 revisionId) const { return m_map.contains(revisionId); }
    qsizetype size() const { return m_map.size(); }
    bool isEmpty() const { return m_map.isEmpty(); }
    QList<quint32> keys() const { return m_map.keys(); }
    QList<FilesetContainerPtr> values() const { return m_map.values(); }
    const Map &map() const { return m_map; }
    const_iterator begin() const { return m_map.cbegin(); }
    const_iterator end() const { return m_map.cend(); }
    const_iterator find(quint32 revisionId) const { return m_map.constFind(revisionId); }

private:
    void touched(quint32 revisionId)
    {
        if (m_changed)
            m_changed(revisionId);
    }

    Map m_map;
    std::function<void(quint32)> m_changed;
};

} // namespace VT
