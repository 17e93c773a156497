// The query executor against the stand-in inventory service over real TLS,
// whose query results come back delayed: what each run sends, how pages
// and sorts asked for while a request runs are queued and merged, saved
// queries and their versions, and the failures.
#include "network/InventoryClient.h"
#include "network/QueryExecutor.h"
#include "network/tests/InventoryMetadataFixture.h"
#include "testing/LogCapture.h"
#include "testing/TrustedStandinServer.h"

#include <QJsonDocument>
#include <QUrlQuery>

#include <memory>

namespace {

// Added to each result built by result() below, in milliseconds, so a request stays in flight for
// a while after it was sent.
constexpr int kResultDelayMs = 50;

// Reports run from their full definition are posted here. A saved query is fetched with GET from
// the same path with its id appended.
const QByteArray kAdHocPath = "/inv/api/v1/query_result/";

// What the executor signalled, in order.
struct Seen
{
    // Filled together with fields from one signal, so entry i of both lists belongs to the same
    // result.
    QList<PagedQueryResult> data;
    QList<QueryReturnFieldList> fields;
    QStringList errors;
    QList<Query> queries;
    // Holds each signalled value, repeats included, so tests can check the exact sequence and not
    // just the final state.
    QList<bool> running;
    int changed = 0;
    // Counts over the whole test and is not reset between waits.
    int finished = 0;
};

// Connects a QueryExecutor through the shared InventoryClient to a local TLS server. Tests act on
// the executor, wait for its queue to drain, then compare what the server recorded with what the
// executor signalled.
class QueryExecutorTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { loadInventoryMetadataFixtures(); }

    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so a server that did not
        // start is reported once, with its reason.
        ASSERT_TRUE(m_standin.isReady()) << qPrintable(m_standin.errorString());
        // The client is one shared instance, so it must be pointed at this test's server port
        // before an executor sends anything.
        InventoryClient::instance()->configure(QStringLiteral("127.0.0.1"), m_standin.server().port(),
                                               QStringLiteral("secret"), false);
        // A result page that tells which rows it holds, as the service does.
        m_standin.server().setRouteHandler("POST", kAdHocPath,
                                           [this](const vttest::RecordedRequest &r) { return result(r, -1); });
    }
    // Points the shared client away from the server that is about to be destroyed, so its address
    // does not carry over into later tests.
    void TearDown() override { InventoryClient::instance()->configure(QStringLiteral("127.0.0.1"), 20445, {}, false); }

    // Creates an executor with its signals recorded in m_seen. The argument decides whether
    // requests carry add_client_id=1. The caller owns the executor and should keep it local to the
    // test body, since the handlers write into the fixture.
    std::unique_ptr<QueryExecutor> executor(bool addClientId)
    {
        auto made = std::make_unique<QueryExecutor>(addClientId);
        QueryExecutor *e = made.get();
        // The executor is also the context object, so these connections end with it.
        QObject::connect(e, &QueryExecutor::dataReceived, e,
                         [this](const PagedQueryResult &d, const QueryReturnFieldList &f) {
                             m_seen.data.append(d);
                             m_seen.fields.append(f);
                         });
        QObject::connect(e, &QueryExecutor::error, e, [this](const QString &m) { m_seen.errors.append(m); });
        QObject::connect(e, &QueryExecutor::queryReceived, e, [this](const Query &q) { m_seen.queries.append(q); });
        QObject::connect(e, &QueryExecutor::runningStatusChanged, e, [this](bool r) { m_seen.running.append(r); });
        QObject::connect(e, &QueryExecutor::queryChanged, e, [this] { ++m_seen.changed; });
        QObject::connect(e, &QueryExecutor::finishedLoading, e, [this] { ++m_seen.finished; });
        return made;
    }

    // Runs events until the executor signalled that its queue ran dry
    // `count` times in all.
    bool waitForFinished(int count)
    {
        // The count is a running total: a test that waits a second time passes 2, because passing
        // 1 again would return at once.
        return vttest::processEventsUntil([&] { return m_seen.finished >= count; });
    }

    // The URL query texts of the requests to `path`, in order.
    QStringList queriesTo(const QByteArray &path)
    {
        // The recorded text has no leading "?" and is still percent-encoded, so comparisons cover
        // the exact encoding as well as the order of the parameters.
        QStringList list;
        for (const vttest::RecordedRequest &request : m_standin.server().requestsTo(path))
            list.append(QString::fromLatin1(request.query));
        return list;
    }

    // Answers with a page that echoes the requested offset, so a test can tell which request a
    // result belongs to. It is static, which lets route handlers call it without the fixture.
    static vttest::ScriptedResponse result(const vttest::RecordedRequest &request, int version)
    {
        // Offset 0 is not sent. The lookup then gives an empty text, which toInt turns into 0, the
        // right value for a first page.
        const QUrlQuery query(QString::fromLatin1(request.query));
        QVariantMap page{{QStringLiteral("total_results"), 400},
                         {QStringLiteral("filter_results"), 350},
                         {QStringLiteral("offset"), query.queryItemValue(QStringLiteral("offset")).toInt()},
                         {QStringLiteral("values"), QVariantList{QVariantMap{{QStringLiteral("Client.name"), "a"}}}},
                         {QStringLiteral("generic_data"), QVariantMap{{QStringLiteral("k"), 1}}}};
        // A negative version leaves the key out, which is how a reply without a version is
        // produced.
        if (version >= 0)
            page.insert(QStringLiteral("version"), version);
        vttest::ScriptedResponse response =
            vttest::ScriptedResponse::json(200, QJsonDocument::fromVariant(page).toJson(QJsonDocument::Compact));
        response.delayMs = kResultDelayMs;
        return response;
    }

    // The query has no id, so running it goes to the ad hoc path. Its "*" column matters to the
    // sort test: it brings DesktopClient.ram into the result, which makes that column sortable.
    static Query report()
    {
        Query query;
        query.name = QStringLiteral("Lab machines");
        query.criteria =
            QueryCriterion(QueryExpression::fromMap({{QStringLiteral("component"), QStringLiteral("Client")},
                                                     {QStringLiteral("column"), QStringLiteral("name")},
                                                     {QStringLiteral("operator"), QStringLiteral("contains")},
                                                     {QStringLiteral("qualifier"), QStringLiteral("lab")}}));
        query.fields = {{"Client", "name", QString()}, {"DesktopClient", "*", QString()}};
        return query;
    }

    vttest::TrustedStandinServer m_standin;
    Seen m_seen;
};

TEST_F(QueryExecutorTest, PagesAskedForWhileARequestRunsAreMergedOrQueued)
{
    auto e = executor(true);
    const Query query = report();
    e->executeReport(query, 50, QStringLiteral("Client.name"), true, false);
    // The state changes within the call, before any event is processed. The setPage calls that
    // follow therefore all meet a running request.
    ASSERT_EQ(e->state(), QueryExecutor::Running);
    e->setPage(0, 50); // the running request brings these rows
    e->setPage(0, 50);
    // Rows 50 to 99 wait in the queue. The next call asks for 100 to 149, which adjoins them, so
    // one entry with offset 50 and limit 100 covers both. Row 300 leaves a gap and cannot join.
    e->setPage(50, 50);  // queued
    e->setPage(100, 50); // joins the queued page
    e->setPage(300, 50); // beyond it: a request of its own
    // Two entries and not five: the two requests for page 0 added nothing, and two of the other
    // three were merged.
    ASSERT_EQ(e->pendingForTest().size(), 2);
    ASSERT_TRUE(waitForFinished(1));

    // The sort and add_client_id of the first run carry over to the queued pages, and offset 0 is
    // left out of the first text.
    EXPECT_EQ(queriesTo(kAdHocPath), QStringList({"limit=50&sort=Client.name&add_client_id=1",
                                                  "offset=50&limit=100&sort=Client.name&add_client_id=1",
                                                  "offset=300&limit=50&sort=Client.name&add_client_id=1"}));
    // Each page posts the complete query again, in the form without id and version.
    for (const vttest::RecordedRequest &request : m_standin.server().requestsTo(kAdHocPath))
        EXPECT_EQ(QJsonDocument::fromJson(request.body).toVariant().toMap(), query.toMap());
    // One result for each request sent, so the merged page arrives as a single result at offset
    // 50.
    ASSERT_EQ(m_seen.data.size(), 3);
    EXPECT_EQ(m_seen.data.at(1).offset, 50);
    EXPECT_EQ(m_seen.data.at(2).offset, 300);
    EXPECT_EQ(m_seen.data.at(0).totalResults, 400);
    EXPECT_EQ(m_seen.data.at(0).filterResults, 350);
    EXPECT_EQ(m_seen.data.at(0).genericData, (QVariantMap{{QStringLiteral("k"), 1}}));
    EXPECT_EQ(m_seen.fields.at(0), query.returnFields());
    // The status drops to false between queued requests too, so it does not tell that all work is
    // done. finishedLoading does, and it comes once, after the last of the three.
    EXPECT_EQ(m_seen.running, QList<bool>({true, false, true, false, true, false}));
    // The query itself is announced once for the run and not again for each further page.
    EXPECT_EQ(m_seen.queries.size(), 1);
    EXPECT_EQ(m_seen.finished, 1);
    EXPECT_TRUE(m_seen.errors.isEmpty());
}

TEST_F(QueryExecutorTest, SortsAndParametersChangedWhileARequestRunsAreSentAfterIt)
{
    auto e = executor(false);
    e->executeReport(report(), 50, QStringLiteral("Client.name"), true, false);
    // The column stays the same and only the direction changes, which is still enough to need a
    // request of its own after the running one.
    e->setSort(QStringLiteral("Client.name"), false);
    ASSERT_TRUE(waitForFinished(1));

    // A queued page takes the newest sort; search and filters are never lost.
    // The first page runs at once, the second is trimmed to the rows the
    // running one does not bring.
    e->setPage(50, 50);
    e->setPage(100, 50);
    // Changes the sort of the page waiting at offset 100 instead of adding a request. The page at
    // offset 50 has already been sent and keeps the old sort.
    e->setSort(QStringLiteral("DesktopClient.ram"), true);
    // These parameters replace the earlier ones as a whole. They name neither sort nor offset, so
    // the request they cause has neither, and it is sent after the waiting page rather than merged
    // with it.
    QueryParameters parameters;
    parameters.limit = 20;
    parameters.searchText = QStringLiteral("lab 7");
    parameters.searchColumns = {QStringLiteral("Client.name")};
    parameters.filters = {{QStringLiteral("state"), QStringList{"1", "2"}}};
    e->setParameters(parameters);
    ASSERT_TRUE(waitForFinished(2));

    // A sort on a column the result does not show is left out; a sort
    // without a component is sent as it is.
    e->setSort(QStringLiteral("Client.serial"), true);
    ASSERT_TRUE(waitForFinished(3));
    e->setSort(QStringLiteral("name"), false);
    ASSERT_TRUE(waitForFinished(4));

    // The seven requests fall into the four waits as 2, 3, 1 and 1. The sixth repeats the fifth
    // because its sort column was left out, yet the request is still made. Limit, search and
    // filters stay in force for both later sorts.
    EXPECT_EQ(queriesTo(kAdHocPath),
              QStringList({"limit=50&sort=Client.name", "limit=50&sort=-Client.name",
                           "offset=50&limit=50&sort=-Client.name", "offset=100&limit=50&sort=DesktopClient.ram",
                           "limit=20&search=lab%207&search_column=Client.name&state=1&state=2",
                           "limit=20&search=lab%207&search_column=Client.name&state=1&state=2",
                           "limit=20&sort=-name&search=lab%207&search_column=Client.name&state=1&state=2"}));
    EXPECT_TRUE(m_seen.errors.isEmpty());
}

TEST_F(QueryExecutorTest, SavedQueriesLoadThenRunAndTellWhenTheyChanged)
{
    // The field has no title, so the "Name" expected further down can only come from the metadata.
    const QVariantMap saved{{QStringLiteral("id"), 7},
                            {QStringLiteral("version"), 3},
                            {QStringLiteral("name"), QStringLiteral("Saved")},
                            {QStringLiteral("fields"), QVariantList{QVariantMap{{QStringLiteral("component"), "Client"},
                                                                                {QStringLiteral("column"), "name"}}}}};
    m_standin.server().setRoute("GET", "/inv/api/v1/query/7",
                                {vttest::ScriptedResponse::json(200, QJsonDocument::fromVariant(saved).toJson())});
    // One version for each expected run, taken in order by the handler below. The list is captured
    // by reference, so it must outlive the requests, and a fourth run would find it empty.
    QList<int> versions{3, 4, -1};
    m_standin.server().setRouteHandler(
        "GET", "/inv/api/v1/query_result/7",
        [&versions](const vttest::RecordedRequest &r) { return result(r, versions.takeFirst()); });
    auto e = executor(true);
    // Two steps in one call: the definition is fetched first, and then its first 25 rows are
    // requested without a further call.
    e->loadQuery(7, 25);
    EXPECT_EQ(e->state(), QueryExecutor::LoadingQuery);
    ASSERT_TRUE(waitForFinished(1));
    ASSERT_EQ(m_seen.queries.size(), 1);
    EXPECT_EQ(m_seen.queries.at(0).toMapWithIdentity(), Query::fromMap(saved).toMapWithIdentity());
    ASSERT_EQ(m_seen.data.size(), 1);
    EXPECT_EQ(m_seen.fields.at(0), QueryReturnFieldList({{"Client", "name", "Name"}}));
    // Loading and running each signal true, with no false between them, so a listener sees one
    // busy period.
    EXPECT_EQ(m_seen.running, QList<bool>({true, true, false})) << "loading, then running";

    // The loaded definition has version 3, as does the first result. A result with another version
    // was made from a different definition, so it is reported through queryChanged and its rows
    // are not passed on.
    e->setPage(25, 25); // the result carries version 4
    ASSERT_TRUE(waitForFinished(2));
    e->setPage(50, 25); // no version: 0
    ASSERT_TRUE(waitForFinished(3));
    // Both later results differ from 3, one with version 4 and one with none. The count of data
    // signals stays at the one from the first page, although all three requests were sent.
    EXPECT_EQ(m_seen.changed, 2);
    EXPECT_EQ(m_seen.data.size(), 1);
    EXPECT_EQ(queriesTo("/inv/api/v1/query_result/7"),
              QStringList({"limit=25&add_client_id=1", "offset=25&limit=25&add_client_id=1",
                           "offset=50&limit=25&add_client_id=1"}));
    // A saved query runs by its id, so its definition is never posted.
    EXPECT_TRUE(m_standin.server().requestsTo(kAdHocPath).isEmpty());
}

TEST_F(QueryExecutorTest, FailuresAreSignalledAndTheQueueGoesOn)
{
    // Created before the executor does anything, because the check at the end expects the text of
    // each failure in this log too.
    const vttest::LogCapture log(VT::Log::Fatal, "CLIENT");
    auto e = executor(false);
    // Without a result column the report is invalid and is refused before a request is made. The
    // error arrives within the call, so no events need to run first, and the running status is
    // never signalled.
    Query broken;
    broken.name = QStringLiteral("Broken");
    e->executeReport(broken, 50, QString(), true, false);
    EXPECT_EQ(m_seen.errors, QStringList({"Error while executing report: invalid report Broken"}));
    EXPECT_EQ(e->state(), QueryExecutor::Idle);
    EXPECT_TRUE(m_seen.running.isEmpty());

    // A saved query that cannot be loaded, with a page queued behind it.
    m_standin.server().setRoute("GET", "/inv/api/v1/query/8",
                                {vttest::ScriptedResponse::json(404, R"({"detail":"Not found."})")});
    // Failing here as well shows that the queued page was really tried: its error can only appear
    // if the queue went on after the failed load.
    m_standin.server().setRoute("GET", "/inv/api/v1/query_result/8",
                                {vttest::ScriptedResponse::json(500, R"({"detail":"broken"})")});
    e->loadQuery(8, 10);
    // Called while the definition is still loading, so the page has to wait behind it.
    e->setPage(10, 10);
    ASSERT_TRUE(waitForFinished(1));
    // One error from the refused report, one from the load and one from the queued page. ASSERT
    // protects the indexed reads below.
    ASSERT_EQ(m_seen.errors.size(), 3);
    // Only the start and the end are compared. The text between them describes the network error,
    // and after a line break the server's reply body follows unchanged.
    EXPECT_TRUE(m_seen.errors.at(1).startsWith(QStringLiteral("Error while getting report : ")));
    EXPECT_TRUE(m_seen.errors.at(1).endsWith(QStringLiteral("\n{\"detail\":\"Not found.\"}")))
        << qPrintable(m_seen.errors.at(1));
    EXPECT_TRUE(m_seen.errors.at(2).startsWith(QStringLiteral("Error while executing query: ")));
    EXPECT_EQ(e->state(), QueryExecutor::Idle);
    for (const QString &text :
         {"invalid report Broken", "Error while getting report : ", "Error while executing query: "})
        EXPECT_TRUE(log.contains(text)) << qPrintable(text);
    // Checked last, with the executor idle again after both failed requests.
    EXPECT_TRUE(e->resetParameters());
}

} // namespace
