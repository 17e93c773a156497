/*
 * Checks the fields that supply the two sides of a rule about a client. lhsValue reads the
 * client's side from an ExpressionClientInfo, and rhsValue turns the value stored in the rule into
 * what the operator compares with. Most tests walk a table or list of cases and take their fields
 * from the registry; several then pass both sides to an In operator, so that the match is checked
 * as well as the values. Directory groups are resolved by a stub that the client carries as a
 * function pointer plus context, and report rules read a result set filled by the test.
 */
#include "core/Platform.h"
#include "expression/ClientOSPlatformField.h"
#include "expression/ComparisonOperators.h"
#include "expression/ExpressionClientInfo.h"
#include "expression/ExpressionFieldRegistry.h"
#include "expression/ExpressionQueryResults.h"
#include "expression/IOSDeviceTypeField.h"
#include "expression/LDAPField.h"
#include "expression/RuleOperatorRegistry.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <limits>
#include <memory>

namespace {

// The registry returns a raw pointer; wrapping it here gives the caller ownership, so a field made
// in a loop is deleted at the end of its round.
std::unique_ptr<ExpressionField> makeField(ExpressionField::Type type)
{
    return std::unique_ptr<ExpressionField>(ExpressionFieldRegistry::create(type));
}

// Needed where a test calls methods of the concrete class, such as optionForName or setDataType. A
// field of another class makes the cast, and so the result, null; callers assert on it before the
// first use.
template<typename T>
std::unique_ptr<T> makeFieldAs(ExpressionField::Type type)
{
    return std::unique_ptr<T>(dynamic_cast<T *>(ExpressionFieldRegistry::create(type)));
}

// The decimal texts of one-character platform constants.
QStringList constantTexts(const char *constants)
{
    QStringList texts;
    // Stops at the terminating zero, so the constant 0 cannot be listed. "Xg", for example, gives
    // "88" and "103", in that order.
    for (const char *c = constants; *c; ++c)
        texts.append(QString::number(int(*c)));
    return texts;
}

// A client with name, address, platform, device type and directory names all set. The resolver is
// left unset; the directory test adds its own.
ExpressionClientInfo ipv4Client()
{
    ExpressionClientInfo client;
    client.id = 42;
    client.name = QStringLiteral("Mac-01");
    client.comment = QStringLiteral("lab");
    // The platform counts only together with this flag; without it the field reports false,
    // whatever the platform member holds. The device type below has a flag of the same kind.
    client.hasPlatform = true;
    client.platform = 'W';
    // The four parts all differ, so the expected subnet "30" can only be the third one.
    client.address = QHostAddress(QStringLiteral("10.20.30.40"));
    client.hasIOSDeviceType = true;
    client.iosDeviceType = 3;
    client.ldapUserNames = QStringList{"ann", "bob"};
    client.ldapComputerNames = QStringList{"mac-01"};
    return client;
}

// Pins down, for each field type in the table, its starting data type, the data types and
// operators it accepts, and whether it replaces the chosen operator or drops a value.
TEST(ExpressionFields, WhatEachFieldAllows)
{
    using Op = ExpressionOperator;
    // The lists are compared whole, so the order of the operators matters as well as their
    // presence.
    const QList<Op::Type> text{Op::Equal, Op::Contains, Op::BeginsWith, Op::EndsWith, Op::LessThan, Op::GreaterThan};
    const QList<Op::Type> address{Op::Equal, Op::Contains, Op::BeginsWith, Op::EndsWith};
    const struct
    {
        ExpressionField::Type type;
        // Written as plain numbers and cast below, so that renumbering the data types makes the
        // test fail.
        int dataType;
        // Must follow the order of ExpressionDataType::all(), because the loop below collects the
        // allowed types in that order.
        QList<int> allowedDataTypes;
        QList<Op::Type> operators;
        // True for the two option fields. They offer Equal, but one option can stand for several
        // codes, so the comparison has to be a membership test.
        bool fixedIn;
        bool clearsValue;
    } rows[] = {
        {ExpressionField::ClientName, 0, {0}, text, false, false},
        {ExpressionField::ClientComment, 0, {0}, text, false, false},
        {ExpressionField::ClientOSPlatform, 4, {4}, {Op::Equal}, true, true},
        {ExpressionField::ClientIPAddress, 1, {1}, address, false, false},
        {ExpressionField::ClientIPSubnet, 0, {0, 1}, address, false, false},
        {ExpressionField::ComputerFromUser, 2, {2, 3}, {Op::In}, false, false},
        {ExpressionField::Inventory9x, 0, {0}, {Op::In}, false, true},
        {ExpressionField::LDComputer, 2, {2, 3}, {Op::In}, false, false},
        {ExpressionField::IOSDeviceType, 4, {4}, {Op::Equal}, true, true},
        {ExpressionField::IntegratedInventory, 5, {5}, {Op::In}, false, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(ExpressionFieldRegistry::key(row.type).toStdString());
        const auto field = makeField(row.type);
        // The field is dereferenced next, so a null one ends the whole test and not just this row.
        ASSERT_TRUE(field);
        EXPECT_EQ(field->dataType(), ExpressionDataType(ExpressionDataType::Type(row.dataType)));
        QList<int> allowed;
        // Every known data type is asked about, which catches one that is accepted by mistake as
        // well as one that is missing.
        for (const ExpressionDataType &dataType : ExpressionDataType::all()) {
            if (field->isDataTypeAllowed(dataType))
                allowed.append(dataType.type());
        }
        EXPECT_EQ(allowed, row.allowedDataTypes);
        EXPECT_EQ(field->allowedOperators(), row.operators);
        const QSharedPointer<ExpressionOperator> fixed = field->fixedOperator();
        EXPECT_EQ(bool(fixed), row.fixedIn);
        if (fixed) {
            // Both the type code and the class are checked, since the code alone would not prove
            // that the comparing class is the one in use.
            EXPECT_EQ(fixed->type(), Op::In);
            EXPECT_NE(dynamic_cast<OperatorInOperator *>(fixed.data()), nullptr);
        }
        EXPECT_EQ(field->clearsValueOnFieldChange(ExpressionField::ClientName), row.clearsValue);
    }
}

// Reads each field from a full client, one with only an IPv6 address, a default one and a null
// pointer. The null pointer must give the same as the default client: an empty text or list,
// false, or an invalid value, depending on the field.
TEST(ExpressionFields, ClientValues)
{
    const ExpressionClientInfo full = ipv4Client();
    // Has an address but no dotted parts, so the address field gives its text while the subnet
    // field gives false.
    ExpressionClientInfo ipv6;
    ipv6.address = QHostAddress(QStringLiteral("fe80::1"));
    const ExpressionClientInfo bare; // no address, platform, device type or identifier
    // A bool rather than an empty text: the type check below tells the two apart.
    const QVariant no(false);
    const struct
    {
        ExpressionField::Type type;
        QVariant full;
        QVariant ipv6;
        QVariant bare;
    } rows[] = {
        {ExpressionField::ClientName, QStringLiteral("Mac-01"), QString(), QString()},
        {ExpressionField::ClientComment, QStringLiteral("lab"), QString(), QString()},
        {ExpressionField::ClientOSPlatform, QStringLiteral("87"), no, no},
        {ExpressionField::ClientIPAddress, QStringLiteral("10.20.30.40"), QStringLiteral("fe80::1"), QString()},
        {ExpressionField::ClientIPSubnet, QStringLiteral("30"), no, no},
        {ExpressionField::ComputerFromUser, QStringList{"ann", "bob"}, QStringList(), QStringList()},
        {ExpressionField::Inventory9x, QStringLiteral("Mac-01"), QString(), QString()},
        {ExpressionField::LDComputer, QStringList{"mac-01"}, QStringList(), QStringList()},
        {ExpressionField::IOSDeviceType, QStringLiteral("3"), no, no},
        {ExpressionField::IntegratedInventory, qulonglong(42), QVariant(), QVariant()},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(ExpressionFieldRegistry::key(row.type).toStdString());
        const auto field = makeField(row.type);
        ASSERT_TRUE(field);
        // Exact types: the operators do not convert.
        const auto same = [](const QVariant &a, const QVariant &b) { return a.metaType() == b.metaType() && a == b; };
        EXPECT_TRUE(same(field->lhsValue(&full), row.full)) << field->lhsValue(&full).toString().toStdString();
        EXPECT_TRUE(same(field->lhsValue(&ipv6), row.ipv6));
        EXPECT_TRUE(same(field->lhsValue(&bare), row.bare));
        EXPECT_TRUE(same(field->lhsValue(nullptr), row.bare));
    }

    ExpressionClientInfo subnet;
    subnet.address = QHostAddress(QStringLiteral("192.168.7.20"));
    EXPECT_EQ(makeField(ExpressionField::ClientIPSubnet)->lhsValue(&subnet), QVariant(QStringLiteral("7")));
}

// These fields hand the stored value through unchanged. A partial address such as "10.20" is
// therefore not parsed, which the operators for parts of a text rely on, and an unset value stays
// unset even without results or a client.
TEST(ExpressionFields, RuleValuesOfTheLiteralFields)
{
    const ExpressionClientInfo client = ipv4Client();
    const ExpressionQueryResults results;
    for (auto type : {ExpressionField::ClientName, ExpressionField::ClientComment, ExpressionField::ClientIPAddress,
                      ExpressionField::ClientIPSubnet}) {
        const auto field = makeField(type);
        EXPECT_EQ(field->rhsValue(QStringLiteral("10.20"), &results, &client), QVariant(QStringLiteral("10.20")));
        EXPECT_EQ(field->rhsValue(QVariant(), nullptr, nullptr), QVariant());
    }
    // The retired inventory never matches, whatever is stored.
    const auto legacy = makeField(ExpressionField::Inventory9x);
    // The list names this very client, and the answer is still false.
    EXPECT_EQ(legacy->rhsValue(QStringList{"Mac-01"}, &results, &client), QVariant(false));
    // Both sides start from "Mac-01", so a field that passed the stored value on would match here.
    EXPECT_FALSE(OperatorInOperator().compare(legacy->lhsValue(&client), legacy->rhsValue("Mac-01", nullptr, &client)));
}

// Follows an option from its stored number to the list of device type texts it covers, and from
// there through the comparison.
TEST(ExpressionFields, DeviceTypeOptionsExpandToTheirDeviceTypes)
{
    const auto field = makeFieldAs<IOSDeviceTypeField>(ExpressionField::IOSDeviceType);
    ASSERT_TRUE(field);
    EXPECT_EQ(field->optionValues(), (QVariantList{1, 2, 3, 4}));
    EXPECT_EQ(field->optionDisplayTexts(), (QStringList{"iPad", "iPod", "iPhone", "Any iOS Device"}));
    EXPECT_EQ(field->optionEnabledFlags(), (QList<bool>{true, true, true, true}));
    EXPECT_EQ(field->optionForName(QStringLiteral("ipad")).value, QVariant(1));
    EXPECT_EQ(field->optionForName(QStringLiteral("any_ios")).displayText, QStringLiteral("Any iOS Device"));
    // "iPad" is the display text, not the name "ipad". The lookup respects case, and a miss
    // returns an empty option with an invalid value.
    const OptionsField::Option miss = field->optionForName(QStringLiteral("iPad"));
    EXPECT_FALSE(miss.value.isValid());
    EXPECT_TRUE(miss.name.isEmpty() && miss.displayText.isEmpty());
    EXPECT_FALSE(miss.obsolete);
    EXPECT_EQ(field->optionForValue(3).name, QStringLiteral("iphone"));
    EXPECT_TRUE(field->optionForValue(QStringLiteral("3")).name.isEmpty()); // no conversion
    // An integer of another width finds its option, unlike the text just above.
    EXPECT_EQ(field->displayTextForValue(qlonglong(2)), QStringLiteral("iPod"));

    const struct
    {
        // Option 4 becomes "1", "2" and "3". The text "2" is accepted here, although
        // optionForValue refuses texts. Unknown numbers and an unset value give an empty list,
        // which no client can match.
        QVariant stored;
        QStringList types;
    } expansions[] = {
        {1, {"1"}}, {3, {"3"}}, {4, {"1", "2", "3"}}, {QStringLiteral("2"), {"2"}}, {5, {}}, {0, {}}, {QVariant(), {}},
    };
    for (const auto &e : expansions)
        EXPECT_EQ(field->rhsValue(e.stored, nullptr, nullptr), QVariant(e.types)) << e.stored.toString().toStdString();

    // Evaluation goes through the fixed In operator.
    const QSharedPointer<ExpressionOperator> in = field->fixedOperator();
    ExpressionClientInfo client;
    client.hasIOSDeviceType = true;
    // Each type must match option 4, which covers all three, and must fail on 5, which expands to
    // nothing.
    for (int type : {1, 2, 3}) {
        client.iosDeviceType = type;
        EXPECT_TRUE(in->compare(field->lhsValue(&client), field->rhsValue(4, nullptr, &client))) << type;
        EXPECT_FALSE(in->compare(field->lhsValue(&client), field->rhsValue(5, nullptr, &client))) << type;
    }
    // The device type is still 3 from the loop, so the flag alone turns the match into a miss.
    client.hasIOSDeviceType = false;
    EXPECT_FALSE(in->compare(field->lhsValue(&client), field->rhsValue(4, nullptr, &client)));
}

// The options must mirror the platform table entry by entry. Group constants must expand to their
// members, while a single platform such as 'l' expands to itself.
TEST(ExpressionFields, PlatformOptionsAndGroupExpansion)
{
    const auto field = makeFieldAs<ClientOSPlatformField>(ExpressionField::ClientOSPlatform);
    ASSERT_TRUE(field);
    const QList<VT::PlatformOption> &platforms = VT::smartGroupPlatformOptions();
    // The loop indexes both lists with the same counter, so a difference in size has to stop the
    // test first.
    ASSERT_EQ(field->options().size(), platforms.size());
    for (int i = 0; i < platforms.size(); ++i) {
        const OptionsField::Option &option = field->options().at(i);
        EXPECT_EQ(option.value, QVariant(int(platforms[i].code)));
        EXPECT_EQ(option.name, QString(QLatin1Char(platforms[i].code)));
        EXPECT_EQ(option.displayText, platforms[i].description);
        EXPECT_EQ(option.obsolete, platforms[i].isObsolete);
        // An obsolete platform stays in the list, so that old rules can still show it, but it is
        // not enabled.
        EXPECT_EQ(field->optionEnabledFlags().at(i), !platforms[i].isObsolete);
    }
    EXPECT_EQ(field->optionForName(QStringLiteral("x")).displayText, QStringLiteral("macOS"));
    EXPECT_EQ(field->optionForName(QStringLiteral("=")).displayText, QStringLiteral("Windows Server 2025"));

    // The order of the characters is the expected order of the expansion. Case matters: 'D' is 68
    // and belongs here, 'd' is 100 and belongs to the next list.
    const QStringList windows = constantTexts("WwKpVZBCDzFGHIjq=");
    const QStringList ppc = constantTexts("Xgbd");
    const QStringList intel = constantTexts("xiacfhmnyEsevkrt12345");
    const struct
    {
        // May be a number or its decimal text. 'W' is 87, so "87" and 87 expand alike, and 87 +
        // 256 = 343 has the low byte 87 again. The text "105" is the constant 'i', expected once
        // more at the end of two of the lists.
        QVariant stored;
        QStringList expanded;
    } cases[] = {
        {int('W'), windows},
        {int('x'), ppc + intel + QStringList{"105"}},
        {int('X'), ppc},
        {int('i'), intel + QStringList{"105"}},
        {int('l'), {"108"}},
        {int('D'), {"68"}},
        {QStringLiteral("87"), windows},
        {int('W') + 256, windows}, // the low byte is the constant
    };
    for (const auto &c : cases)
        EXPECT_EQ(field->rhsValue(c.stored, nullptr, nullptr), QVariant(c.expanded))
            << c.stored.toString().toStdString();

    const QSharedPointer<ExpressionOperator> in = field->fixedOperator();
    ExpressionClientInfo client;
    client.hasPlatform = true;
    client.platform = 'D'; // Windows 10
    // The client's side is "68", which is in the expansion of 'W' but not in that of 'x'.
    EXPECT_TRUE(in->compare(field->lhsValue(&client), field->rhsValue(int('W'), nullptr, &client)));
    EXPECT_FALSE(in->compare(field->lhsValue(&client), field->rhsValue(int('x'), nullptr, &client)));
    // The platform is still 'D'; only the flag has changed.
    client.hasPlatform = false;
    EXPECT_FALSE(in->compare(field->lhsValue(&client), field->rhsValue(int('W'), nullptr, &client)));
}

// The option fields' client values come from a table of small numbers'
// texts; they must be the texts QString::number gives, in and beyond it.
TEST(ExpressionFields, OptionClientValuesAreDecimalTexts)
{
    const auto platform = makeField(ExpressionField::ClientOSPlatform);
    const auto device = makeField(ExpressionField::IOSDeviceType);
    ExpressionClientInfo client;
    client.hasPlatform = true;
    client.hasIOSDeviceType = true;
    for (int code = 0; code < 256; ++code) {
        // Where char is signed, code 200 is stored as -56. The expected text is still "200", so
        // the field has to read the byte as unsigned.
        client.platform = char(code);
        EXPECT_EQ(platform->lhsValue(&client), QVariant(QString::number(code))) << code;
    }
    // Takes values on both sides of a change in digit count and of the byte limit. The smallest
    // int has no positive counterpart, so a conversion that simply negates it would overflow.
    for (int type : {0, 1, 3, 9, 10, 99, 100, 255, 256, 1000, -1, std::numeric_limits<int>::min()}) {
        client.iosDeviceType = type;
        EXPECT_EQ(device->lhsValue(&client), QVariant(QString::number(type))) << type;
    }
}

// What the resolver received in one call, kept so that the test can look at it after rhsValue has
// returned.
struct ResolverCall
{
    void *context;
    bool recursive;
    QString specifier;
};

// Plays the directory: it records each call and gives the same two members for any group. The
// function is static because the client holds a plain function pointer, so the object has to
// travel as the context.
struct ResolverStub
{
    QList<ResolverCall> calls;
    static void resolve(void *context, bool recursive, const QString &specifier, QStringList &members)
    {
        // Valid only because the test sets resolverContext to the address of a ResolverStub.
        auto *stub = static_cast<ResolverStub *>(context);
        stub->calls.append({context, recursive, specifier});
        members = QStringList{"ann", "carl"};
    }
};

// The field's data type decides the recursion flag, and the client supplies the function that does
// the lookup. The same steps must hold for the user and the computer field.
TEST(ExpressionFields, DirectoryGroupsResolveThroughTheClientsResolver)
{
    for (auto type : {ExpressionField::ComputerFromUser, ExpressionField::LDComputer}) {
        SCOPED_TRACE(ExpressionFieldRegistry::key(type).toStdString());
        const auto field = makeFieldAs<LDAPField>(type);
        ASSERT_TRUE(field);
        EXPECT_EQ(field->isUserField(), type == ExpressionField::ComputerFromUser);
        ResolverStub stub;
        ExpressionClientInfo client = ipv4Client();
        client.resolveGroupMembers = &ResolverStub::resolve;
        client.resolverContext = &stub;

        const QString group = QStringLiteral("cn=staff,dc=example");
        EXPECT_EQ(field->rhsValue(group, nullptr, &client), QVariant(QStringList{"ann", "carl"}));
        // Of the types tried here only the two group types are taken over. Setting String later
        // leaves the earlier choice in place.
        field->setDataType(ExpressionDataType(ExpressionDataType::LdapGroupNonRecursive));
        EXPECT_EQ(field->dataType().type(), ExpressionDataType::LdapGroupNonRecursive);
        field->rhsValue(group, nullptr, &client);
        field->setDataType(ExpressionDataType(ExpressionDataType::String)); // ignored
        EXPECT_EQ(field->dataType().type(), ExpressionDataType::LdapGroupNonRecursive);
        field->setDataType(ExpressionDataType(ExpressionDataType::LdapGroupRecursive));
        field->rhsValue(group, nullptr, &client);

        ASSERT_EQ(stub.calls.size(), 3);
        const QList<bool> recursion{stub.calls[0].recursive, stub.calls[1].recursive, stub.calls[2].recursive};
        // The first call shows that a new field starts out recursive; the other two follow the
        // data type set before them.
        EXPECT_EQ(recursion, (QList<bool>{true, false, true}));
        EXPECT_EQ(stub.calls[0].context, &stub);
        EXPECT_EQ(stub.calls[0].specifier, group);

        // No specifier or no resolver: no call, no members.
        EXPECT_EQ(field->rhsValue(QString(), nullptr, &client), QVariant(QStringList()));
        // The count is unchanged, so the empty specifier never reached the resolver.
        EXPECT_EQ(stub.calls.size(), 3);
        client.resolveGroupMembers = nullptr;
        EXPECT_EQ(field->rhsValue(group, nullptr, &client), QVariant(QStringList()));
        EXPECT_EQ(field->rhsValue(group, nullptr, nullptr), QVariant(QStringList()));
    }
}

// The rule's value is itself the query, and it serves as the key under which the result was
// stored. The field returns the identifiers found there in ascending order, or an invalid value
// when there is no entry.
TEST(ExpressionFields, ReportRulesLookTheirQueryUp)
{
    const auto field = makeField(ExpressionField::IntegratedInventory);
    const QVariantMap tagged{{"report", 7}, {"hash", qulonglong(99)}};
    const QVariantMap untagged{{"report", 8}};
    ExpressionQueryResults results;
    // Stored as 42, 3, 7 and expected back as 3, 7, 42.
    results.insert(HashTaggedJsonQuery(tagged), QVariant::fromValue(QList<ucgid_t>{42, 3, 7})); // unsorted
    results.insert(HashTaggedJsonQuery(untagged), QVariant::fromValue(QList<ucgid_t>{5}));

    EXPECT_EQ(field->rhsValue(tagged, &results, nullptr), QVariant::fromValue(QList<ucgid_t>{3, 7, 42}));
    EXPECT_EQ(field->rhsValue(untagged, &results, nullptr), QVariant::fromValue(QList<ucgid_t>{5}));
    // Same tag, other query; same query, other tag; no results at all.
    EXPECT_FALSE(field->rhsValue(QVariantMap{{"report", 9}, {"hash", qulonglong(99)}}, &results, nullptr).isValid());
    EXPECT_FALSE(field->rhsValue(QVariantMap{{"report", 8}, {"hash", 1}}, &results, nullptr).isValid());
    EXPECT_FALSE(field->rhsValue(tagged, nullptr, nullptr).isValid());

    // Membership holds for every identifier of a list stored out of order.
    OperatorInOperator in;
    ExpressionClientInfo client;
    for (ucgid_t id : {3, 7, 42}) {
        client.id = id;
        EXPECT_TRUE(in.compare(field->lhsValue(&client), field->rhsValue(tagged, &results, &client))) << id;
    }
    // 8 lies between the members 7 and 42, so this is a miss inside the range of the list; 0 below
    // is a miss before its start.
    client.id = 8;
    EXPECT_FALSE(in.compare(field->lhsValue(&client), field->rhsValue(tagged, &results, &client)));
    client.id = 0;
    EXPECT_FALSE(in.compare(field->lhsValue(&client), field->rhsValue(tagged, &results, &client)));
}

} // namespace
