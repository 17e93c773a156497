// The administration side's two fingerprint calls against the stand-in
// management server over real TLS.
#include "network/RestClient.h"
#include "security/ClientFingerprint.h"
#include "testing/TrustedStandinServer.h"

#include <gtest/gtest.h>

TEST(FingerprintRequests, PutSendsTheTextAndValidityCheckPostsAnEmptyJsonBody)
{
    vttest::TrustedStandinServer standin;
    ASSERT_TRUE(standin.isReady()) << qPrintable(standin.errorString());
    standin.server().setRoute("PUT", "/admin/api/fingerprint", {vttest::ScriptedResponse::json(200, "{}")});
    // The scripted replies are used in order: the first POST gets 200 and the second 409, so the
    // order of the calls below decides which one fails.
    standin.server().setRoute("POST", "/admin/api/valid_fingerprint",
                              {vttest::ScriptedResponse::json(200, "{}"), vttest::ScriptedResponse::json(409, "{}")});
    RestClient client(QStringLiteral("127.0.0.1"), standin.server().port(), QStringLiteral("admin"), true);

    const NetworkReply put = VT::putFingerprint(client, QStringLiteral("oxa-\"quoted\""));
    EXPECT_TRUE(put.errorString.isEmpty()) << qPrintable(put.errorMessage());
    const NetworkReply valid = VT::postValidFingerprint(client);
    EXPECT_TRUE(valid.errorString.isEmpty()) << qPrintable(valid.errorMessage());
    // A refused call shows in two places: the status code stays readable and errorString is
    // filled, while a 200 leaves errorString empty.
    const NetworkReply refused = VT::postValidFingerprint(client);
    EXPECT_EQ(refused.statusCode, 409);
    EXPECT_FALSE(refused.errorString.isEmpty());

    const QList<vttest::RecordedRequest> puts = standin.server().requestsTo("/admin/api/fingerprint");
    // Fatal, because the checks below index the list and would read past its end if no request had
    // arrived.
    ASSERT_EQ(puts.size(), 1);
    EXPECT_EQ(puts[0].method, "PUT");
    EXPECT_EQ(puts[0].header("Content-Type"), "application/json");
    // The text travels as a bare JSON string: its 12 characters gain two outer quotes and a
    // backslash before each inner quote, 16 bytes in all.
    EXPECT_EQ(puts[0].body, "\"oxa-\\\"quoted\\\"\"");
    const QList<vttest::RecordedRequest> posts = standin.server().requestsTo("/admin/api/valid_fingerprint");
    ASSERT_EQ(posts.size(), 2);
    EXPECT_EQ(posts[0].method, "POST");
    EXPECT_EQ(posts[0].header("Content-Type"), "application/json");
    // Zero bytes rather than {}, though the content type still says JSON.
    EXPECT_EQ(posts[0].body, "");
}
