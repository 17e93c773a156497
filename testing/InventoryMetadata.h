#pragma once

#include <QByteArray>
#include <QString>

namespace vttest {

// The inventory service's model metadata as the server sends it: the bodies
// of "component/", "field_type/" and "notifications/report_metadata/",
// for ManagementServerStandin::Data or for loading the registries directly.
struct InventoryMetadata
{
    QByteArray components = "{}";
    QByteArray fieldTypes = "{}";
    QByteArray reportMetadata = "[]";

    // Every class of the model as a component with every field of its own
    // table rows (text kinds as "string", flags as "bool", enumerations with
    // their choices, objects and object lists as links to their element
    // class), bases as "base_component"; the twelve field types.
    static InventoryMetadata fromManifest();
    // fromManifest and as many classes again made up around it: about 150
    // components and 3000 fields with base chains four deep, parents, links
    // and hidden link fields, units, search metadata and choices.
    static InventoryMetadata realistic();
    // Written by hand: testing/inventory-metadata/<name>.components.json and
    // <name>.field_types.json (absent files give empty objects).
    static InventoryMetadata fromFiles(const QString &name);
};

} // namespace vttest
