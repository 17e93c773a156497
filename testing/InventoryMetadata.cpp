/*
 * Produces inventory metadata as compact JSON: a description of classes with their fields, and the
 * query operators for each field type. One source is the compiled-in manifest, another adds a
 * large set of made-up classes to it, and a third reads stored answers from files. The manifest
 * path first turns field rows into JSON grouped by owning class, then assembles the classes,
 * because parents and hidden fields are known only after all rows were seen.
 */
#include "testing/InventoryMetadata.h"

#include "model/ModelManifest.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QStringList>

namespace vttest {

namespace {

constexpr int kMadeUpClasses = 74;
constexpr int kFieldsPerMadeUpClass = 26;
// Classes 1 to 4 form the first chain and 5 to 8 the second. As 74 is not a multiple of 4, the
// last chain has just 73 and 74.
constexpr int kChainLength = 4; // made-up classes form base chains of this length

QString typeNameOfClass(const char *className)
{
    // An unknown class name gives an empty string, which manifestComponents takes to mean that
    // there is no base class.
    const VTIManifest::ClassEntry *entry = VTIManifest::classNamed(QString::fromLatin1(className));
    return entry ? QString::fromLatin1(entry->typeName) : QString();
}

// "network_interfaces" -> "Network interfaces".
QString displayNameOf(const QString &key)
{
    QString text = key;
    text.replace(QLatin1Char('_'), QLatin1Char(' '));
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

// Each choice is a pair of value and display text, in manifest order. Numeric codes are written as
// strings too, so both kinds of enum have the same shape.
QJsonArray enumChoices(const char *enumName, bool numeric)
{
    QJsonArray choices;
    for (const VTIManifest::EnumeratorEntry &e : VTIManifest::enumerators()) {
        if (qstrcmp(e.enumName, enumName) != 0)
            continue;
        const QString value = numeric ? QString::number(e.code) : QString::fromUtf8(e.stored);
        choices.append(QJsonArray{value, QString::fromUtf8(e.text)});
    }
    return choices;
}

QJsonObject manifestField(const VTIManifest::FieldEntry &row)
{
    // Object kinds are absent here because their type is the name of the linked class. Any other
    // kind missing from this table would get an empty type string.
    static const QMap<QString, QString> kTypes = {
        {"text", "string"},      {"flag", "bool"},          {"integer", "int"},  {"real", "float"},
        {"date", "date"},        {"date-time", "datetime"}, {"map", "jsondict"}, {"list", "jsonlist"},
        {"numeric-enum", "int"}, {"text-enum", "string"},
    };
    const QString key = QString::fromLatin1(row.key);
    const QString kind = QString::fromLatin1(row.kind);
    QJsonObject field{{"column", key},
                      {"display_name", displayNameOf(key)},
                      {"description", QStringLiteral("The %1 of the object").arg(displayNameOf(key).toLower())},
                      {"nullable", row.presence}};
    // A single object is a forward link and a list of objects a backward one; both take the
    // target's type name as their field type.
    if (kind == QLatin1String("object") || kind == QLatin1String("object-list")) {
        field.insert("type", typeNameOfClass(row.target));
        field.insert("multiple", kind == QLatin1String("object-list"));
        field.insert("direction", kind == QLatin1String("object-list") ? "backward" : "forward");
    } else {
        field.insert("type", kTypes.value(kind));
        if (kind.endsWith(QLatin1String("-enum")))
            field.insert("choices", enumChoices(row.target, kind == QLatin1String("numeric-enum")));
    }
    return field;
}

QJsonObject manifestComponents()
{
    // The first pass over the field rows collects fields, parents and hidden columns per class,
    // and the second builds the components from them.
    QJsonObject components;
    // The first class that links to another becomes its parent.
    QMap<QString, QString> parents;
    QMap<QString, QJsonArray> fields;
    QMap<QString, QJsonArray> hidden;
    for (const VTIManifest::FieldEntry &row : VTIManifest::fields()) {
        const QString owner = typeNameOfClass(row.className);
        const QJsonObject field = manifestField(row);
        fields[owner].append(field);
        if (qstrcmp(row.kind, "object-list") == 0) {
            // Row order decides the parent: if A lists B and a later row of C lists B too, B stays
            // under A. A class that lists itself does not become its own parent.
            const QString target = field.value("type").toString();
            if (!parents.contains(target) && target != owner)
                parents.insert(target, owner);
            // Each class hides its first list of linked objects.
            if (hidden[owner].isEmpty())
                hidden[owner].append(field.value("column"));
        }
    }
    // This needs the finished maps, since the class that makes this one a subcategory may have its
    // rows anywhere in the manifest. Classes without rows get empty arrays.
    for (const VTIManifest::ClassEntry &cls : VTIManifest::classes()) {
        const QString type = QString::fromLatin1(cls.typeName);
        QJsonObject component{{"display_name", displayNameOf(type)},
                              {"description", QStringLiteral("Objects of the kind %1").arg(type)},
                              {"fields", fields.value(type)},
                              {"hidden_fields", hidden.value(type)},
                              {"app_label", "inventory"},
                              {"private", false},
                              {"is_client_component", type.endsWith(QLatin1String("Client"))},
                              {"is_sub_category", parents.contains(type)},
                              {"permissions", QJsonArray{"view", "change"}},
                              {"unique_together", QJsonArray{}}};
        const QString base = typeNameOfClass(cls.baseName);
        if (!base.isEmpty())
            component.insert("base_component", base);
        if (parents.contains(type))
            component.insert("parent", parents.value(type));
        components.insert(type, component);
    }
    return components;
}

// One made-up field of every kind the server knows, in turn.
QJsonObject madeUpField(int classIndex, int fieldIndex)
{
    static const char *const kTypes[] = {"string", "int",      "float",     "date",     "datetime", "bool",
                                         "ip",     "bytesize", "frequency", "timespan", "jsondict", "jsonlist"};
    // The kinds repeat every 12 fields, so 26 fields make two full rounds plus one more string and
    // int.
    const QString type = QString::fromLatin1(kTypes[fieldIndex % 12]);
    // The index keeps column names unique within a class when a kind repeats: string_0, string_12
    // and string_24.
    const QString key = QStringLiteral("%1_%2").arg(type).arg(fieldIndex);
    // The flags follow the index so that they mix across kinds: even fields are nullable, and 0,
    // 5, 10, 15, 20 and 25 are in the default query.
    QJsonObject field{{"column", key},
                      {"display_name", displayNameOf(key)},
                      {"description", QStringLiteral("Made-up field %1 of class %2").arg(fieldIndex).arg(classIndex)},
                      {"type", type},
                      {"nullable", fieldIndex % 2 == 0},
                      {"default_in_query", fieldIndex % 5 == 0}};
    if (type == QLatin1String("bytesize")) {
        field.insert("units", QJsonArray{"B", "kB", "MB", "GB"});
        field.insert("default_unit", "MB");
    } else if (type == QLatin1String("int") || type == QLatin1String("string")) {
        field.insert("choices", QJsonArray{QJsonArray{"1", "One"}, QJsonArray{"2", "Two"}, QJsonArray{"3", "Three"}});
    }
    // With 26 fields this picks 0, 7, 14 and 21, which are a string, a bytesize, a float and a
    // timespan.
    if (fieldIndex % 7 == 0)
        field.insert("search_metadata", QJsonObject{{"view_name", QStringLiteral("view_%1").arg(classIndex)},
                                                    {"key", key},
                                                    {"display_name", displayNameOf(key)}});
    return field;
}

QJsonObject fieldTypeAnswer()
{
    // An operator is its name and label, with an optional third entry naming a value type that
    // differs from the field's own, as "in" takes a list.
    const QJsonArray ordered{QJsonArray{"eq", "is"}, QJsonArray{"ne", "is not"}, QJsonArray{"lt", "less than"},
                             QJsonArray{"gt", "greater than"}, QJsonArray{"in", "in", "jsonlist"}};
    const QJsonArray textual{QJsonArray{"eq", "is"}, QJsonArray{"ne", "is not"},
                             QJsonArray{"contains", "contains", "string"}, QJsonArray{"in", "in", "jsonlist"}};
    QJsonObject types;
    // The default must be one of the listed operators: "contains" exists only in the textual list,
    // so the ordered types below start with "eq".
    for (const char *name : {"string", "ip", "jsondict", "jsonlist"})
        types.insert(name, QJsonObject{{"list", textual}, {"default", "contains"}, {"is", "eq"}, {"isnot", "ne"}});
    for (const char *name : {"int", "float", "date", "datetime"})
        types.insert(name, QJsonObject{{"list", ordered}, {"default", "eq"}, {"is", "eq"}, {"isnot", "ne"}});
    types.insert("bool", QJsonObject{{"list", QJsonArray{QJsonArray{"eq", "is"}}}, {"default", "eq"}, {"is", "eq"}});
    // Types with units share the ordered operators but default to "gt". The first unit given also
    // becomes the incompatible one, so the order of the units matters: B, Hz and seconds here.
    const auto withUnits = [&](const QJsonArray &units, const char *defaultUnit) {
        return QJsonObject{{"list", ordered},
                           {"default", "gt"},
                           {"is", "eq"},
                           {"isnot", "ne"},
                           {"units", units},
                           {"default_unit", defaultUnit},
                           {"incompatible_units", QJsonArray{units.first()}}};
    };
    types.insert("bytesize", withUnits(QJsonArray{"B", "kB", "MB", "GB", "TB"}, "MB"));
    types.insert("frequency", withUnits(QJsonArray{"Hz", "kHz", "MHz", "GHz"}, "GHz"));
    types.insert("timespan", withUnits(QJsonArray{"seconds", "minutes", "hours", "days"}, "days"));
    types.insert("link", QJsonObject{{"list", QJsonArray{QJsonArray{"exists"}}}, {"default", "exists"}});
    return types;
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray fileOrEmpty(const QString &path)
{
    // A file that cannot be opened reads as an empty JSON object, so the result still parses as
    // JSON.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArrayLiteral("{}");
}

} // namespace

InventoryMetadata InventoryMetadata::fromManifest()
{
    // Only components and field types are filled in; the report metadata keeps its default.
    InventoryMetadata metadata;
    metadata.components = compact(manifestComponents());
    metadata.fieldTypes = compact(fieldTypeAnswer());
    return metadata;
}

InventoryMetadata InventoryMetadata::realistic()
{
    // The made-up classes join the manifest's own in one object, keyed by type name, so an equal
    // name would replace the manifest's entry.
    QJsonObject components = manifestComponents();
    const QStringList parents = {"Client", "DesktopClient", "MacOSClient", "Fileset", "User"};
    for (int c = 1; c <= kMadeUpClasses; ++c) {
        // The number is padded to two digits, giving Extension01 to Extension74, so sorting by
        // name keeps numeric order.
        const QString type = QStringLiteral("Extension%1").arg(c, 2, 10, QLatin1Char('0'));
        QJsonArray fields;
        for (int f = 0; f < kFieldsPerMadeUpClass; ++f)
            fields.append(madeUpField(c, f));
        // Every class links to the next; the last class of a chain hides it.
        const QString next = QStringLiteral("Extension%1").arg(c % kMadeUpClasses + 1, 2, 10, QLatin1Char('0'));
        // The links form a ring: 1 points to 2, 73 to 74, and 74 % 74 + 1 leads back to 1. Even
        // classes hold a list, odd ones a single object.
        fields.append(QJsonObject{{"column", "next"}, {"type", next}, {"multiple", c % 2 == 0}});
        // Parents rotate through the five names: class 1 gets DesktopClient, class 4 User and
        // class 5 Client again.
        QJsonObject component{{"display_name", displayNameOf(type)},
                              {"description", QStringLiteral("Made-up class %1").arg(c)},
                              {"fields", fields},
                              {"parent", parents.at(c % parents.size())},
                              {"is_sub_category", c % 3 == 0},
                              {"private", c % 10 == 0},
                              {"app_label", "extensions"}};
        // The first class of each chain (1, 5, 9 and so on) has no base; the others extend the one
        // before, so Extension04 reaches Extension01 in three steps.
        if ((c - 1) % kChainLength != 0)
            component.insert("base_component", QStringLiteral("Extension%1").arg(c - 1, 2, 10, QLatin1Char('0')));
        if (c % kChainLength == 0)
            component.insert("hidden_fields", QJsonArray{"next"});
        components.insert(type, component);
    }
    InventoryMetadata metadata;
    metadata.components = compact(components);
    metadata.fieldTypes = compact(fieldTypeAnswer());
    metadata.reportMetadata = R"([{"type": 0, "name": "Licenses", "description": "Licence use"},
                                  {"type": 1, "name": "Queries", "description": "Saved queries"},
                                  {"type": 2, "name": "Clients", "description": "Managed computers"}])";
    return metadata;
}

InventoryMetadata InventoryMetadata::fromFiles(const QString &name)
{
    // The directory macro must expand to a string literal, since it is joined to the slash at
    // compile time. A name "x" then reads x.components.json and x.field_types.json from it.
    const QString stem = QStringLiteral(VTCLD_INVENTORY_METADATA_DIR "/") + name;
    InventoryMetadata metadata;
    metadata.components = fileOrEmpty(stem + QStringLiteral(".components.json"));
    metadata.fieldTypes = fileOrEmpty(stem + QStringLiteral(".field_types.json"));
    return metadata;
}

} // namespace vttest
