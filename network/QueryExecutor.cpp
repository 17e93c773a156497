/*
 * Sends one query request at a time to the inventory service and queues what is asked for
 * meanwhile. A call that runs a query either stores its settings in m_query and m_parameters and
 * goes on to execute(), or, when the state is not Idle, goes to enqueue(). The reply reaches
 * onResultReceived(), which returns to Idle, reports the outcome and lets processNext() start the
 * oldest queued request; loading a saved query passes through onQueryReceived() first. Because
 * m_parameters holds the page of the outstanding run, enqueue() can compare a new page with it and
 * ask just for the rows still missing.
 */
#include "network/QueryExecutor.h"

#include "core/JsonHelpers.h"
#include "core/Log.h"
#include "model/AdHocQuery.h"
#include "network/InventoryClient.h"

#include <algorithm>
#include <limits>

namespace {

constexpr qint64 kUnbounded = std::numeric_limits<qint64>::max();

// The first row after the page; a limit of -1 has no end.
qint64 pageEnd(const QueryParameters &parameters)
{
    // The sum is made in 64 bits so that a large offset plus limit cannot overflow. Offset 40 with
    // limit 20 ends at 60.
    return parameters.limit == -1 ? kUnbounded : qint64(parameters.offset) + parameters.limit;
}

bool sameSort(const QueryParameters &a, const QueryParameters &b)
{
    return a.sortColumn == b.sortColumn && a.ascending == b.ascending;
}

QString replyText(const NetworkReply &reply)
{
    return QString::fromUtf8(VT::variantToJsonBytes(reply.json));
}

} // namespace

PagedQueryResult PagedQueryResult::fromMap(const QVariantMap &map)
{
    PagedQueryResult result;
    result.totalResults = map.value(QStringLiteral("total_results")).toInt();
    result.filterResults = map.value(QStringLiteral("filter_results")).toInt();
    result.offset = map.value(QStringLiteral("offset")).toInt();
    result.version = map.value(QStringLiteral("version")).toInt();
    result.values = map.value(QStringLiteral("values")).toList();
    result.genericData = map.value(QStringLiteral("generic_data")).toMap();
    return result;
}

QueryExecutor::QueryExecutor(bool addClientId, QObject *parent)
    : QObject(parent)
    , m_addClientId(addClientId)
{
    qRegisterMetaType<Query>("Query");
    qRegisterMetaType<QueryReturnFieldList>("JsonObjectList<QueryReturnField>");
    qRegisterMetaType<PagedQueryResult>("PagedQueryResult");
}

void QueryExecutor::executeReport(const Query &report, int limit, const QString &sortColumn, bool ascending,
                                  bool forceSort)
{
    // Checked before the state, so an invalid report is refused at once even while another request
    // is running.
    if (!report.isValid()) {
        fail(tr("Error while executing report: invalid report %1").arg(report.name));
        return;
    }
    if (m_state != Idle) {
        Parameters parameters;
        parameters.limit = limit;
        parameters.setSort(sortColumn, ascending, forceSort);
        enqueue(report, parameters, forceSort);
        return;
    }
    m_query = report;
    m_parameters.limit = limit;
    m_parameters.offset = 0;
    m_parameters.setSort(sortColumn, ascending, forceSort);
    emit queryReceived(m_query);
    execute();
}

void QueryExecutor::loadQuery(int id, int limit)
{
    if (m_state != Idle) {
        Parameters parameters;
        parameters.limit = limit;
        parameters.queryIdToLoad = id;
        enqueue(m_query, parameters);
        return;
    }
    m_query.id = quint32(id);
    m_parameters.queryIdToLoad = id;
    m_parameters.offset = 0;
    m_parameters.limit = limit;
    // The state changes before the request goes out, so calls made until the reply arrives are
    // queued. The sort is kept, and execute() checks it against the loaded query's fields.
    setRunning(LoadingQuery);
    InventoryClient::instance()->getAsync(QStringLiteral("query/%1").arg(id), this, &QueryExecutor::onQueryReceived);
}

void QueryExecutor::setPage(int offset, int limit)
{
    if (m_state != Idle) {
        Parameters parameters;
        parameters.offset = offset;
        parameters.limit = limit;
        enqueue(Query(), parameters);
        return;
    }
    m_parameters.offset = offset;
    m_parameters.limit = limit;
    execute();
}

void QueryExecutor::setSort(const QString &column, bool ascending)
{
    if (m_state != Idle) {
        // Offset -1: the page stays as it is when the sort runs.
        Parameters parameters;
        parameters.offset = -1;
        parameters.setSort(column, ascending, true);
        enqueue(Query(), parameters, true);
        return;
    }
    m_parameters.setSort(column, ascending, true);
    if (hasRunnableQuery())
        execute();
}

void QueryExecutor::setParameters(const QueryParameters &parameters)
{
    if (!hasRunnableQuery())
        return;
    if (m_state != Idle) {
        Parameters queued;
        // Copies the base part only: queryIdToLoad stays -1, which makes this a run and not a
        // load.
        static_cast<QueryParameters &>(queued) = parameters;
        enqueue(Query(), queued, true, true);
        return;
    }
    static_cast<QueryParameters &>(m_parameters) = parameters;
    execute();
}

void QueryExecutor::setSearchText(const QString &text)
{
    // Goes straight into the shared settings even while a request is running, so the next queued
    // page or sort change is sent with it.
    m_parameters.searchText = text;
}

void QueryExecutor::setSearchColumns(const QStringList &columns)
{
    m_parameters.searchColumns = columns;
}

bool QueryExecutor::resetParameters()
{
    if (m_state != Idle)
        return false;
    Parameters reset;
    reset.sortColumn = m_parameters.sortColumn;
    reset.ascending = m_parameters.ascending;
    reset.searchText = m_parameters.searchText;
    reset.searchColumns = m_parameters.searchColumns;
    m_parameters = reset;
    return true;
}

bool QueryExecutor::hasRunnableQuery() const
{
    // An unsaved query must be valid because its definition is what gets sent; a saved one can run
    // by its id alone.
    if (m_query.id == Query::kUnsavedId || m_query.version == -1)
        return m_query.isValid();
    return true;
}

void QueryExecutor::setRunning(State state)
{
    if (state == m_state)
        return;
    // Reported on each change of state: going from LoadingQuery to Running emits true a second
    // time.
    m_state = state;
    emit runningStatusChanged(state != Idle);
}

void QueryExecutor::fail(const QString &message)
{
    VT_LOG(VT::Log::Fatal, message);
    emit error(message);
}

void QueryExecutor::execute()
{
    // Set again for each run, since resetParameters() and setParameters() replace the filters.
    if (m_addClientId)
        m_parameters.filters.insert(QStringLiteral("add_client_id"), 1);
    setRunning(Running);

    // A sort on a column the result does not show would be refused.
    const QStringList sortParts = m_parameters.sortColumn.split(QLatin1Char('.'));
    // Only a name of exactly two parts is checked; others go out unchanged. The stored column
    // itself is cleared, so later runs stay unsorted too until a sort is set again.
    if (sortParts.size() == 2) {
        const bool shown = std::any_of(m_query.fields.cbegin(), m_query.fields.cend(), [&](const QueryReturnField &f) {
            return f.component == sortParts.at(0) && (f.column == sortParts.at(1) || f.column == QStringLiteral("*"));
        });
        if (!shown)
            m_parameters.sortColumn = QString();
    }

    InventoryClient *client = InventoryClient::instance();
    if (m_query.id == Query::kUnsavedId) {
        runAdHocQuery(*client, m_query.toMap(), this, &QueryExecutor::onResultReceived, m_parameters.toQueryString());
    } else {
        // The query string is inserted last, so escapes in it such as %20 are not taken for place
        // markers. It is empty or starts with "?", as in "query_result/7?limit=50".
        client->getAsync(QStringLiteral("query_result/%1%2").arg(m_query.id).arg(m_parameters.toQueryString()), this,
                         &QueryExecutor::onResultReceived);
    }
}

void QueryExecutor::onQueryReceived(const NetworkReply &reply)
{
    if (!reply.errorString.isEmpty()) {
        const QString message = tr("Error while getting report : %1\n%2").arg(reply.errorMessage(), replyText(reply));
        VT_LOG(VT::Log::Fatal, message);
        setRunning(Idle);
        emit error(message);
        processNext();
        return;
    }
    m_query = Query::fromMap(reply.json.toMap());
    emit queryReceived(m_query);
    execute();
}

void QueryExecutor::onResultReceived(const NetworkReply &reply)
{
    // Idle is set before the signals so that a slot can start its next request directly rather
    // than queue it.
    setRunning(Idle);
    if (!reply.errorString.isEmpty()) {
        fail(tr("Error while executing query: %1\n%2").arg(reply.errorMessage(), replyText(reply)));
    } else {
        const PagedQueryResult result = PagedQueryResult::fromMap(reply.json.toMap());
        // Unsaved queries and version -1 are not compared. For a saved query, another version in
        // the result means it was not made from the definition held here: the rows are withheld
        // and queryChanged() is emitted instead.
        if (m_query.id == Query::kUnsavedId || m_query.version == -1 || m_query.version == result.version)
            emit dataReceived(result, m_query.returnFields());
        else
            emit queryChanged();
    }
    processNext();
}

void QueryExecutor::enqueue(const Query &query, const Parameters &parameters, bool sortGiven, bool allParameters)
{
    const PendingRequest request{query, parameters, parameters.queryIdToLoad, sortGiven, allParameters};
    // Loading a saved query and new search or filter settings always run.
    if (request.queryIdToLoad != -1 || allParameters) {
        m_pending.append(request);
        return;
    }

    const QVariantMap queryMap = query.toMap();
    if (!m_pending.isEmpty() && m_pending.last().queryIdToLoad == -1 && m_pending.last().query.toMap() == queryMap) {
        PendingRequest &newest = m_pending.last();
        Parameters &queued = newest.parameters;
        if (parameters.offset == -1) {
            queued.setSort(parameters.sortColumn, parameters.ascending, true);
            newest.sortGiven = true;
            return;
        }
        const bool samePage = parameters.offset == queued.offset && parameters.limit == queued.limit;
        // An unforced empty sort means keep, a forced one means clear. A request that looks equal
        // is therefore still recorded when only the new one is forced.
        if (samePage && sameSort(parameters, queued) && (!sortGiven || newest.sortGiven))
            return;
        const qint64 start = parameters.offset;
        const qint64 queuedStart = queued.offset;
        // Pages that overlap or touch are joined: queued rows 100 to 149 and a request for offset
        // 140, limit 50 become offset 100, limit 90.
        const bool joins = start <= pageEnd(queued) && queuedStart <= pageEnd(parameters);
        if (joins) {
            // One request for both pages, whatever their order.
            const qint64 first = std::min(start, queuedStart);
            const qint64 end = std::max(pageEnd(parameters), pageEnd(queued));
            queued.offset = qint32(first);
            queued.limit = end == kUnbounded ? -1 : qint32(end - first);
        }
        // The newest sort holds for what is queued.
        if (sortGiven) {
            queued.setSort(parameters.sortColumn, parameters.ascending, true);
            newest.sortGiven = true;
        } else if (!parameters.sortColumn.isEmpty()) {
            queued.setSort(parameters.sortColumn, parameters.ascending, false);
        }
        if (!joins)
            m_pending.append(request);
        return;
    }

    if (!query.isValid() || m_query.toMap() == queryMap) {
        const Parameters &running = m_parameters;
        const bool sortChange = (sortGiven || !parameters.sortColumn.isEmpty()) && !sameSort(parameters, running);
        if (parameters.offset == -1) {
            if (sortChange)
                m_pending.append(request);
            return;
        }
        // Rows cannot be cut from the request when the running page starts later or is sorted
        // differently, so it is queued whole.
        if (sortChange || running.offset > parameters.offset) {
            m_pending.append(request);
            return;
        }
        if (pageEnd(parameters) <= pageEnd(running))
            return; // the running request brings these rows
        PendingRequest rest = request;
        // The running limit is not -1 here, as an open end would have returned above. With rows 0
        // to 49 running, offset 40 and limit 30 leave offset 50 and limit 20; a request at offset
        // 100, limit 50 becomes offset 50, limit 100, which includes the gap.
        const qint32 next = running.offset + running.limit;
        if (rest.parameters.limit != -1)
            rest.parameters.limit -= next - rest.parameters.offset;
        rest.parameters.offset = next;
        m_pending.append(rest);
        return;
    }
    m_pending.append(request);
}

void QueryExecutor::processNext()
{
    // A slot called for the last reply may already have started a new request; the queue then
    // waits for that one's reply.
    if (m_state != Idle)
        return;
    if (m_pending.isEmpty()) {
        emit finishedLoading();
        return;
    }
    const PendingRequest request = m_pending.takeFirst();
    if (request.queryIdToLoad != -1) {
        loadQuery(request.queryIdToLoad, request.parameters.limit);
        return;
    }
    if (request.allParameters) {
        static_cast<QueryParameters &>(m_parameters) = request.parameters;
    } else {
        if (request.parameters.offset != -1) {
            m_parameters.offset = request.parameters.offset;
            m_parameters.limit = request.parameters.limit;
        }
        // sortGiven acts as the force flag: without it an empty column keeps the current sort.
        m_parameters.setSort(request.parameters.sortColumn, request.parameters.ascending, request.sortGiven);
    }
    if (request.query.isValid()) {
        // Announced only when the query differs from the current one, so running the same query
        // again does not emit queryReceived.
        const bool adopted = request.query.toMap() != m_query.toMap() || request.query.id != m_query.id;
        m_query = request.query;
        if (adopted)
            emit queryReceived(m_query);
    }
    execute();
}
