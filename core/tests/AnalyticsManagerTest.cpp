/*
 * Checks how usage counters are gathered, posted on a timer and kept when posting fails. A
 * recording poster replaces the network: the manager owns it, while the fixture keeps a plain
 * pointer to steer it and read what was sent. Tests call onSendTimer directly, so no real period
 * has to pass. The counts must stay right when a post fails and when other threads increment at
 * the same time, even during a post.
 */
#include "core/AnalyticsManager.h"
#include "core/AnalyticsPoster.h"
#include "testing/EnvironmentOverride.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace {

struct Post
{
    QString endpoint;
    QVariantMap body;
};

// Stores each request before deciding its outcome, so failed attempts appear in posts as well. The
// duringPost hook runs while the manager is still inside its send, which lets a test change
// counters at that very moment.
class RecordingPoster : public VT::AnalyticsPoster
{
public:
    QString fingerprint() override { return QStringLiteral("FP-1234"); }
    bool postJson(const QString &endpoint, const QVariant &body, QString *errorText) override
    {
        posts.push_back({endpoint, body.toMap()});
        if (duringPost)
            duringPost();
        if (fail) {
            *errorText = QStringLiteral("Connection refused: server detail");
            return false;
        }
        return true;
    }

    std::vector<Post> posts;
    bool fail = false;
    std::function<void()> duringPost;
};

struct Fixture
{
    Fixture()
    {
        auto owned = std::make_unique<RecordingPoster>();
        // Taken before the move, because owned is null afterwards. The pointer is usable only
        // while the manager keeps the poster alive.
        poster = owned.get();
        manager = VT::AnalyticsManager::createForTest(std::move(owned));
    }
    RecordingPoster *poster;
    std::unique_ptr<VT::AnalyticsManager> manager;
};

const QString kInstall = QStringLiteral("kiosk2_install_app_requests");
const QString kUninstall = QStringLiteral("kiosk2_uninstall_app_requests");
const QString kReinstall = QStringLiteral("kiosk2_reinstall_app_requests");

TEST(AnalyticsManager, AQuietPeriodMakesNoRequest)
{
    Fixture f;
    f.manager->onSendTimer();
    EXPECT_TRUE(f.poster->posts.empty());
}

TEST(AnalyticsManager, PostsTheCountsOfThisMachineAndStartsFromZero)
{
    Fixture f;
    for (int i = 0; i < 3; ++i)
        f.manager->increment(kInstall, 1);
    f.manager->increment(kReinstall, 1);
    f.manager->onSendTimer();

    ASSERT_EQ(f.poster->posts.size(), 1u);
    EXPECT_EQ(f.poster->posts[0].endpoint, QStringLiteral("analytics/FP-1234/"));
    const QVariantMap &body = f.poster->posts[0].body;
    EXPECT_EQ(body.size(), 2);
    EXPECT_EQ(body.value(kInstall).typeId(), QMetaType::Float);
    EXPECT_FLOAT_EQ(body.value(kInstall).toFloat(), 3);
    EXPECT_FLOAT_EQ(body.value(kReinstall).toFloat(), 1);
    // A counter that was not touched in the period is left out of the body, not sent as zero.
    EXPECT_FALSE(body.contains(kUninstall));
    EXPECT_TRUE(f.manager->countersForTest().isEmpty());

    f.manager->onSendTimer(); // nothing new: no request
    EXPECT_EQ(f.poster->posts.size(), 1u);
}

TEST(AnalyticsManager, AFailedPostSendsTheAccumulatedCountsNextPeriod)
{
    Fixture f;
    f.poster->fail = true;
    f.manager->increment(kInstall, 1);
    f.manager->increment(kUninstall, 2);
    f.manager->onSendTimer();
    EXPECT_FLOAT_EQ(f.manager->countersForTest().value(kInstall).toFloat(), 1);

    f.poster->fail = false;
    f.manager->increment(kInstall, 1);
    f.manager->onSendTimer();
    // The refused request was recorded too, so the retry is at index 1. Its install count is 2:
    // one kept from the failed period plus one new. The uninstall count of 2 is carried over
    // unchanged.
    ASSERT_EQ(f.poster->posts.size(), 2u);
    EXPECT_FLOAT_EQ(f.poster->posts[1].body.value(kInstall).toFloat(), 2);
    EXPECT_FLOAT_EQ(f.poster->posts[1].body.value(kUninstall).toFloat(), 2);
    EXPECT_TRUE(f.manager->countersForTest().isEmpty());
}

TEST(AnalyticsManager, CountsMadeOnAnotherThreadWhilePostingAreKept)
{
    for (bool fail : {false, true}) {
        Fixture f;
        f.poster->fail = fail;
        f.manager->increment(kInstall, 1);
        // The kiosk thread counts while the main thread waits for the reply.
        f.poster->duringPost = [&] {
            std::thread kiosk([&] {
                for (int i = 0; i < 1000; ++i)
                    f.manager->increment(kReinstall, 1);
            });
            kiosk.join();
        };
        f.manager->onSendTimer();
        // The post carried only the install count of 1. After success only the 1000 reinstalls
        // made meanwhile remain; after failure the install count is still there beside them.
        // Clearing all counters after a post would lose the 1000.
        const QVariantMap left = f.manager->countersForTest();
        EXPECT_FLOAT_EQ(left.value(kReinstall).toFloat(), 1000) << fail;
        EXPECT_FLOAT_EQ(left.value(kInstall).toFloat(), fail ? 1 : 0) << fail;
    }
}

TEST(AnalyticsManager, ConcurrentIncrementsAreAllCounted)
{
    Fixture f;
    // Three threads, this one included, add 5000 each, giving 15000. A float holds whole numbers
    // exactly up to 16777216, so a difference here means lost increments and not rounding.
    auto count = [&] {
        for (int i = 0; i < 5000; ++i)
            f.manager->increment(kInstall, 1);
    };
    std::thread a(count), b(count);
    count();
    a.join();
    b.join();
    EXPECT_FLOAT_EQ(f.manager->countersForTest().value(kInstall).toFloat(), 15000);
}

TEST(AnalyticsManager, SendPeriodComesFromTheEnvironment)
{
    const char *variable = "VTCLD_SEND_ANALYTICS_INTERVAL_MINUTES";
    struct Case
    {
        const char *value; // null: unset
        // Values that are not positive numbers fall back to 720. The upper bound comes from the
        // period in milliseconds having to fit a 32-bit int: 35791 * 60000 = 2147460000 fits below
        // 2147483647, while 35792 * 60000 = 2147520000 does not.
        int minutes;
    } const cases[] = {
        {nullptr, 720}, {"60", 60}, {"abc", 720},     {"", 720},      {"0", 720},
        {"-5", 720},    {"1", 1},   {"35791", 35791}, {"35792", 720},
    };
    vttest::EnvironmentOverride environment(variable, std::nullopt);
    for (const Case &c : cases) {
        environment.set(c.value ? std::optional<QByteArray>(c.value) : std::nullopt);
        EXPECT_EQ(VT::AnalyticsManager::sendIntervalMinutes(), c.minutes) << (c.value ? c.value : "(unset)");
    }
    // Set before the fixture, whose constructor creates the manager. 60 minutes * 60000 gives the
    // 3600000 ms expected below.
    environment.set(QByteArray("60"));
    Fixture f;
    EXPECT_EQ(f.manager->sendIntervalMsForTest(), 3600000);
}

} // namespace
