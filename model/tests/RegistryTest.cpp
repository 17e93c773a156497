// The class and field-type registries over hand-written server metadata:
// parsing, base chains (cycles included), links and sub-components, the
// value conversions of the field types and the licence presentation.
#include "model/FieldTypeNames.h"
#include "model/LXByteSize.h"
#include "model/LXHertz.h"
#include "model/LicensePresentation.h"
#include "model/MetadataTexts.h"
#include "model/TimespanField.h"
#include "model/VTIClassRegistry.h"
#include "model/VTIFieldTypeRegistry.h"
#include "model/VTILicenseDefinition.h"

#include "testing/InventoryMetadata.h"

#include <QDate>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSet>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Feeds small JSON documents to the two registries and compares what their static look-ups return
// with literal tables. The registries are shared by the whole process and keep their content
// between tests, so a test that reads them loads its own data first, mostly through loadFixture()
// with the "edge" set. The helpers below boil records down to names or texts so that a table row
// can state them. The conversions, licence and text tests use the same style of table, and only
// the licence test among them needs loaded registries.
QVariantMap jsonMap(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).toVariant().toMap();
}

// Replaces the content of both registries, whatever an earlier test left there. Classes go in
// first and field types second.
void loadFixture(const QString &name)
{
    const vttest::InventoryMetadata metadata = vttest::InventoryMetadata::fromFiles(name);
    VTIClassRegistry::loadComponents(jsonMap(metadata.components));
    VTIFieldTypeRegistry::load(jsonMap(metadata.fieldTypes));
}

// Leaves hidden fields in: a name that a class and its base both list appears twice.
QStringList columns(const QList<VTIFieldInfo> &fields)
{
    QStringList result;
    for (const VTIFieldInfo &f : fields)
        result.append(f.column);
    return result;
}

// A set, because the order of these lists is not part of what is checked.
QSet<QString> names(const QList<VTIClassInfo> &classes)
{
    QSet<QString> result;
    for (const VTIClassInfo &c : classes)
        result.insert(c.name);
    return result;
}

// Writes each choice as value=label, for example "3=Tracked". The value is turned into text, so
// its type does not show here and has to be checked separately.
QStringList choiceTexts(const VTIFieldInfo &field)
{
    QStringList result;
    for (const VTIFieldChoice &c : field.choices)
        result.append(c.value.toString() + QLatin1Char('=') + c.label);
    return result;
}

TEST(FieldValues, FromStringAndForDisplayByType)
{
    using namespace VTIFieldTypes;
    // Integers that do not parse give 0. 9007199254740993 is 2^53 + 1, which a double cannot hold,
    // so a detour through one would end in 992. Flags are read as int: 4294967296 does not fit and
    // gives 0, while the smallest int still does; it is written as a subtraction because
    // 2147483648 is no int literal. Spaces around a date-time are ignored.
    const struct
    {
        VTIFieldType type;
        const char *text;
        QVariant expected;
    } fromString[] = {
        {kInt, "42", QVariant(qlonglong(42))},
        {kInt, "abc", QVariant(qlonglong(0))},
        {kByteSize, "9007199254740993", QVariant(qlonglong(9007199254740993LL))},
        {kTimespan, "-5", QVariant(qlonglong(-5))},
        {kFloat, "2.5", QVariant(2.5)},
        {kFloat, "x", QVariant(0.0)},
        {kDate, "Tue Jan 2 2024", QVariant(QDate(2024, 1, 2))},
        {kDateTime, " 2024-01-02T03:04:05Z ", QVariant(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC))},
        {kBool, "1", QVariant(1)},
        {kBool, "4294967296", QVariant(0)},
        {kBool, "-2147483648", QVariant(int(-2147483647 - 1))},
        {kString, "7", QVariant(QStringLiteral("7"))},
        {kJsonList, "a", QVariant(QStringLiteral("a"))},
        {kLink, "x", QVariant(QStringLiteral("x"))},
    };
    for (const auto &c : fromString) {
        const QVariant got = fieldValueFromString(c.type, QString::fromLatin1(c.text));
        // The types are compared on their own because variants holding equal numbers of different
        // types compare equal: an int 42 would pass for the qlonglong.
        EXPECT_EQ(got.metaType(), c.expected.metaType()) << c.type << " " << c.text;
        EXPECT_EQ(got, c.expected) << c.type << " " << c.text;
    }

    const QDateTime utc(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC);
    // Floats become text with four decimals, dictionaries indented JSON bytes, lists text joined
    // by commas, and UTC times local time. Sizes, frequencies and timespans become their value
    // types. Flags, addresses and values of no field type pass through unchanged.
    const struct
    {
        QVariant value;
        VTIFieldType type;
        QVariant expected;
    } forDisplay[] = {
        {QVariant(QStringLiteral("12")), kInt, QVariant(qlonglong(12))},
        {QVariant(2.5), kFloat, QVariant(QStringLiteral("2.5000"))},
        {QVariant(QStringLiteral("2024-01-02")), kDate, QVariant(QDate(2024, 1, 2))},
        {QVariant(utc), kDateTime, QVariant(utc.toLocalTime())},
        {QVariant(qlonglong(2048)), kByteSize, QVariant::fromValue(LXByteSize(2048))},
        {QVariant(qlonglong(1000)), kFrequency, QVariant::fromValue(LXHertz(1000))},
        {QVariant(qlonglong(90061)), kTimespan, QVariant::fromValue(TimespanField(90061))},
        {QVariant(QVariantMap{{"a", 1}}), kJsonDict, QVariant(QByteArrayLiteral("{\n    \"a\": 1\n}\n"))},
        {QVariant(QStringList{"a", "b"}), kJsonList, QVariant(QStringLiteral("a,b"))},
        {QVariant(true), kBool, QVariant(true)},
        {QVariant(QStringLiteral("10.0.0.1")), kIp, QVariant(QStringLiteral("10.0.0.1"))},
        {QVariant(5), kNoField, QVariant(5)},
    };
    for (const auto &c : forDisplay) {
        // The conversion rewrites its argument, so it works on a copy of the constant row.
        QVariant value = c.value;
        fieldValueForDisplay(value, c.type);
        EXPECT_EQ(value.metaType(), c.expected.metaType()) << c.type;
        EXPECT_EQ(value, c.expected) << c.type;
    }
}

// Needs a process in which nothing has filled the registries yet. The checks also depend on their
// order: hasTypes() must be asked before typeInfo(), since that look-up alone adds a record.
TEST(Registry, EverythingIsEmptyBeforeAnyLoad)
{
    EXPECT_TRUE(VTIClassRegistry::isEmpty());
    EXPECT_TRUE(VTIClassRegistry::classInfo(QStringLiteral("Client")).name.isEmpty());
    EXPECT_TRUE(VTIClassRegistry::classes(true).isEmpty());
    // An unknown class gives a blank field record rather than an error, and callers recognise it
    // by kNoField.
    const VTIFieldInfo none = VTIClassRegistry::fieldInfo(QStringLiteral("Client"), QStringLiteral("name"));
    EXPECT_EQ(none.type, VTIFieldInfo::kNoField);
    EXPECT_TRUE(none.column.isNull());
    EXPECT_EQ(none.multiplicity, 0);
    EXPECT_FALSE(VTIFieldTypeRegistry::hasTypes());
    // A look-up of an unknown code leaves an empty record behind.
    EXPECT_EQ(VTIFieldTypeRegistry::typeInfo(99).type, VTIFieldTypes::kNoField);
    // From here on hasTypes() is true although no types were loaded, because it only sees that a
    // record exists.
    EXPECT_TRUE(VTIFieldTypeRegistry::hasTypes());
    EXPECT_EQ(VTIFieldTypeRegistry::instance().count(99), 1u);
    // An empty answer leaves no registry.
    VTIClassRegistry::loadComponents({});
    EXPECT_TRUE(VTIClassRegistry::isEmpty());
}

TEST(Registry, FieldsChoicesAndLinksFromTheComponentAnswer)
{
    loadFixture(QStringLiteral("edge"));
    const VTIClassInfo client = VTIClassRegistry::classInfo(QStringLiteral("Client"));
    EXPECT_EQ(client.displayName, QStringLiteral("Computer"));
    EXPECT_EQ(client.description, QStringLiteral("A managed computer"));
    EXPECT_TRUE(client.isClientComponent);
    EXPECT_FALSE(client.isPrivate);
    EXPECT_EQ(client.permissions, QStringList({"view", "change"}));
    EXPECT_EQ(client.uniqueTogether, QStringList({"device_id"}));
    EXPECT_EQ(client.appLabel, QStringLiteral("inventory"));

    // One row for each field of Client, in the order of the fixture. The numbers after the name
    // are the field type, then, for links, multiplicity and direction, which stay 0 for other
    // types. A link without a known target keeps type 12 and an empty target.
    const struct
    {
        const char *column;
        VTIFieldType type;
        QString linkTarget;
        int multiplicity;
        int direction;
        QStringList choices; // value=label
    } rows[] = {
        {"name", 0, {}, 0, 0, {}},
        // A bare value is its own label; an empty pair gives an empty choice.
        {"state", 1, {}, 0, 0, {"0=Archived", "3=Tracked", "7=7", "0="}},
        {"kind", 0, {}, 0, 0, {"mac=Mac", "pc=PC"}},
        // A flag has its two fixed choices whatever the server lists.
        {"managed", 5, {}, 0, 0, {"true=true", "false=false"}},
        {"tags", 11, {}, 0, 0, {"a=Letter A", "12=Twelve"}},
        {"info", 10, {}, 0, 0, {}},
        {"weight", 2, {}, 0, 0, {"2.5=Light"}},
        {"birthday", 3, {}, 0, 0, {}},
        {"enrolled",
         4,
         {},
         0,
         0,
         {QVariant(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC)).toString() + QLatin1Char('=')
          + QLocale().toString(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC).toLocalTime(),
                               QLocale::ShortFormat)}},
        {"address", 6, {}, 0, 0, {}},
        {"ram", 7, {}, 0, 0, {}},
        {"speed", 8, {}, 0, 0, {}},
        {"uptime", 9, {}, 0, 0, {}},
        {"network_interfaces", 12, "NetworkInterface", 2, 2, {}},
        // Only the exact text "backward" turns a link around.
        {"owner", 12, "User", 1, 1, {}},
        {"mystery", 12, "", 1, 1, {}},
    };
    // The loop below indexes the table with the field's position, so differing lengths must stop
    // the test here.
    ASSERT_EQ(client.fields.size(), qsizetype(std::size(rows)));
    for (qsizetype i = 0; i < client.fields.size(); ++i) {
        const VTIFieldInfo &f = client.fields[i];
        const auto &row = rows[i];
        SCOPED_TRACE(row.column);
        EXPECT_EQ(f.column, QLatin1String(row.column));
        EXPECT_EQ(f.ownerTypeName, QStringLiteral("Client"));
        EXPECT_EQ(f.type, row.type);
        EXPECT_EQ(f.linkTarget, row.linkTarget);
        EXPECT_EQ(f.multiplicity, row.multiplicity);
        EXPECT_EQ(f.direction, row.direction);
        EXPECT_EQ(choiceTexts(f), row.choices);
    }
    // Choice values carry their field's type.
    EXPECT_EQ(client.fields[1].choices[1].value, QVariant(qlonglong(3)));
    // The flag's choices hold real booleans, though choiceTexts() shows them as the texts "true"
    // and "false".
    EXPECT_EQ(client.fields[3].choices[0].value, QVariant(true));
    // A choice of a list field stays text even when it looks like a number.
    EXPECT_EQ(client.fields[4].choices[1].value, QVariant(QStringLiteral("12")));

    const VTIFieldInfo name = client.fields[0];
    EXPECT_EQ(name.displayName, QStringLiteral("Name"));
    EXPECT_TRUE(name.defaultInQuery);
    EXPECT_EQ(name.searchViewName, QStringLiteral("clients"));
    EXPECT_EQ(name.searchKey, QStringLiteral("client_name"));
    EXPECT_EQ(name.searchDisplayName, QStringLiteral("Client name"));
    EXPECT_TRUE(client.fields[1].nullable);
    // Position 10 is "ram"; moving a row in the fixture shifts these fixed positions.
    EXPECT_EQ(client.fields[10].units, QStringList({"B", "kB", "MB"}));
    EXPECT_EQ(client.fields[10].defaultUnit, QStringLiteral("MB"));

    // Values of the wrong JSON type give empty members.
    const VTIClassInfo broken = VTIClassRegistry::classInfo(QStringLiteral("Broken"));
    // The class is still registered under its name, since only its unusable members are dropped.
    EXPECT_EQ(broken.name, QStringLiteral("Broken"));
    EXPECT_TRUE(broken.fields.isEmpty());
}

TEST(Registry, BaseChainsHideInheritAndEndOnCycles)
{
    loadFixture(QStringLiteral("edge"));
    const VTIClassInfo mac = VTIClassRegistry::classInfo(QStringLiteral("MacOSClient"));
    const QStringList all = columns(mac.allFields());
    // One own field, two from DesktopClient and the sixteen of Client. The second "name" shows
    // that allFields() keeps a field that a nearer class hides; only field() picks the nearest.
    ASSERT_EQ(all.size(), 1 + 2 + 16);
    EXPECT_EQ(all.mid(0, 4), QStringList({"sip_enabled", "name", "cpu", "name"}));
    // An own field hides the base's of the same key; a field only the base
    // lists comes from the base.
    EXPECT_EQ(mac.field(QStringLiteral("name")).displayName, QStringLiteral("Desktop name"));
    EXPECT_EQ(mac.field(QStringLiteral("name")).ownerTypeName, QStringLiteral("DesktopClient"));
    EXPECT_EQ(mac.field(QStringLiteral("uptime")).ownerTypeName, QStringLiteral("Client"));
    EXPECT_TRUE(mac.hasField(QStringLiteral("uptime")));
    // Names match by exact case, so "Uptime" is unknown and gives a blank record.
    EXPECT_FALSE(mac.hasField(QStringLiteral("Uptime")));
    EXPECT_EQ(mac.field(QStringLiteral("Uptime")).type, VTIFieldInfo::kNoField);
    EXPECT_EQ(mac.baseClassInfo().name, QStringLiteral("DesktopClient"));
    EXPECT_EQ(VTIClassRegistry::fieldInfo(QStringLiteral("MacOSClient"), QStringLiteral("ram")).type, 7);

    // The three fields left out are Client's links: network_interfaces, owner and mystery.
    EXPECT_EQ(columns(mac.nonLinkFields()).size(), all.size() - 3);
    EXPECT_EQ(columns(mac.defaultQueryFields()), QStringList({"name", "birthday"}));

    // A cycle ends at the first class met again.
    const struct
    {
        // LoopA, LoopB and LoopC are each other's bases in a ring, so the starting class only
        // decides where the list begins. Itself is its own base and still lists its field once.
        const char *type;
        QStringList fields;
    } chains[] = {
        {"LoopA", {"a", "b", "c"}},
        {"LoopC", {"c", "a", "b"}},
        {"Itself", {"i"}},
        {"Orphan", {"o"}},
    };
    for (const auto &c : chains) {
        const VTIClassInfo info = VTIClassRegistry::classInfo(QLatin1String(c.type));
        EXPECT_EQ(columns(info.allFields()), c.fields) << c.type;
        // A name found nowhere is the hard case for a ring: the search has to end at the repeated
        // class instead of going round for ever.
        EXPECT_FALSE(info.hasField(QStringLiteral("z"))) << c.type;
        // An empty owner means not found, so "b" must be found exactly for the classes whose chain
        // lists it.
        EXPECT_EQ(info.field(QStringLiteral("b")).ownerTypeName.isEmpty(), !c.fields.contains("b")) << c.type;
    }
}

TEST(Registry, SubComponentsFollowParentsOfTheLineageButNotHiddenLinks)
{
    loadFixture(QStringLiteral("edge"));
    const struct
    {
        const char *type;
        // A class counts as a sub-component if its parent is the class asked for or one of its
        // bases, so the sets grow from Client to MacOSClient. Hiding a link affects only the class
        // that hides it: User is missing for Client but there for DesktopClient. In the ring each
        // class reaches LoopC's parent, and LoopC even contains itself.
        QSet<QString> subComponents;
    } rows[] = {
        // Client hides its "owner" link to User; Font's parent is further down.
        {"Client", {"NetworkInterface"}},
        {"DesktopClient", {"NetworkInterface", "User"}},
        {"MacOSClient", {"NetworkInterface", "User", "Font"}},
        {"LoopA", {"LoopC"}},
        {"LoopB", {"LoopC"}},
        {"LoopC", {"LoopC"}},
        {"Itself", {"Itself"}},
        {"NetworkInterface", {}},
    };
    for (const auto &row : rows)
        EXPECT_EQ(names(VTIClassRegistry::classInfo(QLatin1String(row.type)).subComponents), row.subComponents)
            << row.type;
}

TEST(Registry, ListsOfClassesAndAReloadThatReplacesEverything)
{
    loadFixture(QStringLiteral("edge"));
    EXPECT_FALSE(VTIClassRegistry::isEmpty());
    EXPECT_TRUE(VTIClassRegistry::contains(QStringLiteral("Secret")));
    EXPECT_FALSE(VTIClassRegistry::contains(QStringLiteral("secret")));
    EXPECT_EQ(VTIClassRegistry::classes(true).size(), 13);
    EXPECT_FALSE(VTIClassRegistry::classes(false).contains(QStringLiteral("Secret")));
    // Without the private classes two of the thirteen are gone, Secret and Broken.
    EXPECT_EQ(VTIClassRegistry::classes(false).size(), 11); // "Broken" reads "private": "yes" as true
    EXPECT_EQ(names(VTIClassRegistry::clientComponents()), QSet<QString>({"Client", "DesktopClient"}));
    const QStringList clientNames = VTIClassRegistry::clientComponentTypeNames();
    // Compared as sets because the order of the type names is not fixed here.
    EXPECT_EQ(QSet<QString>(clientNames.begin(), clientNames.end()), QSet<QString>({"Client", "DesktopClient"}));
    // Private classes are not filtered out of this list, so Secret appears in it.
    EXPECT_EQ(names(VTIClassRegistry::subCategories()), QSet<QString>({"NetworkInterface", "Secret"}));

    // A record handed out before a reload keeps what it had.
    const VTIClassInfo before = VTIClassRegistry::classInfo(QStringLiteral("Client"));
    // The new answer replaces the registry instead of being merged into it, which is why Secret is
    // gone afterwards. The record taken before is independent of that.
    VTIClassRegistry::loadComponents(jsonMap(R"({"Client": {"display_name": "Device"}})"));
    EXPECT_EQ(before.displayName, QStringLiteral("Computer"));
    EXPECT_EQ(VTIClassRegistry::classInfo(QStringLiteral("Client")).displayName, QStringLiteral("Device"));
    EXPECT_FALSE(VTIClassRegistry::contains(QStringLiteral("Secret")));
}

TEST(FieldTypeRegistry, OperatorsUnitsAndTheFirstUnknownName)
{
    const vttest::InventoryMetadata metadata = vttest::InventoryMetadata::fromFiles(QStringLiteral("edge"));
    QStringList seen;
    // The callback runs once for each entry of the answer, including one that is then dropped, so
    // it can see more entries than the registry keeps.
    VTIFieldTypeRegistry::load(jsonMap(metadata.fieldTypes), [&seen](VTIFieldType code, const VTIFieldTypeInfo &info) {
        seen.append(QStringLiteral("%1:%2").arg(code).arg(info.defaultOperator));
    });
    // Key order; both unknown names reach the callback, only the first is kept.
    EXPECT_EQ(seen, QStringList({"12:apple", "12:zebra", "7:lt", "1:eq", "0:contains"}));
    // Five entries were seen, but the two unknown names share code 12, which leaves four records.
    // The first in key order, "apple", wins that code.
    EXPECT_EQ(VTIFieldTypeRegistry::instance().size(), 4u);
    EXPECT_EQ(VTIFieldTypeRegistry::defaultOperator(VTIFieldTypes::kLink), QStringLiteral("apple"));

    const QList<VTIFieldOperator> ints = VTIFieldTypeRegistry::operators(VTIFieldTypes::kInt);
    // Stops before the fixed positions below are read from a shorter list.
    ASSERT_EQ(ints.size(), 3); // the empty operator is skipped
    EXPECT_EQ(ints[0].key, QStringLiteral("eq"));
    EXPECT_EQ(ints[0].label, QStringLiteral("eq"));
    EXPECT_EQ(ints[0].operandType, VTIFieldTypes::kNoField);
    EXPECT_EQ(ints[1].operandType, VTIFieldTypes::kInt);
    EXPECT_EQ(ints[2].operandType, VTIFieldTypes::kLink);

    EXPECT_EQ(VTIFieldTypeRegistry::equalOperator(VTIFieldTypes::kString), QStringLiteral("eq"));
    EXPECT_EQ(VTIFieldTypeRegistry::notEqualOperator(VTIFieldTypes::kString), QStringLiteral("ne"));
    EXPECT_EQ(VTIFieldTypeRegistry::equalityOperator(VTIFieldTypes::kString).label, QStringLiteral("equals"));
    // "ne" is named but not listed.
    const VTIFieldOperator missing = VTIFieldTypeRegistry::inequalityOperator(VTIFieldTypes::kString);
    // notEqualOperator() gives the name alone, while inequalityOperator() looks it up in the list
    // and returns an empty operator when it is not there. Callers have to check for an empty key.
    EXPECT_TRUE(missing.key.isEmpty());
    EXPECT_EQ(missing.operandType, VTIFieldTypes::kNoField);

    const VTIFieldOperator lessThan = VTIFieldTypeRegistry::operators(VTIFieldTypes::kByteSize).first();
    // The field's units B, kB and MB lose those its type names as incompatible, here B. For the
    // integer type nothing is excluded, so the same operator offers all three.
    EXPECT_EQ(VTIFieldTypeRegistry::compatibleUnits(lessThan, VTIFieldTypes::kByteSize), QStringList({"kB", "MB"}));
    EXPECT_EQ(VTIFieldTypeRegistry::compatibleUnits(lessThan, VTIFieldTypes::kInt), QStringList({"B", "kB", "MB"}));
    EXPECT_EQ(VTIFieldTypeRegistry::incompatibleUnits(VTIFieldTypes::kByteSize), QStringList({"B"}));
    EXPECT_EQ(VTIFieldTypeRegistry::typeInfo(VTIFieldTypes::kByteSize).defaultUnit, QStringLiteral("MB"));
}

TEST(Registry, DisplayValuesOverTheLoadedFields)
{
    loadFixture(QStringLiteral("edge"));
    const VTIClassInfo client = VTIClassRegistry::classInfo(QStringLiteral("Client"));
    // A value that matches a choice shows the choice's label; otherwise it is converted by type,
    // as 5 becomes a qlonglong. A list with one entry can match a choice, one with two is joined
    // unlabelled. A weight of 2.5 shows as a number although that field lists a choice for it.
    const struct
    {
        const char *column;
        QVariant value;
        QVariant expected;
    } rows[] = {
        {"state", QVariant(3), QVariant(QStringLiteral("Tracked"))},
        {"state", QVariant(QStringLiteral("7")), QVariant(QStringLiteral("7"))},
        {"state", QVariant(5), QVariant(qlonglong(5))},
        {"kind", QVariant(QStringLiteral("pc")), QVariant(QStringLiteral("PC"))},
        {"kind", QVariant(QStringLiteral("PC")), QVariant(QStringLiteral("PC"))},
        {"managed", QVariant(true), QVariant(QStringLiteral("true"))},
        // A number is not a flag.
        {"managed", QVariant(1), QVariant(1)},
        {"tags", QVariant(QStringList{"a"}), QVariant(QStringLiteral("Letter A"))},
        {"tags", QVariant(QStringList{"a", "12"}), QVariant(QStringLiteral("a,12"))},
        {"weight", QVariant(2.5), QVariant(QStringLiteral("2.5000"))},
        {"ram", QVariant(1536), QVariant::fromValue(LXByteSize(1536))},
        {"birthday", QVariant(QStringLiteral("2024-05-06")), QVariant(QDate(2024, 5, 6))},
        // Empty values stay as they are.
        {"kind", QVariant(QString()), QVariant(QString())},
        {"state", QVariant(), QVariant()},
        {"absent", QVariant(4), QVariant(4)},
    };
    for (const auto &row : rows) {
        QVariant value = row.value;
        // An unknown column gives a blank field, whose displayValue() leaves the value alone, as
        // the last row checks.
        client.field(QLatin1String(row.column)).displayValue(value);
        EXPECT_EQ(value.metaType(), row.expected.metaType()) << row.column << " " << qPrintable(row.value.toString());
        EXPECT_EQ(value, row.expected) << row.column << " " << qPrintable(row.value.toString());
    }
}

TEST(Registry, ReadersOnOtherThreadsSeeWholeLoads)
{
    // The two answers differ in the fields of A, which B only reaches through its base. A reader
    // that took B from one load and A from another would thus have a chance to show it.
    const QVariantMap first = jsonMap(R"({"A": {"fields": [{"column": "x"}]}, "B": {"base_component": "A"}})");
    const QVariantMap second = jsonMap(R"({"A": {"fields": [{"column": "y"}, {"column": "z"}]},
                                           "B": {"base_component": "A", "parent": "A"}})");
    // Has to come before the thread starts: with an empty registry B would have no fields, which
    // the reader would count as torn.
    VTIClassRegistry::loadComponents(first);
    std::atomic<bool> done{false};
    // The thread only counts, and the main thread checks the count after the join.
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done) {
            // The record is taken first and its chain walked afterwards, so a reload can fall
            // between the two. The list must still be that of one load: x alone, or y and z.
            const VTIClassInfo b = VTIClassRegistry::classInfo(QStringLiteral("B"));
            const QStringList all = columns(b.allFields());
            if (all != QStringList{"x"} && all != QStringList({"y", "z"}))
                ++torn;
        }
    });
    // Starts with the second answer, since the first is already loaded, so that each load changes
    // the content.
    for (int i = 0; i < 2000; ++i)
        VTIClassRegistry::loadComponents(i % 2 ? first : second);
    // Must be set before the join, or the reader would never leave its loop.
    done = true;
    reader.join();
    EXPECT_EQ(torn, 0);
}

// Builds a licence with just the two members used here, the platform and the saved query. Without
// a query argument the query is an empty map.
VTILicenseDefinition licence(const char *platform, const QVariantMap &query = {})
{
    return VTILicenseDefinition(QVariantMap{{"platform", QString::fromLatin1(platform)}, {"query", query}});
}

// A saved query whose criteria target the given operating-system types.
QVariantMap queryFor(const QStringList &types, const char *op = "eq")
{
    // The operating-system criteria sit one level down, in an "any" group inside an "all" group,
    // so they are found only by going through nested expressions. The two criteria on the client's
    // name are there to be ignored.
    QVariantList leaves;
    for (const QString &type : types)
        leaves.append(
            QVariantMap{{"component", "OperatingSystem"}, {"column", "type"}, {"operator", op}, {"qualifier", type}});
    leaves.append(QVariantMap{{"component", "Client"}, {"column", "name"}, {"operator", "eq"}, {"qualifier", "x"}});
    const QVariantMap first{{"component", "Client"}, {"column", "name"}, {"operator", "eq"}, {"qualifier", "y"}};
    const QVariantMap second{{"logic", "any"}, {"expressions", leaves}};
    const QVariantMap criteria{{"logic", "all"}, {"expressions", QVariantList{first, second}}};
    return QVariantMap{{"criteria", criteria}};
}

TEST(LicensePresentation, KindsIconsAndLabels)
{
    // The platform decides alone, before any field type is known.
    EXPECT_EQ(licensePlatformKind(licence("iOS", queryFor({"OSX"}))), 4);
    // The platform "Windows" gives the multi-system kind even though the query asks for one system
    // only.
    EXPECT_EQ(licensePlatformKind(licence("Windows", queryFor({"OSX"}))), 3);

    // Reading the criteria of a query depends on the registries, so both classes with their
    // columns and the operators of the string type are loaded before the table is checked.
    VTIClassRegistry::loadComponents(jsonMap(R"({"OperatingSystem": {"fields": [{"column": "type", "type": "string"}]},
                                                 "Client": {"fields": [{"column": "name", "type": "string"}]}})"));
    VTIFieldTypeRegistry::load(jsonMap(R"({"string": {"is": "eq", "isnot": "ne"}})"));
    // Platform names match by exact case: "OSX" gives the store licence kind 5, while "osx" is not
    // recognised and the query decides, giving kind 0 without the suffix. A query settles on a
    // system only if it names exactly one; two or none give kind 3. The last row has a single
    // criterion in place of a group, and that counts as none.
    const struct
    {
        VTILicenseDefinition definition;
        int kind;
        const char *icon;
        const char *label;
    } rows[] = {
        {licence("OSX"), 5, ":/IDI_ICON_FILESET_VIEW_MAC", "macOS (VPP)"},
        {licence("Book"), 6, ":/IDI_ICON_FILESET_VIEW_IBOOK", "Book (VPP)"},
        {licence("iOS"), 4, ":/IDI_ICON_FILESET_VIEW_MOBILE", "iOS (VPP)"},
        {licence("Universal"), 8, ":/IDI_ICON_CLIENT_GENERIC.svg", "Universal Apple (VPP)"},
        {licence("osx", queryFor({"OSX"})), 0, ":/IDI_ICON_FILESET_VIEW_MAC", "macOS"},
        {licence("", queryFor({"AND"})), 1, ":/IDI_ICON_CLIENT_VIEW_ANDROID.svg", "Android"},
        {licence("", queryFor({"WIN"})), 2, ":/IDI_ICON_FILESET_VIEW_WIN", "Windows"},
        {licence("", queryFor({"CHR"})), 7, ":/IDI_ICON_CLIENT_VIEW_CHROMEBOOK.svg", "ChromeOS"},
        {licence("", queryFor({"OSX", "WIN"})), 3, ":/IDI_ICON_FILESET_VIEW_EMPTY", "Multi OS"},
        {licence("", queryFor({})), 3, ":/IDI_ICON_FILESET_VIEW_EMPTY", "Multi OS"},
        // A leaf without an operator is no criterion.
        {licence("", queryFor({"OSX"}, "")), 3, ":/IDI_ICON_FILESET_VIEW_EMPTY", "Multi OS"},
        {licence("", {{"criteria", QVariantMap{{"component", "OperatingSystem"},
                                               {"column", "type"},
                                               {"operator", "eq"},
                                               {"qualifier", "OSX"}}}}),
         3, ":/IDI_ICON_FILESET_VIEW_EMPTY", "Multi OS"},
    };
    for (const auto &row : rows) {
        // Needed only for the failure message, since several rows share a label.
        const QString platform = row.definition.value(QStringLiteral("platform")).toString();
        EXPECT_EQ(licensePlatformKind(row.definition), row.kind) << qPrintable(platform) << " " << row.label;
        EXPECT_EQ(licenseIconPath(row.definition), QLatin1String(row.icon)) << row.label;
        EXPECT_EQ(licenseTypeLabel(row.definition), QLatin1String(row.label)) << row.label;
    }
}

TEST(MetadataTexts, TitleCaseAndTranslations)
{
    // Only the first letter of each word is raised. The remaining letters and all spaces stay, so
    // "ALREADY Up" does not change, and the accented letter shows that this is not limited to
    // ASCII.
    const std::pair<const char *, const char *> rows[] = {
        {"hello world", "Hello World"}, {"  two  spaces ", "  Two  Spaces "}, {"élan vital", "Élan Vital"}, {"", ""},
        {"ALREADY Up", "ALREADY Up"},
    };
    for (const auto &[text, expected] : rows) {
        // Three texts go in and three come out, but only the first is changed; the other two come
        // back as they were.
        const std::array<QString, 3> got =
            titleCased({QString::fromUtf8(text), QStringLiteral("second part"), QStringLiteral("third")});
        EXPECT_EQ(got[0], QString::fromUtf8(expected)) << text;
        EXPECT_EQ(got[1], QStringLiteral("second part"));
        EXPECT_EQ(got[2], QStringLiteral("third"));
    }
    // Only the "translations" object is read, and a number in it becomes text. Without that object
    // the result is an empty map.
    const QMap<QString, QString> translations =
        metadataTranslations(jsonMap(R"({"translations": {"de": "Rechner", "n": 5}, "other": 1})"));
    EXPECT_EQ(translations, (QMap<QString, QString>{{"de", "Rechner"}, {"n", "5"}}));
    EXPECT_TRUE(metadataTranslations({}).isEmpty());
}

} // namespace
