// Query criteria and report columns read from and written to the server's
// JSON, validated against inventory metadata loaded from JSON fixtures, and
// the URL query text of run parameters.
#include "network/Query.h"
#include "network/QueryParameters.h"
#include "network/tests/InventoryMetadataFixture.h"

#include "model/VTIBaseClass.h"

#include <QMetaType>

namespace {

// Builds the map with just these four keys, so a test that needs "unit" or "not" has to insert it.
// The qualifier stays a QVariant, so a number, a list or a null reaches the reader with its own
// type.
QVariantMap expressionMap(const QString &component, const QString &column, const QString &op, const QVariant &qualifier)
{
    return {{QStringLiteral("component"), component},
            {QStringLiteral("column"), column},
            {QStringLiteral("operator"), op},
            {QStringLiteral("qualifier"), qualifier}};
}

// Goes through fromMap instead of setting members, so each expression built here has passed the
// same reading code as the server's JSON, including the handling of fields that the metadata does
// not know.
QueryExpression expression(const QString &component, const QString &column, const QString &op,
                           const QVariant &qualifier)
{
    return QueryExpression::fromMap(expressionMap(component, column, op, qualifier));
}

// Validity checks, "*" expansion and column titles all look fields up in the inventory metadata,
// so a test that needs them belongs in this fixture. The plain TEST cases further down run without
// it.
class QueryCriteria : public ::testing::Test
{
protected:
    // Loaded once for the suite rather than for each test, so a test must not change the metadata:
    // the ones after it would see the change.
    static void SetUpTestSuite() { loadInventoryMetadataFixtures(); }
};

TEST_F(QueryCriteria, ASavedQueryReadsAndWritesItsJson)
{
    // An "or" group sits inside the "and" group so that reading, writing and collecting leaves all
    // have to descend more than one level.
    const QVariantMap criteria{
        {QStringLiteral("logic"), QStringLiteral("and")},
        {QStringLiteral("expressions"),
         QVariantList{expressionMap("Client", "name", "contains", "lab"),
                      QVariantMap{{QStringLiteral("logic"), QStringLiteral("or")},
                                  {QStringLiteral("expressions"),
                                   QVariantList{expressionMap("DesktopClient", "cores", "eq", 4)}}}}}};
    // The map is compared whole after the round trip, so each key here must survive it. "favorite"
    // is false on purpose: a value that was present is written back even when it is false. The
    // second field has no "display_name", and writing must not add one.
    const QVariantMap map{
        {QStringLiteral("name"), QStringLiteral("Lab machines")},
        {QStringLiteral("id"), 12},
        {QStringLiteral("version"), 3},
        {QStringLiteral("group"), 5},
        {QStringLiteral("favorite"), false},
        {QStringLiteral("dashboard_group_by_field"), QStringLiteral("Client.name")},
        {QStringLiteral("dashboard_count_field"), QStringLiteral("Client.id")},
        {QStringLiteral("main_component"), QStringLiteral("Client")},
        {QStringLiteral("options"), QVariantMap{{QStringLiteral("include_archived_clients"), true}}},
        {QStringLiteral("criteria"), criteria},
        {QStringLiteral("fields"),
         QVariantList{QVariantMap{{QStringLiteral("component"), QStringLiteral("Client")},
                                  {QStringLiteral("column"), QStringLiteral("name")},
                                  {QStringLiteral("display_name"), QStringLiteral("Computer")}},
                      QVariantMap{{QStringLiteral("component"), QStringLiteral("DesktopClient")},
                                  {QStringLiteral("column"), QStringLiteral("ram")}}}},
    };
    const Query query = Query::fromMap(map);
    EXPECT_EQ(query.id, 12u);
    EXPECT_EQ(query.version, 3);
    // Stops the test here if the criteria did not read as a group, because the checks below walk
    // its children.
    ASSERT_EQ(query.criteria.kind, QueryCriterion::Group);
    EXPECT_TRUE(query.isValid());
    // Two writers with different contracts: toMapWithIdentity gives back the complete map, while
    // toMap leaves out "id" and "version" and nothing else. The expected map for the second is
    // therefore the input with those two keys removed.
    EXPECT_EQ(query.toMapWithIdentity(), map);
    QVariantMap withoutIdentity = map;
    withoutIdentity.remove(QStringLiteral("id"));
    withoutIdentity.remove(QStringLiteral("version"));
    EXPECT_EQ(query.toMap(), withoutIdentity);

    // expressions() flattens the tree to its leaves in the order they are written, so the leaf of
    // the nested "or" group follows the one before it: Client.name, then DesktopClient.cores.
    QStringList leaves;
    for (const QueryExpression &leaf : query.criteria.expressions())
        leaves.append(leaf.component + QLatin1Char('.') + leaf.column);
    EXPECT_EQ(leaves, QStringList({"Client.name", "DesktopClient.cores"}));
    EXPECT_EQ(query.criteria.components(), QSet<QString>({"Client", "DesktopClient"}));

    // The static helpers take the generic object with its raw data, so a caller can ask about the
    // criteria without building a Query first. They have to agree with the parsed form, hence the
    // same set of components as above.
    VTIBaseClass object;
    object.setData(map);
    EXPECT_EQ(Query::criterionComponents(object), QSet<QString>({"Client", "DesktopClient"}));
    EXPECT_FALSE(Query::isFilesetCriterion(object));
    // Replaces the whole group by a single expression on the Fileset component, which also covers
    // criteria whose top level is not a group.
    object.setValue(QStringLiteral("criteria"), expressionMap("Fileset", "name", "is", "Office"));
    EXPECT_TRUE(Query::isFilesetCriterion(object));

    // What an empty map reads as, and that nothing of it is written back.
    const Query empty = Query::fromMap({});
    // Absent values stay distinguishable from real ones: the version is -1 rather than 0, group
    // and favorite are optionals without a value, and the name is null and not merely empty. This
    // is what lets toMap write nothing for them.
    EXPECT_EQ(empty.id, Query::kUnsavedId);
    EXPECT_EQ(empty.version, -1);
    EXPECT_FALSE(empty.group.has_value());
    EXPECT_FALSE(empty.favorite.has_value());
    EXPECT_TRUE(empty.name.isNull());
    EXPECT_EQ(empty.criteria.kind, QueryCriterion::Empty);
    EXPECT_TRUE(empty.toMap().isEmpty());
    EXPECT_FALSE(empty.isValid()) << "no result column";
}

TEST_F(QueryCriteria, CriteriaShapesAndValidity)
{
    // One known result column, which a query needs to be valid. With it in place, queryValid in
    // the table depends on the criteria alone.
    const QVariantList nameField{QVariantMap{{QStringLiteral("component"), QStringLiteral("Client")},
                                             {QStringLiteral("column"), QStringLiteral("name")}}};
    // Each row feeds the same criteria map to QueryCriterion and to Query, because the two judge
    // it differently: a criterion that is invalid by itself may still leave the query valid.
    struct Case
    {
        const char *name;
        QVariantMap criteria;
        qint32 kind;
        bool criterionValid;
        bool queryValid; // with one result column
        // Whether Query::toMap holds a "criteria" key afterwards. In these rows that is so just
        // for the valid expression.
        bool criteriaWritten;
    };
    // The kind follows from the keys: a "logic" key makes a group even if its text is empty, and
    // an operator on a known field makes an expression. The rest is Empty. Empty criteria and a
    // group without children count as no filter, so the query stays valid. A group that has
    // children but lacks logic, or has an invalid child, makes the query invalid. An expression on
    // an unknown field reads as Empty and so acts as no filter.
    const std::vector<Case> cases{
        {"no logic and no operator",
         {{QStringLiteral("component"), QStringLiteral("Client")}},
         QueryCriterion::Empty,
         false,
         true,
         false},
        {"empty logic is a group",
         {{QStringLiteral("logic"), QString()},
          {QStringLiteral("expressions"), QVariantList{expressionMap("Client", "name", "is", "a")}}},
         QueryCriterion::Group,
         false,
         false,
         false},
        {"group without children",
         {{QStringLiteral("logic"), QStringLiteral("and")}},
         QueryCriterion::Group,
         false,
         true,
         false},
        {"group with an invalid child",
         {{QStringLiteral("logic"), QStringLiteral("and")},
          {QStringLiteral("expressions"), QVariantList{QVariantMap{{QStringLiteral("column"), QStringLiteral("x")}}}}},
         QueryCriterion::Group,
         false,
         false,
         false},
        {"valid expression", expressionMap("Client", "name", "contains", "lab"), QueryCriterion::Expression, true, true,
         true},
        {"unknown field", expressionMap("Client", "colour", "is", "red"), QueryCriterion::Empty, false, true, false},
    };
    for (const Case &c : cases) {
        // Adds the row's name to a failure message, since the line number alone is the same for
        // each row.
        SCOPED_TRACE(c.name);
        const QueryCriterion criterion = QueryCriterion::fromMap(c.criteria);
        EXPECT_EQ(criterion.kind, c.kind);
        EXPECT_EQ(criterion.isValid(), c.criterionValid);
        const Query query =
            Query::fromMap({{QStringLiteral("criteria"), c.criteria}, {QStringLiteral("fields"), nameField}});
        EXPECT_EQ(query.isValid(), c.queryValid);
        EXPECT_EQ(query.toMap().contains(QStringLiteral("criteria")), c.criteriaWritten);
        // The same criteria without "fields" must be rejected in each row, even where the criteria
        // themselves are valid.
        EXPECT_FALSE(Query::fromMap({{QStringLiteral("criteria"), c.criteria}}).isValid()) << "no result column";
    }

    // A group keeps its empty children in place when it is written.
    const QueryCriterion group = QueryCriterion::fromMap(
        {{QStringLiteral("logic"), QStringLiteral("or")},
         {QStringLiteral("expressions"), QVariantList{QVariantMap(), expressionMap("Client", "name", "is", "a")}}});
    // Guards the at(0) below. The empty map became an Empty child instead of being skipped, so the
    // real expression keeps index 1.
    ASSERT_EQ(group.group.children.size(), 2);
    EXPECT_EQ(group.group.children.at(0).kind, QueryCriterion::Empty);
    // Writing keeps the count at two as well. Dropping empty criteria happens in Query::toMap, not
    // inside a group.
    EXPECT_EQ(group.toVariant().toMap().value(QStringLiteral("expressions")).toList().size(), 2);
}

// What counts as a usable qualifier depends on both the field's type and the operator, so the rows
// pair them and vary one at a time.
TEST_F(QueryCriteria, ExpressionValidityFollowsTheFieldType)
{
    struct Case
    {
        const char *name;
        QueryExpression expression;
        bool valid;
    };
    const std::vector<Case> cases{
        {"subnet in subnet", expression("Client", "ip_address", "in_subnet", "10.0.0.0/8"), true},
        {"subnet with another operator", expression("Client", "ip_address", "starts_with", "10.0.0.0/8"), false},
        {"subnet with the type's is", expression("Client", "ip_address", "is", "10.0.0.0/8"), true},
        {"subnet with the type's isnot", expression("Client", "ip_address", "isnot", "no address"), true},
        {"plain address", expression("Client", "ip_address", "starts_with", "10.1.2.3"), true},
        {"no address", expression("Client", "ip_address", "in_subnet", "lab-7"), false},
        {"in with values", expression("Client", "name", "in", QStringList{"a", "b"}), true},
        {"in with an empty text", expression("Client", "name", "in", QStringList{""}), false},
        {"in with no values", expression("Client", "name", "in", QVariantList()), false},
        {"empty text", expression("Client", "name", "contains", QString("")), false},
        {"number", expression("DesktopClient", "cores", "gt", 4), true},
        {"base field through the derived kind", expression("DesktopClient", "name", "contains", "x"), true},
        {"null number", expression("DesktopClient", "cores", "gt", QVariant()), false},
        {"empty text is a value for a number field", expression("DesktopClient", "cores", "gt", QString("")), true},
        {"no operator", expression("Client", "name", "", "x"), false},
        {"unknown component", expression("Printer", "name", "contains", "x"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expression.isValid(), c.valid);
    }
}

TEST_F(QueryCriteria, ExpressionsWriteWhatWasRead)
{
    // "unit" and "not" follow different rules. An empty but present unit is kept, whereas "not" is
    // written only when true, so reading "not": false and writing it again drops the key.
    QVariantMap map = expressionMap("Client", "name", "is", "a");
    map.insert(QStringLiteral("unit"), QString(""));
    map.insert(QStringLiteral("not"), false);
    QVariantMap written = map;
    written.remove(QStringLiteral("not"));
    EXPECT_EQ(QueryExpression::fromMap(map).toMap(), written) << "an empty unit is written, a false not is not";

    // Built without fromMap, so component, column and operator are unset and must be left out. The
    // qualifier is written even though it is null, which makes it the one key here that appears
    // without a value.
    QueryExpression negated;
    negated.negated = true;
    EXPECT_EQ(negated.toMap(), (QVariantMap{{QStringLiteral("qualifier"), QVariant()}, {QStringLiteral("not"), true}}));

    // The constructor takes the logic and the first child together, and append adds further
    // children behind it. The group is valid because it has logic and both children are valid.
    QueryCriterionGroup group(QStringLiteral("and"), expression("Client", "name", "is", "a"));
    group.append(QueryCriterion(expression("DesktopClient", "cores", "eq", 2)));
    EXPECT_TRUE(QueryCriterion(group).isValid());
    EXPECT_EQ(QueryCriterion(group).expressions().size(), 2);
}

// The shape looked for is a top "and" group holding one ordinary criterion and, next to it, an
// "or" group of platform expressions.
TEST_F(QueryCriteria, OperatingSystemValuesOfAPlatformFilter)
{
    // The Client.name expression sits between the two platform expressions to show that it is
    // passed over without ending the collection: the result is still Linux, Windows, in child
    // order.
    QueryCriterionGroup platforms(QStringLiteral("or"), expression("OperatingSystem", "platform", "is", "Linux"));
    platforms.append(QueryCriterion(expression("Client", "name", "is", "x")));
    platforms.append(QueryCriterion(expression("OperatingSystem", "platform", "is", "Windows")));
    const QueryCriterion first(expression("Client", "name", "contains", "lab"));
    // Builds a group without the two-argument constructor: logic is set by hand and both children
    // go through append.
    QueryCriterionGroup top;
    top.logic = QStringLiteral("and");
    top.append(first);
    top.append(QueryCriterion(platforms));

    // Both are output parameters. The call fills values with the platform qualifiers and
    // firstChild with the criterion beside the platform group. The latter is compared by its
    // written form.
    QStringList values;
    QueryCriterion firstChild;
    QueryCriterion::operatingSystemValues(QueryCriterion(top), values, firstChild);
    EXPECT_EQ(values, QStringList({"Linux", "Windows"}));
    EXPECT_EQ(firstChild.toVariant(), first.toVariant());

    // Another shape contributes nothing.
    values.clear();
    // Both outputs are reset before the second call, since leftovers from the first would hide
    // whether the call wrote anything.
    firstChild = QueryCriterion();
    // The "or" group alone, without the enclosing "and", is not the expected shape, although it
    // holds the same platform expressions as before.
    QueryCriterion::operatingSystemValues(QueryCriterion(platforms), values, firstChild);
    EXPECT_TRUE(values.isEmpty());
    EXPECT_EQ(firstChild.kind, QueryCriterion::Empty);
}

TEST_F(QueryCriteria, ReturnFieldsExpandAndTakeTitlesFromTheMetadata)
{
    Query query;
    // The five entries cover the cases in turn: a wildcard on a known kind, a wildcard on an
    // unknown one, a field with its own title, a field without a title, and an unknown field.
    query.fields = {{"DesktopClient", "*", QString()},
                    {"Printer", "*", QString()},
                    {"Client", "name", "Host"},
                    {"DesktopClient", "ram", QString()},
                    {"Client", "colour", QString()}};
    // DesktopClient "*" gives its own two fields first and then the three of its base, listed
    // under Client and without titles. Printer "*" gives nothing. "Host" is kept, the untitled ram
    // takes "RAM" from the metadata, and the unknown colour stays with an empty title. That makes
    // 5 + 0 + 1 + 1 + 1 = 8 entries, and fields named twice are not merged.
    const QueryReturnFieldList expected{
        {"DesktopClient", "ram", QString()}, {"DesktopClient", "cores", QString()}, {"Client", "name", QString()},
        {"Client", "ip_address", QString()}, {"Client", "last_seen", QString()},    {"Client", "name", "Host"},
        {"DesktopClient", "ram", "RAM"},     {"Client", "colour", QString()},
    };
    EXPECT_EQ(query.returnFields(), expected);
    // A type alias is no type of its own, so the meta type system knows the list by its template
    // name. Code that looks types up by name depends on these exact texts.
    EXPECT_EQ(QMetaType::fromType<QueryReturnFieldList>().name(), QByteArray("JsonObjectList<QueryReturnField>"));
    EXPECT_EQ(QMetaType::fromType<Query>().name(), QByteArray("Query"));
}

TEST(QueryParametersText, IsByteExact)
{
    // Starts each row from fresh defaults and applies only the given change, so a row lists just
    // what differs and no state leaks from one row to the next.
    auto params = [](auto change) {
        QueryParameters p;
        change(p);
        return p;
    };
    struct Case
    {
        const char *name;
        QueryParameters parameters;
        // Includes the leading "?", which is there only if at least one parameter is written.
        QString expected;
    };
    // The order is fixed: offset, limit, sort, search, search_column, then the filters by key. A
    // limit of -1 means none, but 0 is a real limit and is written. The sort is descending unless
    // ascending is set, hence the "-" when only a column is given. Search text without columns is
    // left out entirely.
    const std::vector<Case> cases{
        {"defaults", QueryParameters(), ""},
        {"offset 0 and limit -1 never appear", params([](auto &p) { p.limit = -1; }), ""},
        {"page", params([](auto &p) {
             p.offset = 100;
             p.limit = 50;
         }),
         "?offset=100&limit=50"},
        {"descending sort", params([](auto &p) { p.sortColumn = "Client.name"; }), "?sort=-Client.name"},
        {"ascending sort", params([](auto &p) { p.setSort("Client.name", true, false); }), "?sort=Client.name"},
        {"search without columns", params([](auto &p) { p.searchText = "x"; }), ""},
        {"search", params([](auto &p) {
             p.searchText = "a b&c";
             p.searchColumns = {"Client.name", "Client.serial"};
         }),
         "?search=a%20b%26c&search_column=Client.name&search_column=Client.serial"},
        {"filters in key order, lists repeated", params([](auto &p) {
             p.filters = {{"state", QVariantList{1, "x y"}}, {"add_client_id", 1}};
         }),
         "?add_client_id=1&state=1&state=x%20y"},
        {"hostile values", params([](auto &p) {
             // Names and values are percent-encoded, so text that looks like a separator cannot
             // start another parameter: "name&limit=0" becomes "name%26limit%3D0" and remains one
             // sort value.
             p.sortColumn = "name&limit=0";
             p.ascending = true;
             p.searchText = "../?#%";
             p.searchColumns = {"c&sort=x"};
             p.filters = {{"k", "v&admin=1"}};
         }),
         "?sort=name%26limit%3D0&search=..%2F%3F%23%25&search_column=c%26sort%3Dx&k=v%26admin%3D1"},
        {"hostile keys", params([](auto &p) {
             // Keys are encoded like values. The order follows the plain keys, where "/" sorts
             // before "a".
             p.filters = {{"a=b&c", "d"}, {"/x?y#", QStringList{"1"}}};
         }),
         "?%2Fx%3Fy%23=1&a%3Db%26c=d"},
        {"UTF-8 bytes", params([](auto &p) {
             // Encoding works on the UTF-8 bytes, so "ü" turns into the two bytes %C3%BC. The
             // unreserved characters "~-._" stay as they are.
             p.searchText = QString::fromUtf8("Zürich~-._");
             p.searchColumns = {QString::fromUtf8("Ort·Name")};
         }),
         "?search=Z%C3%BCrich~-._&search_column=Ort%C2%B7Name"},
        {"everything", params([](auto &p) {
             p.offset = 1;
             p.limit = 0;
             p.setSort("Client.name", false, false);
             p.searchText = "s";
             p.searchColumns = {"Client.name"};
             p.filters = {{"add_client_id", 1}};
         }),
         "?offset=1&limit=0&sort=-Client.name&search=s&search_column=Client.name&add_client_id=1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.parameters.toQueryString(), c.expected);
    }

    // The third argument of setSort is the force flag. Without it an empty column leaves the
    // earlier sort in place, and with it the sort is cleared.
    QueryParameters sorted = params([](auto &p) { p.setSort("Client.name", true, false); });
    sorted.setSort(QString(), false, false);
    EXPECT_EQ(sorted.sortColumn, QStringLiteral("Client.name")) << "an empty column needs force";
    sorted.setSort(QString(), false, true);
    EXPECT_TRUE(sorted.sortColumn.isEmpty());
    // The ids keep the given order and are joined by unencoded commas. 4294967295 is the largest
    // 32-bit unsigned value and would show up as -1 if it were formatted as signed.
    EXPECT_EQ(itemsQueryString({3, 4294967295u, 0}), QStringLiteral("items=3,4294967295,0"));
    EXPECT_EQ(itemsQueryString({}), QStringLiteral("items")) << "the URL query class writes an empty value so";
}

TEST(QuerySettings, SmallReadersAndWriters)
{
    // A missing "sort_order" reads as ascending, the same as "asc".
    EXPECT_TRUE(readSortOrder({}));
    EXPECT_TRUE(readSortOrder({{QStringLiteral("sort_order"), QStringLiteral("asc")}}));
    EXPECT_FALSE(readSortOrder({{QStringLiteral("sort_order"), QStringLiteral("desc")}}));
    const QVariantMap fileset{{QStringLiteral("fileset_name"), QStringLiteral("Office")},
                              {QStringLiteral("fileset_id"), 9},
                              {QStringLiteral("sort_column"), QStringLiteral("Client.name")}};
    EXPECT_EQ(readFilesetName(fileset), QStringLiteral("Office"));
    EXPECT_EQ(readFilesetId(fileset), 9u);
    EXPECT_EQ(readSortColumn(fileset), QStringLiteral("Client.name"));

    // One map is passed through three writers, so the comparison also shows that each adds its own
    // key and leaves the others alone.
    QVariantMap written;
    writeSortOrder(written, false);
    writeTranslations(written, {{QStringLiteral("de"), QStringLiteral("Rechner")}});
    setSortColumnOption(written, QStringLiteral("Client.name"));
    EXPECT_EQ(written, (QVariantMap{{QStringLiteral("sort_order"), QStringLiteral("desc")},
                                    {QStringLiteral("translations"),
                                     QVariantMap{{QStringLiteral("de"), QStringLiteral("Rechner")}}},
                                    {QStringLiteral("sort_column"), QStringLiteral("Client.name")}}));
    // An empty column removes the key instead of storing an empty text.
    setSortColumnOption(written, QString());
    EXPECT_FALSE(written.contains(QStringLiteral("sort_column")));

    // The id is read but not written back: toMap yields the name alone, and with an empty name it
    // yields nothing at all.
    const NamedId named = NamedId::fromMap({{QStringLiteral("id"), 4}, {QStringLiteral("name"), QStringLiteral("n")}});
    EXPECT_EQ(named.id, 4u);
    EXPECT_EQ(named.toMap(), (QVariantMap{{QStringLiteral("name"), QStringLiteral("n")}}));
    EXPECT_TRUE((NamedId{4, QString()}.toMap().isEmpty()));

    Query query;
    query.setIncludeArchivedClients(true);
    EXPECT_EQ(query.options.value(QStringLiteral("include_archived_clients")), QVariant(true));
    // Switching the option off removes its key rather than storing false, so a query without
    // options goes back to an empty map.
    query.setIncludeArchivedClients(false);
    EXPECT_TRUE(query.options.isEmpty());
}

} // namespace
