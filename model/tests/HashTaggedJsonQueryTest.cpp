#include "model/HashTaggedJsonQuery.h"

#include "core/JsonHelpers.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace {

// Checks where a query's tag comes from and what makes two queries equal. The constructor takes
// the tag from a "hash" entry that reads as a number and otherwise hashes the JSON text of the
// whole query. Equality looks at the query, so entries that share a tag stay apart in a set.
TEST(HashTaggedJsonQuery, TagComesFromTheHashEntryOrTheJsonText)
{
    // QVariantMap keeps its keys sorted, so the JSON text expected below has "filter" before
    // "report" whatever the order written here.
    const QVariantMap plain{{"report", 7}, {"filter", QVariantList{"a", "b"}}};
    // The unusable "hash" entry stays in the query and is hashed along with the rest.
    const QVariantMap badHash{{"report", 7}, {"hash", "not a number"}};
    const struct
    {
        const char *label;
        QVariantMap query;
        quint64 tag;
    } cases[] = {
        {"number", {{"report", 7}, {"hash", qulonglong(18000000000000000000ULL)}}, 18000000000000000000ULL},
        {"text that reads as a number", {{"report", 7}, {"hash", "42"}}, 42},
        {"no hash entry", plain, quint64(qHash(QByteArray("{\"filter\":[\"a\",\"b\"],\"report\":7}"), 0))},
        {"hash entry that is no number", badHash, VT::variantMapHash(badHash)},
        {"empty", {}, quint64(qHash(QByteArray("{}"), 0))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const HashTaggedJsonQuery query(c.query);
        EXPECT_EQ(query.tag(), c.tag);
        EXPECT_EQ(query.query(), c.query);
    }
    EXPECT_EQ(HashTaggedJsonQuery().tag(), HashTaggedJsonQuery(QVariantMap()).tag());

    HashTaggedJsonQuery tagged(QVariantMap{{"report", 7}, {"hash", 42}});
    // Drops the tag 42 taken from the entry and hashes the query instead.
    tagged.computeHash();
    EXPECT_EQ(tagged.tag(), VT::variantMapHash(tagged.query()));
}

TEST(HashTaggedJsonQuery, UnorderedSetsHashByTagAndCompareQueries)
{
    std::unordered_set<HashTaggedJsonQuery> set;
    set.insert(HashTaggedJsonQuery({{"a", 1}, {"hash", 42}}));
    set.insert(HashTaggedJsonQuery({{"a", 1}, {"hash", 42}}));
    set.insert(HashTaggedJsonQuery({{"b", 1}, {"hash", 42}})); // same tag, other query
    EXPECT_EQ(set.size(), 2u);

    // Values compare without conversion between texts and numbers, by value
    // across number widths.
    EXPECT_EQ(HashTaggedJsonQuery({{"a", 5}}), HashTaggedJsonQuery({{"a", qlonglong(5)}}));
    EXPECT_NE(HashTaggedJsonQuery({{"a", 5}}), HashTaggedJsonQuery({{"a", "5"}}));
}

} // namespace
