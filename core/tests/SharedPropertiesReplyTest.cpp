/*
 * Checks that replies for the same set of id and version pairs share one computation for as long
 * as a holder lives. A gate keeps computations waiting while the tests count entries and holders,
 * and is then released so that wait can return the answers. The other tests cover building the key
 * from a request message and passing errors on to every holder.
 */
#include "core/SharedPropertiesReply.h"

#include <QSemaphore>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace {

using Pairs = QList<QPair<quint32, quint32>>;

// A computation that counts its runs and waits until the test lets it go, so
// that holders overlap for as long as the test needs.
struct GatedComputation
{
    std::atomic<int> runs{0};
    QSemaphore gate;

    VT::SharedPropertiesReply::Computation make()
    {
        // Captures this, so the object must outlive the replies that use it. The tests declare it
        // first, which makes it the last to be destroyed.
        return [this](const VT::SharedPropertiesReply::Key &key) {
            ++runs;
            // The time limit lets a test with too few releases go on after 30 seconds instead of
            // hanging.
            gate.tryAcquire(1, 30000);
            QByteArray answer;
            // Follows the key's order, so the answer also shows how the key was sorted.
            for (const auto &pair : key)
                answer += QByteArray::number(pair.first) + ':' + QByteArray::number(pair.second) + ';';
            return answer;
        };
    }
};

TEST(SharedPropertiesReply, EqualSetsShareOneComputation)
{
    GatedComputation c;
    {
        VT::SharedPropertiesReply a(Pairs{{2, 1}, {1, 5}}, c.make());
        // The key is sorted and free of repeats: this list and the one above both become 1:5, 2:1.
        VT::SharedPropertiesReply b(Pairs{{1, 5}, {2, 1}, {1, 5}}, c.make());
        EXPECT_EQ(a.key(), b.key());
        EXPECT_EQ(VT::SharedPropertiesReply::entryCountForTest(), 1);
        EXPECT_EQ(VT::SharedPropertiesReply::holderCountForTest(a.key()), 2);
        // One permit would do for a shared run. With two, an unwanted second run would also finish
        // and show up in the run count.
        c.gate.release(2);
        EXPECT_EQ(a.wait(), QByteArray("1:5;2:1;"));
        EXPECT_EQ(b.wait(), a.wait());
        EXPECT_EQ(c.runs.load(), 1);
    }
    // The entry goes with its last holder and its answer is not kept, so the next equal request
    // computes again.
    EXPECT_EQ(VT::SharedPropertiesReply::entryCountForTest(), 0);

    // A request after the last holder has gone starts again.
    VT::SharedPropertiesReply later(Pairs{{1, 5}, {2, 1}}, c.make());
    c.gate.release();
    EXPECT_EQ(later.wait(), QByteArray("1:5;2:1;"));
    EXPECT_EQ(c.runs.load(), 2);
}

TEST(SharedPropertiesReply, DifferentVersionsGetTheirOwnComputation)
{
    GatedComputation c;
    {
        VT::SharedPropertiesReply a(Pairs{{1, 1}}, c.make());
        VT::SharedPropertiesReply b(Pairs{{1, 2}}, c.make());
        VT::SharedPropertiesReply empty1(Pairs{}, c.make());
        VT::SharedPropertiesReply empty2(Pairs{}, c.make());
        EXPECT_EQ(VT::SharedPropertiesReply::entryCountForTest(), 3);
        // An empty set is a key like any other, shared by its two holders.
        EXPECT_EQ(VT::SharedPropertiesReply::holderCountForTest({}), 2);
        c.gate.release(3);
        EXPECT_EQ(a.wait(), QByteArray("1:1;"));
        EXPECT_EQ(b.wait(), QByteArray("1:2;"));
        EXPECT_TRUE(empty2.wait().isEmpty());
        EXPECT_EQ(c.runs.load(), 3);
    }
    EXPECT_EQ(VT::SharedPropertiesReply::entryCountForTest(), 0);
}

TEST(SharedPropertiesReply, KeyComesFromTheRequestEntries)
{
    gpb_server::FilesetPropertiesList request;
    const auto add = [&](quint32 id, quint32 version, bool found) {
        auto *p = request.add_fs_property();
        p->set_id(id);
        p->set_version(version);
        p->set_found(found);
    };
    add(3, 1, true);
    add(1, 2, false);
    add(3, 1, false); // repeated pair; other fields do not count
    const auto echo = [](const VT::SharedPropertiesReply::Key &key) { return QByteArray::number(int(key.size())); };
    VT::SharedPropertiesReply fromRequest(request, echo);
    VT::SharedPropertiesReply fromPairs(Pairs{{1, 2}, {3, 1}}, echo);
    EXPECT_EQ(fromRequest.key(), (VT::SharedPropertiesReply::Key{{1, 2}, {3, 1}}));
    // The request and the plain list go through different constructors but meet in the same entry.
    EXPECT_EQ(VT::SharedPropertiesReply::holderCountForTest(fromRequest.key()), 2);
    EXPECT_EQ(fromRequest.wait(), QByteArray("2"));
}

TEST(SharedPropertiesReply, ComputationErrorsReachEveryHolder)
{
    // The return type has to be spelled out, since a body that only throws would be deduced as
    // void.
    const auto failing = [](const VT::SharedPropertiesReply::Key &) -> QByteArray {
        throw std::runtime_error("no container");
    };
    VT::SharedPropertiesReply a(Pairs{{9, 9}}, failing);
    VT::SharedPropertiesReply b(Pairs{{9, 9}}, failing);
    EXPECT_THROW(a.wait(), std::runtime_error);
    // The first wait does not use the error up; the second holder gets it as well.
    EXPECT_THROW(b.wait(), std::runtime_error);
}

} // namespace
