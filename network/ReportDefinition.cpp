/*
 * Keeps the server's report kinds in one process-wide table keyed by type: load fills it, and name
 * and description each look a type up through cachedDefinition.
 */
#include "network/ReportDefinition.h"

#include <QHash>
#include <QVariantMap>

#include <memory>

namespace {

using Cache = QHash<quint8, ReportDefinition>;

std::shared_ptr<Cache> &cache()
{
    static std::shared_ptr<Cache> shared; // null until the first load
    return shared;
}

} // namespace

// The entry of the type; an empty one without cache or entry.
static ReportDefinition cachedDefinition(quint8 type)
{
    const std::shared_ptr<Cache> current = cache();
    return current ? current->value(type) : ReportDefinition();
}

void ReportDefinition::load(const QVariantList &definitions)
{
    std::shared_ptr<Cache> &current = cache();
    // While a lookup still holds its own reference, the count is above 1 and a fresh table
    // replaces the old one, so the table being read is not emptied under it.
    if (!current || current.use_count() > 1)
        current = std::make_shared<Cache>();
    else
        current->clear();
    for (const QVariant &element : definitions) {
        const QVariantMap map = element.toMap();
        ReportDefinition definition;
        // A type of 259 is stored as 3, an element without one as 0.
        definition.m_type = quint8(map.value(QStringLiteral("type")).toInt());
        definition.m_name = map.value(QStringLiteral("name")).toString();
        definition.m_description = map.value(QStringLiteral("description")).toString();
        current->insert(definition.m_type, definition);
    }
}

QString ReportDefinition::name(quint8 type)
{
    return cachedDefinition(type).m_name;
}

QString ReportDefinition::description(quint8 type)
{
    return cachedDefinition(type).m_description;
}
