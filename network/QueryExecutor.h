#pragma once

#include "network/NetworkReply.h"
#include "network/Query.h"
#include "network/QueryParameters.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

// One page of a query's result as the inventory service returns it.
struct PagedQueryResult
{
    qint32 totalResults = 0;  // "total_results"
    qint32 filterResults = 0; // "filter_results"
    qint32 offset = 0;
    qint32 version = 0;       // of the saved query the result was made from
    QVariantList values;      // one entry per row
    QVariantList extraValues; // not filled from the reply
    QVariantMap genericData;  // "generic_data"

    static PagedQueryResult fromMap(const QVariantMap &map);
};

Q_DECLARE_METATYPE(PagedQueryResult)

// Runs saved and unsaved queries on the inventory service (through
// InventoryClient::instance) and delivers their results page by page.
//
// One request is outstanding at a time. Page, sort and query changes made
// meanwhile are queued; a change that the running or the newest queued
// request already covers is merged into it or dropped, so that a view that
// scrolls quickly sends few requests. A sort change, changed search and
// filter settings and the load of a saved query are never dropped as
// covered: they are sent after the running request.
//
// Lives in one thread; the replies reach it queued, so its operations and
// handlers never overlap. Nothing cancels an outstanding request.
class QueryExecutor : public QObject
{
    Q_OBJECT
public:
    enum State : qint32 {
        Idle = 0,
        LoadingQuery = 1, // the definition of a saved query
        Running = 2,
    };

    // The parameters of a run, and the saved query last asked for.
    struct Parameters : QueryParameters
    {
        qint32 queryIdToLoad = -1;
    };

    struct PendingRequest
    {
        Query query; // an empty query keeps the current one
        Parameters parameters;
        qint32 queryIdToLoad = -1;  // -1: run; else load that saved query first
        bool sortGiven = false;     // the sort is set, an empty column clearing it
        bool allParameters = false; // search and filters are taken too
    };

    explicit QueryExecutor(bool addClientId, QObject *parent = nullptr);

    // Runs the report from offset 0 with `limit` rows and the given sort. A
    // report that is not valid is refused with `error`.
    void executeReport(const Query &report, int limit, const QString &sortColumn, bool ascending, bool forceSort);
    // Loads the saved query ("query/<id>") and runs it from offset 0.
    void loadQuery(int id, int limit);
    void setPage(int offset, int limit);
    // Forced: an empty column clears the sort. Runs when the current query
    // can run.
    void setSort(const QString &column, bool ascending);
    // Takes all seven run settings and runs, when the current query can run.
    void setParameters(const QueryParameters &parameters);
    // Stored for the next run; runs nothing.
    void setSearchText(const QString &text);
    void setSearchColumns(const QStringList &columns);
    // Only when idle: page and filters back to their defaults (sort and
    // search stay); false when busy.
    bool resetParameters();

    State state() const { return m_state; }
    const Query &query() const { return m_query; }
    const Parameters &parameters() const { return m_parameters; }
    const QList<PendingRequest> &pendingForTest() const { return m_pending; }

signals:
    void queryChanged();
    void dataReceived(const PagedQueryResult &data, const QueryReturnFieldList &fields);
    void error(const QString &message);
    void queryReceived(const Query &query);
    void runningStatusChanged(bool running);
    void finishedLoading();

private:
    void execute();
    void enqueue(const Query &query, const Parameters &parameters, bool sortGiven = false, bool allParameters = false);
    void processNext();
    void onQueryReceived(const NetworkReply &reply);
    void onResultReceived(const NetworkReply &reply);
    bool hasRunnableQuery() const;
    void setRunning(State state);
    void fail(const QString &message);

    State m_state = Idle;
    Query m_query;
    Parameters m_parameters;
    QList<PendingRequest> m_pending;
    const bool m_addClientId;
};
