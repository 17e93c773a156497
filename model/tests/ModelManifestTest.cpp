// Walks every class, field and enumeration row of the generated model and
// checks the generated members against the rules of their kind: the expected
// values come from the rows and the kind rules, not from the generated code.
#include "model/ModelManifest.h"
#include "model/tests/ModelTestSupport.h"

#include "model/VTIBaseClass.h"

#include <QDate>
#include <QDateTime>
#include <QDebug>
#include <QSet>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <map>

using namespace VTIManifest;
using modeltest::debugText;
using modeltest::enumeratorOfCodeZero;
using modeltest::expectSame;
using modeltest::rowsOf;

namespace {

// Drives the generated code from the manifest's own tables: each row of classes(), fields() and
// enumerations() carries function pointers next to the literals they must agree with, and the
// tests call the one and compare with the other. Plain field kinds take their expected values from
// kindRules(), while enumeration kinds go through the field's target to the rows that rowsOf()
// collects. A row added to a table is therefore covered without a new test, but a new field kind
// needs an entry in kindRules() first. No state passes from one test to the next.
std::string nameOf(const FieldEntry &field)
{
    return std::string(field.className) + "." + field.key;
}

// One value put under the field's key and what the reader must return for it. expectSame()
// compares the type as well as the value, so expected has to hold the exact type: qlonglong(42)
// matches an integer reader, a plain 42 does not.
struct KindSample
{
    QVariant stored;
    QVariant expected;
};

// What a reader of each scalar kind returns when the key is absent, and
// stored values with what the kind's conversion makes of them.
struct KindRule
{
    // Also expected when the map holds only some other key.
    QVariant absent;
    // Must not be empty, and the first sample must differ from the absent value:
    // EveryReaderFollowsItsKind stores that sample under a wrong key and expects absent, which
    // would prove nothing if the two were equal.
    std::vector<KindSample> samples;
};

// Gives the table by reference, so the result of find() on one call can be compared with end()
// from another. For texts the null state counts: a missing key or a stored map gives a null text,
// while a stored "" gives an empty text that is not null.
const std::map<std::string, KindRule> &kindRules()
{
    // Serves as a valid value for the map and object kinds and as a wrong one for both list kinds.
    const QVariantMap nested{{QStringLiteral("name"), QStringLiteral("n")}, {QStringLiteral("size"), 3}};
    static const std::map<std::string, KindRule> rules{
        {"text",
         {QVariant(QString()),
          {{QStringLiteral("abc"), QStringLiteral("abc")},
           {QStringLiteral(""), QStringLiteral("")},
           {42, QStringLiteral("42")},
           {QVariantMap{{QStringLiteral("a"), 1}}, QVariant(QString())}}}},
        {"flag", {false, {{true, true}, {QStringLiteral("true"), true}, {0, false}}}},
        {"integer",
         {qlonglong(0),
          {{qlonglong(1) << 40, qlonglong(1) << 40},
           {QStringLiteral("42"), qlonglong(42)},
           {QStringLiteral("abc"), qlonglong(0)}}}},
        {"real", {0.0, {{2.5, 2.5}, {QStringLiteral("2.5"), 2.5}, {7, 7.0}}}},
        {"date", {QDate(), {{QStringLiteral("2021-03-04"), QDate(2021, 3, 4)}, {QStringLiteral("x"), QDate()}}}},
        {"date-time",
         {QDateTime(),
          {{QStringLiteral("2021-03-04T05:06:07Z"), QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7), QTimeZone::utc())},
           {true, QDateTime()}}}},
        {"map", {QVariantMap(), {{nested, nested}, {QStringLiteral("x"), QVariantMap()}}}},
        {"list",
         {QVariantList(),
          {{QVariantList{1, QStringLiteral("a")}, QVariantList{1, QStringLiteral("a")}},
           {QStringList{QStringLiteral("a")}, QVariantList{QStringLiteral("a")}},
           // Qt would make a list of the characters, or of the map's values.
           {QStringLiteral("abc"), QVariantList()},
           {nested, QVariantList()}}}},
        {"object",
         {QVariantMap(),
          {{nested, nested}, {QStringLiteral("text"), QVariantMap()}, {QVariant::fromValue(nullptr), QVariantMap()}}}},
        {"object-list",
         {QVariantList(),
          {{QVariantList{nested, QStringLiteral("text"), nested}, QVariantList{nested, QVariantMap(), nested}},
           {QStringLiteral("text"), QVariantList()},
           {nested, QVariantList()}}}},
    };
    return rules;
}

TEST(ModelManifest, ClassesCarryTheirTypeNamesAndCompareTheirMaps)
{
    // Holds the names met so far; the size check at the end relies on it to count distinct
    // classes.
    QSet<QString> seen;
    // Groups start at 1 or above and may not fall from one row to the next, so the rows of a group
    // stand together.
    int lastGroup = 1;
    for (const ClassEntry &cls : classes()) {
        const QString className = QString::fromLatin1(cls.className);
        SCOPED_TRACE(cls.className);
        EXPECT_FALSE(seen.contains(className));
        seen.insert(className);
        EXPECT_EQ(cls.typeNameOf(), QString::fromLatin1(cls.typeName));
        EXPECT_EQ(vtiClassName(cls.typeNameOf()), className);
        // Compares addresses: the look-up has to return this very row of the table, so two rows
        // with the same type name would fail for one of them.
        EXPECT_EQ(classOfTypeName(QString::fromLatin1(cls.typeName)), &cls);
        EXPECT_GE(cls.group, lastGroup);
        lastGroup = cls.group;
        // A base is either VTIBaseClass or a row at a lower address, which in one table means an
        // earlier row. Whoever goes through the classes in table order thus meets each base before
        // the classes built on it.
        const bool baseListedBefore =
            qstrcmp(cls.baseName, "VTIBaseClass") == 0
            || (classNamed(QString::fromLatin1(cls.baseName)) && classNamed(QString::fromLatin1(cls.baseName)) < &cls);
        EXPECT_TRUE(baseListedBefore) << cls.baseName;

        const QVariantMap five{{QStringLiteral("n"), 5}};
        // Numbers are equal by value whatever their type, so 5 equals 5.0, but a text "5" or a
        // flag is not equal to the number 5, and an extra key makes the maps differ.
        const struct
        {
            QVariantMap a, b;
            bool equal;
        } cases[] = {
            {{}, {}, true},
            {five, QVariantMap{{QStringLiteral("n"), 5.0}}, true},
            {five, QVariantMap{{QStringLiteral("n"), QStringLiteral("5")}}, false},
            {five, QVariantMap{{QStringLiteral("n"), true}}, false},
            {five, QVariantMap{{QStringLiteral("n"), 5}, {QStringLiteral("m"), 5}}, false},
        };
        for (const auto &c : cases) {
            EXPECT_EQ(cls.equal(c.a, c.b), c.equal);
            EXPECT_EQ(cls.notEqual(c.a, c.b), !c.equal);
        }
        // Without identity keys no write produces a hash.
        if (!cls.identityKeys) {
            EXPECT_FALSE(cls.setValue({}, QStringLiteral("name"), 1).contains(QStringLiteral("unique_hash")));
        }
    }
    // Counts distinct class names; adding or removing a model class means changing this number as
    // well.
    EXPECT_EQ(seen.size(), 76);
}

TEST(ModelManifest, EveryReaderFollowsItsKind)
{
    // An empty table would otherwise pass, since the loop would check nothing.
    ASSERT_GT(fields().size, 0u);
    for (const FieldEntry &field : fields()) {
        const std::string name = nameOf(field);
        const QString key = QString::fromLatin1(field.key);
        const std::string kind = field.kind;
        if (kind == "numeric-enum" || kind == "text-enum") {
            const EnumEntry *e = enumerationNamed(QString::fromLatin1(field.target));
            ASSERT_NE(e, nullptr) << name;
            // With the key missing, a numeric enumeration reads as if code 0 were stored, or as
            // the count value if no row has that code. A text enumeration reads as the count
            // value.
            EXPECT_EQ(field.read({}).toInt(), e->numeric ? enumeratorOfCodeZero(*e) : e->count) << name;
            for (const EnumeratorEntry *row : rowsOf(e->name)) {
                const QVariant stored = e->numeric ? QVariant(row->code) : QVariant(QString::fromUtf8(row->stored));
                EXPECT_EQ(field.read({{key, stored}}).toInt(), row->number) << name << " " << row->name;
            }
            // The text of a code reads as that code.
            if (e->numeric) {
                // The enumerators are numbered from 0 in row order, so the last row has the number
                // count - 1.
                EXPECT_EQ(field.read({{key, QString::number(rowsOf(e->name).back()->code)}}).toInt(), e->count - 1);
            }
            // Enumeration kinds have no entry in kindRules(), so going on would fail the look-up
            // below.
            continue;
        }
        const auto rule = kindRules().find(kind);
        // Stops the test at a kind without a rule, because the iterator is dereferenced right
        // after.
        ASSERT_NE(rule, kindRules().end()) << name << " has kind " << kind;
        expectSame(field.read({}), rule->second.absent, name + " absent");
        for (const KindSample &sample : rule->second.samples)
            expectSame(field.read({{key, sample.stored}}), sample.expected, name + " from " + sample.stored.typeName());
        // Other keys do not reach the reader.
        expectSame(field.read({{key + QStringLiteral("_x"), rule->second.samples.front().stored}}), rule->second.absent,
                   name + " beside another key");
    }
}

TEST(ModelManifest, PresenceTestsExistExactlyForNullableFields)
{
    for (const FieldEntry &field : fields()) {
        const std::string name = nameOf(field);
        // The presence flag, the function pointer and the presenceTest entry are set together or
        // not at all; the two checks tie both to the flag.
        ASSERT_EQ(field.presence, field.has != nullptr) << name;
        ASSERT_EQ(field.presence, field.presenceTest != nullptr) << name;
        if (!field.has)
            continue;
        const QString key = QString::fromLatin1(field.key);
        // Absent means that the key is missing, or that its value is an invalid variant or a null
        // pointer, the form a JSON null takes. Zero, false and empty texts are present, and a
        // longer key that starts with this one does not count.
        const struct
        {
            QVariantMap data;
            bool present;
        } cases[] = {
            {{}, false},
            {{{key, QVariant()}}, false},
            {{{key, QVariant::fromValue(nullptr)}}, false},
            {{{key, QString()}}, true}, // a null text is a value: only a JSON null is absent
            {{{key, QStringLiteral("")}}, true},
            {{{key, 0}}, true},
            {{{key, false}}, true},
            {{{key + QStringLiteral("x"), 1}}, false},
        };
        for (const auto &c : cases)
            EXPECT_EQ(field.has(c.data), c.present) << name << " " << QVariant(c.data).toString().toStdString();
    }
}

TEST(ModelManifest, NumericEnumerationsConvertEveryRowBothWays)
{
    for (const EnumEntry &e : enumerations()) {
        if (!e.numeric)
            continue;
        SCOPED_TRACE(e.name);
        const auto rows = rowsOf(e.name);
        ASSERT_EQ(int(rows.size()), e.count);
        QSet<qlonglong> codes;
        for (const EnumeratorEntry *row : rows) {
            EXPECT_EQ(e.fromCode(row->code), row->number) << row->name;
            EXPECT_EQ(e.toCode(row->number), row->code) << row->name;
            EXPECT_STREQ(e.text(row->number), row->text);
            codes.insert(row->code);
        }
        for (const EnumeratorEntry *row : rows) {
            // Codes compare over all 64 bits.
            for (const qlonglong other : {row->code + (qlonglong(1) << 32), row->code - (qlonglong(1) << 32)}) {
                // The shifted value may itself be the code of another row, and then it is no
                // unknown code.
                if (!codes.contains(other)) {
                    EXPECT_EQ(e.fromCode(other), e.count) << other;
                }
            }
        }
        // Finds the smallest code from 0 upwards that no row uses: with the codes 0, 1 and 3 it is
        // 2.
        qlonglong unknown = 0;
        while (codes.contains(unknown))
            ++unknown;
        EXPECT_EQ(e.fromCode(unknown), e.count);
        EXPECT_EQ(e.toCode(e.count), 0);
        EXPECT_EQ(e.toCode(255), 0);
        EXPECT_EQ(e.text(e.count), nullptr);
        EXPECT_EQ(e.text(255), nullptr);
        // The count value is written as code 0, which reads back as its enumerator.
        EXPECT_EQ(e.fromCode(e.toCode(e.count)), enumeratorOfCodeZero(e));
    }
}

TEST(ModelManifest, TextEnumerationsParseOnlyTheExactStoredText)
{
    for (const EnumEntry &e : enumerations()) {
        if (e.numeric)
            continue;
        SCOPED_TRACE(e.name);
        const auto rows = rowsOf(e.name);
        ASSERT_EQ(int(rows.size()), e.count);
        // All stored texts are gathered first because a changed text can be equal to another row's
        // text, or to its own when it is already in lower case. Such variants are skipped below.
        QSet<QString> stored;
        for (const EnumeratorEntry *row : rows)
            stored.insert(QString::fromUtf8(row->stored));
        for (const EnumeratorEntry *row : rows) {
            const QString text = QString::fromUtf8(row->stored);
            EXPECT_EQ(e.fromString(text), row->number) << row->name;
            EXPECT_EQ(e.toString(row->number), text);
            EXPECT_STREQ(e.text(row->number), row->text);
            for (const QString &variant :
                 {text.toUpper(), text.toLower(), QLatin1Char(' ') + text, text + QLatin1Char(' ')}) {
                if (!stored.contains(variant)) {
                    EXPECT_EQ(e.fromString(variant), e.count) << variant.toStdString();
                }
            }
        }
        // Null and empty texts both count as unknown, so no row may have an empty stored text.
        EXPECT_EQ(e.fromString(QString()), e.count);
        EXPECT_EQ(e.fromString(QStringLiteral("")), e.count);
        // An unknown number gives a null text, which a caller can tell from an empty one.
        EXPECT_TRUE(e.toString(e.count).isNull());
        EXPECT_TRUE(e.toString(255).isNull());
        EXPECT_EQ(e.text(e.count), nullptr);
    }
}

} // namespace
