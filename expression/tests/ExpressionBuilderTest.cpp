/*
 * Checks how ExpressionBuilder turns a tree of rules into an evaluator and what that evaluator
 * answers for a client. Small helpers build the trees in code or load them from JSON; a test
 * passes a tree to setRule and then calls evaluate with optional query results and client info,
 * comparing the answer with a table or with a recursive reference implementation. Directory stands
 * in for group lookup and logs each request, so that both the answers and the order of the lookups
 * can be checked. Further tests cover collecting rules by right-hand type and running a very wide
 * definition on a thread with a small stack.
 */
#include "core/Platform.h"
#include "expression/ExpressionBuilder.h"
#include "expression/ExpressionClientInfo.h"
#include "expression/ExpressionFieldRegistry.h"
#include "expression/ExpressionQueryResults.h"
#include "expression/ExpressionRule.h"
#include "expression/ExpressionSerializer.h"
#include "expression/LogicalRule.h"
#include "expression/RuleOperatorRegistry.h"
#include "model/HashTaggedJsonQuery.h"
#include "testing/SmartGroupJsonText.h"

#include <QByteArray>
#include <QHash>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

namespace {

using Op = ExpressionOperator;

QSharedPointer<Rule> expression(ExpressionField::Type field, Op::Type op, const QVariant &value)
{
    auto rule = QSharedPointer<ExpressionRule>::create(field, op);
    rule->setValue(value);
    return rule;
}

QSharedPointer<Rule> nameIs(const QString &name)
{
    return expression(ExpressionField::ClientName, Op::Equal, name);
}

QSharedPointer<Rule> logical(LogicalOperator::Type type, const QList<QSharedPointer<Rule>> &children)
{
    auto rule = QSharedPointer<LogicalRule>::create(type);
    rule->setChildren(children);
    return rule;
}

QSharedPointer<Rule> all(const QList<QSharedPointer<Rule>> &children)
{
    return logical(LogicalOperator::And, children);
}

QSharedPointer<Rule> any(const QList<QSharedPointer<Rule>> &children)
{
    return logical(LogicalOperator::Or, children);
}

// Clears the operator on the rule passed in and returns that same rule. The pointer is shared, so
// other holders see the change too; callers here pass a freshly made rule.
QSharedPointer<Rule> withoutOperator(QSharedPointer<Rule> rule)
{
    rule->setRuleOperator({});
    return rule;
}

ExpressionClientInfo client(const QString &name)
{
    ExpressionClientInfo info;
    info.name = name;
    return info;
}

// Takes ownership of the raw pointer that load returns, so the tree is freed even when an
// assertion leaves the test early.
std::unique_ptr<Rule> loadJson(const QByteArray &json)
{
    return std::unique_ptr<Rule>(ExpressionSerializer::load(json, false));
}

using vttest::sgjson::document;
// A pointer under another name, because importing the function itself would put it beside the
// helper called expression above.
constexpr auto jsonExpression = &vttest::sgjson::expression;

// The directory of the tests: group specifier to members, and a log of the
// calls as "specifier/recursive".
struct Directory
{
    QHash<QString, QStringList> groups;
    QStringList calls;

    // Static because the client info keeps a plain function pointer plus a context, which is cast
    // back to the Directory here. The call is logged before the lookup, so requests for unknown
    // groups show up too. Members are replaced rather than appended to, and an unknown specifier
    // leaves them empty.
    static void resolve(void *context, bool recursive, const QString &specifier, QStringList &members)
    {
        auto *directory = static_cast<Directory *>(context);
        directory->calls.append(specifier + (recursive ? "/recursive" : "/direct"));
        members = directory->groups.value(specifier);
    }

    // Stores the address of this Directory in the info, so it must outlive each evaluation that
    // uses the info. Copies of the info keep the same pointer and log to the same list.
    void attach(ExpressionClientInfo &info)
    {
        info.resolveGroupMembers = &Directory::resolve;
        info.resolverContext = this;
    }
};

TEST(ExpressionBuilder, TreeShapes)
{
    // Factories rather than shared rules: each call makes a new rule, so withoutOperator in one
    // place cannot alter a leaf used elsewhere.
    const auto yes = [] { return nameIs("lab-1"); };
    const auto no = [] { return nameIs("office"); };
    const auto empty = [] { return all({}); };
    const struct
    {
        const char *what;
        std::function<QSharedPointer<Rule>()> make;
        // What setRule must return. It is false just for a null rule and for a root without
        // children; an empty rule further down does not make setRule fail.
        bool built;
        bool result;
    } rows[] = {
        {"null rule", [] { return QSharedPointer<Rule>(); }, false, false},
        {"lone expression", yes, true, true},
        {"all without children", empty, false, false},
        {"any without children", [] { return any({}); }, false, false},
        {"all of one match", [&] { return all({yes()}); }, true, true},
        {"all of one miss", [&] { return all({no()}); }, true, false},
        {"any of one match", [&] { return any({yes()}); }, true, true},
        {"any of one miss", [&] { return any({no()}); }, true, false},
        {"any of empty, match",
         [&] {
             // The first child has no children and so counts as a missing side. The match on the
             // other side passes through without being combined.
             return any({empty(), yes()});
         },
         true, true},
        {"all of empty, miss",
         [&] {
             // A missing side is not read as a match or a miss: the remaining miss decides.
             return all({empty(), no()});
         },
         true, false},
        {"all of match, empty",
         [&] {
             return all({yes(), empty()});
         },
         true, true},
        {"any of empty, empty",
         [&] {
             // Both sides are missing, so there is no value at all, and that reads as false. The
             // tree still builds because the root has children.
             return any({empty(), empty()});
         },
         true, false},
        {"all of one empty", [&] { return all({empty()}); }, true, true},
        {"any of one empty", [&] { return any({empty()}); }, true, false},
        {"any of miss, miss, match",
         [&] {
             return any({no(), no(), yes()});
         },
         true, true},
        {"any of match, miss, miss",
         [&] {
             return any({yes(), no(), no()});
         },
         true, true},
        {"all of four, one miss",
         [&] {
             return all({yes(), yes(), no(), yes()});
         },
         true, false},
        {"all of four matches",
         [&] {
             return all({yes(), yes(), yes(), yes()});
         },
         true, true},
        {"all ending in a nested any",
         [&] {
             // The last link of the chain is itself a logical rule, so its own result becomes the
             // right side: any of miss and match gives true, and match and true gives true.
             return all({yes(), any({no(), yes()})});
         },
         true, true},
        {"all ending in a nested miss",
         [&] {
             return all({yes(), any({no(), no()})});
         },
         true, false},
        {"any starting with a nested all",
         [&] {
             return any({all({yes(), no()}), no()});
         },
         true, false},
        {"expression without operator", [&] { return withoutOperator(yes()); }, true, false},
        {"any of a match without operator", [&] { return any({withoutOperator(yes())}); }, true, false},
        {"any of a match and one without",
         [&] {
             // A leaf that has lost its operator yields no match even for the right name, but it
             // does not spoil its sibling.
             return any({withoutOperator(yes()), yes()});
         },
         true, true},
        {"all without operator",
         [&] {
             // Two sides are present and nothing can combine them, so the result is false although
             // both children match.
             return withoutOperator(all({yes(), yes()}));
         },
         true, false},
        {"one child, no operator", [&] { return withoutOperator(all({yes()})); }, true, false},
        {"empty side passes without operator",
         [&] {
             // With one side missing the operator is not needed, so its absence does no harm here,
             // unlike in the rows above.
             return withoutOperator(any({empty(), yes()}));
         },
         true, true},
    };
    const ExpressionClientInfo info = client("lab-1");
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        ExpressionBuilder builder;
        EXPECT_EQ(builder.setRule(row.make()), row.built);
        // Also runs when setRule has returned false; the builder must then answer false. The
        // repeated call checks that an evaluation leaves nothing behind that changes the next one.
        EXPECT_EQ(builder.evaluate(nullptr, &info), row.result);
        EXPECT_EQ(builder.evaluate(nullptr, &info), row.result);
    }
}

// The value of a rule as the recursive definition gives it: a chain nested
// to the right, a missing side passing the other through unconverted.
QVariant expected(const Rule *rule, const ExpressionClientInfo &info);

// Computes the children from index first onwards as first op (second op (third ...)). The list
// must not be empty and first must be a valid index. For three children, the call at 0 has rest 2
// and recurses to 1; there rest is 1, so child 2 is the right side directly.
QVariant chain(const LogicalOperator *op, const QList<QSharedPointer<Rule>> &children, int first,
               const ExpressionClientInfo &info)
{
    const int rest = int(children.size()) - first - 1;
    const QVariant left = expected(children.at(first).data(), info);
    // A side is missing only if it is a logical rule with no children of its own. A logical rule
    // holding just an empty rule counts as present.
    const bool hasLeft = !(dynamic_cast<const LogicalRule *>(children.at(first).data())
                           && static_cast<const LogicalRule *>(children.at(first).data())->children().isEmpty());
    QVariant right;
    // Stays true when the rest of the chain is computed by recursion, even if that yields an
    // invalid value. In all({yes, empty, empty}) the match is therefore combined with an invalid
    // value, whereas in all({yes, empty}) it passes through.
    bool hasRight = true;
    if (rest > 1) {
        right = chain(op, children, first + 1, info);
    } else if (rest == 1) {
        right = expected(children.at(first + 1).data(), info);
        const auto *last = dynamic_cast<const LogicalRule *>(children.at(first + 1).data());
        hasRight = !(last && last->children().isEmpty());
    } else {
        // A single child is paired with the neutral value: true for And, false otherwise. For
        // all({empty}) the left side is missing, so this true is itself the result; for
        // any({empty}) the result is false.
        right = op && op->type() == LogicalOperator::And;
    }
    if (!hasLeft && !hasRight)
        return {};
    if (!hasLeft)
        return right;
    if (!hasRight)
        return left;
    // Both sides are present here, so op must not be null. The trees from randomRule meet this
    // because all and any always set an operator.
    return op->combine(left, right);
}

QVariant expected(const Rule *rule, const ExpressionClientInfo &info)
{
    if (const auto *logical = dynamic_cast<const LogicalRule *>(rule)) {
        // An empty root gives an invalid value, which toBool turns into false, the same answer a
        // builder gives after refusing such a rule.
        if (logical->children().isEmpty())
            return {};
        return chain(static_cast<const LogicalOperator *>(logical->ruleOperator().data()), logical->children(), 0,
                     info);
    }
    // The static cast relies on a tree holding only logical rules and expression rules; a new kind
    // of rule would need its own branch before this line.
    const auto *e = static_cast<const ExpressionRule *>(rule);
    return static_cast<const Op *>(e->ruleOperator().data())->compare(e->field()->lhsValue(&info), e->value());
}

// Draws a leaf half of the time, and always at depth 0, which bounds the recursion. Otherwise it
// makes a logical rule with 0 to 4 children, so empty rules turn up at different levels. Kinds 5
// and 7 give all, 4 and 6 give any.
QSharedPointer<Rule> randomRule(std::mt19937 &random, int depth)
{
    const int kind = int(random() % 8);
    if (depth == 0 || kind < 4)
        return nameIs(kind % 2 ? "lab-1" : "office");
    QList<QSharedPointer<Rule>> children;
    for (int i = int(random() % 5); i > 0; --i)
        children.append(randomRule(random, depth - 1));
    return kind % 2 ? all(children) : any(children);
}

TEST(ExpressionBuilder, ChainsAgreeWithTheNestedDefinition)
{
    // The fixed seed makes the trees repeatable. The generator's sequence is set by the C++
    // standard, and taking remainders of it avoids the distribution classes, whose results may
    // differ between standard libraries.
    std::mt19937 random(20261217);
    const ExpressionClientInfo info = client("lab-1");
    for (int i = 0; i < 2000; ++i) {
        const QSharedPointer<Rule> rule = randomRule(random, 4);
        SCOPED_TRACE(rule->toString().toStdString());
        ExpressionBuilder builder;
        // The return value is left unchecked because a random root can be empty and be refused;
        // the evaluation below must then still agree with the reference.
        builder.setRule(rule);
        EXPECT_EQ(builder.evaluate(nullptr, &info), expected(rule.data(), info).toBool());
    }
}

// The operator in the rule has no effect on these fields: Equal and NotIn with the same platform
// value both match. If NotIn were honoured, the second row would be false. Likewise the device
// value 4 matches a client of type 2, which plain equality would not allow.
TEST(ExpressionBuilder, OptionFieldsCompareWithInWhateverTheRuleHolds)
{
    const char windowsClient = char(VT::windowsPlatformCodes().first());
    const struct
    {
        ExpressionField::Type field;
        Op::Type op;
        QVariant value;
        bool matches;
    } rows[] = {
        {ExpressionField::ClientOSPlatform, Op::Equal, int('W'), true},
        {ExpressionField::ClientOSPlatform, Op::NotIn, int('W'), true},
        {ExpressionField::ClientOSPlatform, Op::Equal, int('x'), false},
        {ExpressionField::IOSDeviceType, Op::Equal, 4, true},
        {ExpressionField::IOSDeviceType, Op::Contains, 2, true},
        {ExpressionField::IOSDeviceType, Op::Equal, 3, false},
    };
    ExpressionClientInfo info;
    info.hasPlatform = true;
    info.platform = windowsClient;
    info.hasIOSDeviceType = true;
    info.iosDeviceType = 2;
    for (const auto &row : rows) {
        SCOPED_TRACE(ExpressionFieldRegistry::key(row.field).toStdString() + " " + row.value.toString().toStdString());
        ExpressionBuilder builder;
        ASSERT_TRUE(builder.setRule(all({expression(row.field, row.op, row.value)})));
        EXPECT_EQ(builder.evaluate(nullptr, &info), row.matches);
    }
}

TEST(ExpressionBuilder, DefinitionsReadFromJson)
{
    // The query is matched by its value: the same map read from this JSON later serves as the key
    // under which the answer is stored.
    const QByteArray report = R"({"hash":7,"query":{"class":"Client","field":"name"}})";
    Directory directory;
    directory.groups.insert("CN=Lab", {"ann", "carl"});

    ExpressionClientInfo info;
    info.id = 55;
    info.name = QStringLiteral("5");
    info.hasPlatform = true;
    info.platform = char(VT::windowsPlatformCodes().first());
    info.hasIOSDeviceType = true;
    info.iosDeviceType = 1;
    // One shared name is enough: carl is also in CN=Lab, while dora below is not. CN=Other is
    // unknown to the directory and so matches neither client.
    info.ldapUserNames = QStringList{"bob", "carl"};
    directory.attach(info);

    // Copied after attach, so this client carries the same resolver and context.
    ExpressionClientInfo other = info;
    other.id = 56;
    other.name = QStringLiteral("lab");
    other.iosDeviceType = 3;
    other.ldapUserNames = QStringList{"dora"};

    const struct
    {
        QByteArray expression;
        bool info;
        bool other;
    } rows[] = {
        // The number 5 is no text: equality does not convert.
        {jsonExpression("client_name", "string", "is", "5"), false, false},
        {jsonExpression("client_name", "string", "is", "\"5\""), true, false},
        {jsonExpression("client_name", "string", "contains", "5"), true, false},
        // Texts that read as numbers order as numbers; others after them.
        {jsonExpression("client_name", "string", "<", "6"), true, false},
        {jsonExpression("client_name", "string", ">", "6"), false, true},
        {jsonExpression("client_platform", "options", "is", "\"W\""), true, true},
        {jsonExpression("client_platform", "options", "is", "\"x\""), false, false},
        {jsonExpression("ios_device_type", "options", "is", "\"ipad\""), true, false},
        {jsonExpression("ios_device_type", "options", "is", "\"any_ios\""), true, true},
        {jsonExpression("inventory", "query", "in", report), true, false},
        {jsonExpression("ldap_user", "ldap_group_specifier_recursive", "in", "[\"CN=Lab\"]"), true, false},
        {jsonExpression("ldap_user", "ldap_group_specifier_non_recursive", "in", "[\"CN=Other\"]"), false, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.expression.toStdString());
        std::unique_ptr<Rule> rule = loadJson(document(row.expression));
        ASSERT_TRUE(rule);
        // Ownership moves from the unique pointer to the shared one, which the builder and the
        // collecting function take.
        const QSharedPointer<Rule> shared(rule.release());
        // The answers of the reports, as a caller finds them to ask.
        ExpressionQueryResults results;
        // Stores one answer for each query rule in the loaded tree; rows without such a rule leave
        // the results empty. The id list is unsorted on purpose of the check: 55 stands last and
        // must be found, and 56 is not in it.
        for (const QSharedPointer<Rule> &r :
             ExpressionBuilder::collectExpressionRulesOfRhsType(shared, ExpressionDataType::Query))
            results.insert(HashTaggedJsonQuery(r.staticCast<ExpressionRule>()->value().toMap()),
                           QVariant::fromValue(QList<ucgid_t>{90, 12, 55}));
        ExpressionBuilder builder;
        ASSERT_TRUE(builder.setRule(shared));
        EXPECT_EQ(builder.evaluate(&results, &info), row.info);
        EXPECT_EQ(builder.evaluate(&results, &other), row.other);
    }
}

TEST(ExpressionBuilder, OneBuilderServesClientsInTurnAndAbsentContextMatchesNothing)
{
    ExpressionQueryResults results;
    const QVariantMap query{{"hash", 3}, {"query", "q"}};
    results.insert(HashTaggedJsonQuery(query), QVariant::fromValue(QList<ucgid_t>{4, 2}));
    ExpressionBuilder builder;
    // Each client can match by one alternative only: byName by its prefix, byReport by its id 2 in
    // the list {4, 2}. A match thus shows which rule produced it.
    ASSERT_TRUE(builder.setRule(any({expression(ExpressionField::ClientName, Op::BeginsWith, "lab"),
                                     expression(ExpressionField::IntegratedInventory, Op::In, query)})));

    ExpressionClientInfo byName = client("lab-7");
    ExpressionClientInfo byReport = client("office");
    byReport.id = 2;
    ExpressionClientInfo neither = client("office");
    neither.id = 3;
    // Matches and misses alternate, so a value left over from the previous client would show.
    // Without results the report rule fails but byName still matches, since the name rule needs
    // only the client; without a client nothing matches.
    const struct
    {
        const ExpressionQueryResults *results;
        const ExpressionClientInfo *info;
        bool matches;
    } turns[] = {
        {&results, &byName, true},   {&results, &neither, false}, {&results, &byReport, true},
        {&results, &neither, false}, {nullptr, &byReport, false}, {&results, nullptr, false},
        {nullptr, nullptr, false},   {&results, &byReport, true}, {nullptr, &byName, true},
    };
    int turn = 0;
    for (const auto &t : turns) {
        SCOPED_TRACE(turn++);
        EXPECT_EQ(builder.evaluate(t.results, t.info), t.matches);
    }
}

TEST(ExpressionBuilder, EveryDirectoryRuleIsResolvedOnEveryEvaluation)
{
    Directory directory;
    directory.groups.insert("G1", {"ann"});
    directory.groups.insert("G3", {"mac-3"});
    // G2 is not in the directory, so this rule never matches, yet its lookup must still appear in
    // the log.
    auto direct = expression(ExpressionField::ComputerFromUser, Op::In, "G2");
    // Changes the type on this one rule's field, which is why its lookup is logged as direct while
    // the other two are recursive.
    direct.staticCast<ExpressionRule>()->field()->setDataType(
        ExpressionDataType(ExpressionDataType::LdapGroupNonRecursive));
    ExpressionBuilder builder;
    ASSERT_TRUE(builder.setRule(any({expression(ExpressionField::ComputerFromUser, Op::In, "G1"), direct,
                                     expression(ExpressionField::LDComputer, Op::In, "G3")})));

    ExpressionClientInfo ann = client("a");
    ann.ldapUserNames = QStringList{"ann"};
    directory.attach(ann);
    ExpressionClientInfo mac = client("m");
    mac.ldapComputerNames = QStringList{"mac-3"};
    directory.attach(mac);
    // Has no directory names at all, and still its evaluation must log the same three lookups.
    ExpressionClientInfo none = client("n");
    directory.attach(none);

    EXPECT_TRUE(builder.evaluate(nullptr, &ann));
    EXPECT_TRUE(builder.evaluate(nullptr, &mac));
    EXPECT_FALSE(builder.evaluate(nullptr, &none));
    // The first rule matching ann does not spare the others; the chain is
    // computed from its last link up.
    const QStringList once{"G3/recursive", "G2/direct", "G1/recursive"};
    // Three evaluations with three lookups each give nine entries; an answer cached between
    // clients or a lookup skipped after a match would shorten the log.
    EXPECT_EQ(directory.calls, once + once + once);
}

TEST(ExpressionBuilder, CollectsRulesOfOneRightHandTypeInPreOrder)
{
    const QVariantMap q1{{"hash", 1}};
    const QVariantMap q2{{"hash", 2}};
    const QVariantMap q3{{"hash", 3}};
    const auto report1 = expression(ExpressionField::IntegratedInventory, Op::In, q1);
    const auto report2 = expression(ExpressionField::IntegratedInventory, Op::In, q2);
    const auto report3 = expression(ExpressionField::IntegratedInventory, Op::In, q3);
    const auto name = nameIs("x");
    const auto user = expression(ExpressionField::ComputerFromUser, Op::In, "G");
    const auto computer = expression(ExpressionField::LDComputer, Op::In, "H");
    computer.staticCast<ExpressionRule>()->field()->setDataType(
        ExpressionDataType(ExpressionDataType::LdapGroupNonRecursive));
    // report2 sits two levels down between report1 and report3, so the expected order tells
    // pre-order from a level-by-level walk, which would put report3 before report2.
    const auto tree = all({report1, name, any({user, all({report2}), computer}), report3});

    using Found = QList<QSharedPointer<Rule>>;
    // The lists compare shared pointers, so the result must hold the very rules of the tree, not
    // equal copies.
    EXPECT_EQ(ExpressionBuilder::collectExpressionRulesOfRhsType(tree, ExpressionDataType::Query),
              (Found{report1, report2, report3}));
    EXPECT_EQ(ExpressionBuilder::collectExpressionRulesOfRhsType(tree, ExpressionDataType::LdapGroupRecursive),
              (Found{user}));
    EXPECT_EQ(ExpressionBuilder::collectExpressionRulesOfRhsType(tree, ExpressionDataType::LdapGroupNonRecursive),
              (Found{computer}));
    EXPECT_EQ(ExpressionBuilder::collectExpressionRulesOfRhsType(tree, ExpressionDataType::String), (Found{name}));
    // The root may itself be an expression rule, and a null root below gives an empty list.
    EXPECT_EQ(ExpressionBuilder::collectExpressionRulesOfRhsType(report2, ExpressionDataType::Query), (Found{report2}));
    EXPECT_TRUE(ExpressionBuilder::collectExpressionRulesOfRhsType({}, ExpressionDataType::Query).isEmpty());
    EXPECT_TRUE(ExpressionBuilder::collectExpressionRulesOfRhsType(tree, ExpressionDataType::IP).isEmpty());
}

// Far below what one stack frame per child would need for the definitions
// below, and plenty for the loops.
constexpr uint kSmallStackBytes = 256 * 1024;
// 256 KiB shared among 200000 children is about 1.3 bytes each, so recursion by one frame per
// child would overflow at once.
constexpr int kHugeDefinitionExpressions = 200000;

TEST(ExpressionBuilder, HugeDefinitionsNeedNoStackPerChild)
{
    // Every child but the last asks for a name beginning "lab"; the last
    // one for the name "lab-last".
    const QByteArray repeated = jsonExpression("client_name", "string", "begins", "\"lab\"") + ',';
    // Each repeated expression ends in a comma, and the last is added without one, which makes
    // 199999 + 1 expressions in a valid list.
    const QByteArray json = document(repeated.repeated(kHugeDefinitionExpressions - 1)
                                     + jsonExpression("client_name", "string", "is", "\"lab-last\""));

    // Written by the thread and read only after wait returns, so they need no lock.
    bool read = false;
    QList<bool> results;
    qsizetype collected = 0;
    // Loading, collecting, building, evaluating and freeing all happen inside this function, so
    // each of them runs on the small stack.
    QThread *thread = QThread::create([&] {
        const QSharedPointer<Rule> rule(ExpressionSerializer::load(json, false));
        read = rule != nullptr;
        collected = ExpressionBuilder::collectExpressionRulesOfRhsType(rule, ExpressionDataType::String).size();
        auto builder = std::make_unique<ExpressionBuilder>();
        const auto evaluateAll = [&] {
            for (const QString name : {"lab-last", "lab-0", "office"}) {
                const ExpressionClientInfo info = client(name);
                results.append(builder->evaluate(nullptr, &info));
            }
        };
        results.append(builder->setRule(rule));
        evaluateAll();
        // The same children under "any"; the first tree goes as the second
        // is set.
        if (auto *logical = dynamic_cast<LogicalRule *>(rule.data()))
            logical->setOperatorType(LogicalOperator::Or);
        // Setting a second rule makes the builder give up its first tree while still on this
        // thread, which tests that release as well.
        results.append(builder->setRule(rule));
        evaluateAll();
        // Frees the second tree here; the rule itself is released when the function ends, also on
        // the small stack.
        builder.reset();
    });
    // The stack size must be set before start; it has no effect on a running thread.
    thread->setStackSize(kSmallStackBytes);
    thread->start();
    // The thread must have finished before it is deleted, and the locals it captured by reference
    // must live until then.
    thread->wait();
    delete thread;

    EXPECT_TRUE(read);
    EXPECT_EQ(collected, kHugeDefinitionExpressions);
    // Each group is the setRule result followed by lab-last, lab-0 and office. Under And only
    // lab-last meets both conditions; under Or the prefix alone is enough for lab-0, and office
    // fails both times.
    EXPECT_EQ(results, (QList<bool>{true, true, false, false, true, true, true, false}));
}

} // namespace
