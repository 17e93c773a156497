/*
 * Checks how a rollout file is turned into three fields and a status, and how that result becomes
 * a reply map. The first test varies the contents of one file, the second the list of candidate
 * files and the permission.
 */
#include "messaging/TvRolloutInfo.h"

#include "testing/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(TvRolloutInfo, FileContentsGiveFieldsOrStatus)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("rolloutfile.tv13"));
    // A valid file has exactly three fields separated by commas. The first gets an "r" in front,
    // the second loses its surrounding braces, and the third is taken as it is. Two or four fields
    // give the error status and leave all the others empty.
    const struct Case
    {
        const char *contents;
        const char *remotecontrolId, *requestId, *rolloutKey, *status;
    } cases[] = {
        {"123,{abc-def},KEY", "r123", "abc-def", "KEY", "ok"},
        {"123,abc,KEY", "r123", "abc", "KEY", "ok"},       // no braces: unchanged
        {"123,{abc},KEY\n", "r123", "abc", "KEY\n", "ok"}, // nothing is trimmed
        {"1,,", "r1", "", "", "ok"},                       // empty fields are kept
        {"123,abc", "", "", "", "error_invalid_rollout_file"},
        {"1,2,3,4", "", "", "", "error_invalid_rollout_file"},
    };
    for (const Case &c : cases) {
        // Each case overwrites the same file.
        ASSERT_TRUE(vttest::writeFile(file, c.contents));
        const VT::TvRolloutInfo info = VT::parseTvRolloutFile(true, {file});
        EXPECT_EQ(info.remotecontrolId, QLatin1String(c.remotecontrolId)) << c.contents;
        EXPECT_EQ(info.requestId, QLatin1String(c.requestId)) << c.contents;
        EXPECT_EQ(info.rolloutKey, QLatin1String(c.rolloutKey)) << c.contents;
        EXPECT_EQ(info.status, QLatin1String(c.status)) << c.contents;
    }
}

TEST(TvRolloutInfo, CandidatesPermissionAndReport)
{
    QTemporaryDir dir;
    const QString second = dir.filePath(QStringLiteral("second"));
    ASSERT_TRUE(vttest::writeFile(second, "7,{r},k"));
    const QString missing = dir.filePath(QStringLiteral("missing"));

    // Empty and unopenable candidates are passed over; the first that opens is used.
    EXPECT_EQ(VT::parseTvRolloutFile(true, {QString(), missing, second}).remotecontrolId, QStringLiteral("r7"));
    // A list in which no file opens has its own status, distinct from a file with bad contents.
    EXPECT_EQ(VT::parseTvRolloutFile(true, {missing}).status, QStringLiteral("error_no_rollout_file"));

    // Without permission no file is read.
    const VT::TvRolloutInfo refused = VT::parseTvRolloutFile(false, {second});
    EXPECT_EQ(refused.status, QStringLiteral("error_no_permission"));
    EXPECT_TRUE(refused.remotecontrolId.isEmpty());
    // After a refusal the other keys are absent altogether, not present with empty values.
    EXPECT_EQ(VT::tvRolloutReply(refused).keys(), QStringList{QStringLiteral("status")});

    // The contents "7,{r},k" written above come back as "r7", "r" and "k".
    const QVariantMap report = VT::tvRolloutReply(VT::parseTvRolloutFile(true, {second}));
    EXPECT_EQ(report.value(QStringLiteral("remotecontrol_id")), QStringLiteral("r7"));
    EXPECT_EQ(report.value(QStringLiteral("request_id")), QStringLiteral("r"));
    EXPECT_EQ(report.value(QStringLiteral("rollout_key")), QStringLiteral("k"));
    EXPECT_EQ(report.value(QStringLiteral("status")), QStringLiteral("ok"));
}

} // namespace
