// An ad hoc query reaches the stand-in inventory service over real TLS as a
// POST of its criteria, and the reply comes back to its handler.
#include "model/AdHocQuery.h"

#include "network/RestClient.h"
#include "testing/TestSupport.h"
#include "testing/TrustedStandinServer.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <optional>

namespace {

TEST(AdHocQuery, PostsTheCriteriaToTheQueryResultEndpoint)
{
    vttest::TrustedStandinServer standin;
    ASSERT_TRUE(standin.isReady()) << qPrintable(standin.errorString());
    // The route is the bare path; the query text that the call appends shows up only in the
    // recorded target checked below.
    standin.server().setRoute("POST", "/inv/api/v1/query_result/",
                              {vttest::ScriptedResponse::json(200, R"({"count":1,"results":[{"id":7}]})")});
    RestClient client(QStringLiteral("127.0.0.1"), standin.server().port(), QStringLiteral("inv/api/v1"), true);

    const QVariantMap criteria{{QStringLiteral("operator"), QStringLiteral("AND")},
                               {QStringLiteral("criteria"), QVariantList{QVariantMap{{QStringLiteral("field"), 5}}}}};
    QObject receiver;
    // Stays empty until the handler runs. The handler captures it by reference, so it must outlive
    // the wait below.
    std::optional<NetworkReply> reply;
    runAdHocQuery(
        client, criteria, &receiver, [&](const NetworkReply &r) { reply = r; },
        QStringLiteral("?page=2&page_size=50&search=a%20b"));
    // Fatal on a timeout, because the following lines dereference the reply.
    ASSERT_TRUE(vttest::processEventsUntil([&] { return reply.has_value(); }));
    EXPECT_TRUE(reply->errorString.isEmpty()) << qPrintable(reply->errorMessage());
    EXPECT_EQ(reply->json.toMap().value(QStringLiteral("count")), QVariant(1));

    const QList<vttest::RecordedRequest> requests = standin.server().requests();
    // Exactly one request also rules out a repeated POST, and guards the index 0 used below.
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].method, QByteArray("POST"));
    // The query text must arrive unchanged: "%20" is neither decoded to a space nor encoded again
    // to "%2520".
    EXPECT_EQ(requests[0].target, QByteArray("/inv/api/v1/query_result/?page=2&page_size=50&search=a%20b"));
    EXPECT_EQ(requests[0].header("Content-Type"), QByteArray("application/json"));
    // Compared as parsed maps, so key order and white space in the body do not matter. QVariant
    // compares numbers by value, so the 5 may return as another number type.
    EXPECT_EQ(QJsonDocument::fromJson(requests[0].body).object().toVariantMap(), criteria);
}

} // namespace
