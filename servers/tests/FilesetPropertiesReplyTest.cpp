/*
 * Checks how a list of fileset id and version pairs becomes a properties reply, and how requests
 * for the same set of pairs share one answer. Each test builds a request from pairs, gives it to a
 * holder together with a computation, and turns the bytes from wait() back into pairs. An entry
 * lives as long as a holder needs it, so the first test expects zero entries once its loop has
 * ended.
 */
#include "servers/FilesetPropertiesReply.h"

#include "vantrell/vt_gpb/VTServerMessages.pb.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<quint32, quint32>>;

gpb_server::FilesetPropertiesList request(const Pairs &pairs)
{
    gpb_server::FilesetPropertiesList list;
    for (const auto &pair : pairs) {
        gpb_server::FilesetProperty *property = list.add_fs_property();
        property->set_id(pair.first);
        property->set_version(pair.second);
        property->set_found(true); // only id and version count
        property->set_plist_data("ignored");
    }
    return list;
}

// The expectations sit in the decoder, so each decoded answer is also checked to report its
// properties as not found and without plist data, although the request sets both.
Pairs replyPairs(const QByteArray &bytes)
{
    gpb_server::FilesetPropertiesList reply;
    EXPECT_TRUE(reply.ParseFromArray(bytes.constData(), int(bytes.size())));
    Pairs pairs;
    for (const gpb_server::FilesetProperty &property : reply.fs_property()) {
        EXPECT_FALSE(property.found());
        EXPECT_FALSE(property.has_plist_data());
        pairs.emplace_back(property.id(), property.version());
    }
    return pairs;
}

TEST(FilesetPropertiesReply, OnePropertyPerPairInAscendingOrder)
{
    const struct
    {
        const char *name;
        Pairs asked;
        Pairs answered;
    } cases[] = {
        {"empty request", {}, {}},
        {"already ordered", {{1, 1}, {2, 1}}, {{1, 1}, {2, 1}}},
        {"reversed, versions ordered within an id", {{9, 2}, {9, 1}, {3, 7}}, {{3, 7}, {9, 1}, {9, 2}}},
        {"repeats answered once", {{5, 3}, {4, 0}, {5, 3}, {4, 0}, {5, 3}}, {{4, 0}, {5, 3}}},
        {"full 32-bit range", {{0xffffffffu, 0xffffffffu}, {0, 0}}, {{0, 0}, {0xffffffffu, 0xffffffffu}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        VT::SharedPropertiesReply holder(request(c.asked), VT::filesetPropertiesComputation(VT::ServerWorkItem()));
        EXPECT_EQ(replyPairs(holder.wait()), c.answered);
    }
    EXPECT_EQ(VT::SharedPropertiesReply::entryCountForTest(), 0);
}

TEST(FilesetPropertiesReply, OverlappingRequestsForTheSameSetShareOneAnswer)
{
    VT::ServerWorkItem item;
    item.socketId = 7;
    VT::SharedPropertiesReply first(request({{2, 1}, {1, 4}}), VT::filesetPropertiesComputation(item));
    // Order and repeats don't count: this is the same set as in first, so the two share an entry.
    // Version 2 of id 2 gives the next request an entry of its own.
    VT::SharedPropertiesReply second(request({{1, 4}, {2, 1}, {1, 4}}), VT::filesetPropertiesComputation(item));
    VT::SharedPropertiesReply other(request({{1, 4}, {2, 2}}), VT::filesetPropertiesComputation(item));

    EXPECT_EQ(VT::SharedPropertiesReply::entryCountForTest(), 2);
    EXPECT_EQ(VT::SharedPropertiesReply::holderCountForTest(first.key()), 2);
    EXPECT_EQ(first.wait(), second.wait());
    EXPECT_EQ(replyPairs(first.wait()), (Pairs{{1, 4}, {2, 1}}));
    EXPECT_EQ(replyPairs(other.wait()), (Pairs{{1, 4}, {2, 2}}));
}

} // namespace
