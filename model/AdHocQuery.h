#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

// Asks the inventory service to run a query that has no saved identifier:
// an asynchronous POST of the criteria as a JSON body to "query_result/"
// followed by the options' URL query text, through `client` (a RestClient,
// normally the inventory service's). The reply goes to `handler` in the
// receiver's thread, as with RestClient::postJsonAsync.
//
// The criteria come already in their JSON form and the options as their URL
// query text; the query types that produce both call this. A template over
// the client so that the model needs no link to the HTTP library, which in
// turn may use the model.
template<typename Client, typename Receiver, typename Handler>
void runAdHocQuery(const Client &client, const QVariantMap &criteria, Receiver *receiver, Handler handler,
                   const QString &queryParameters)
{
    client.postJsonAsync(QStringLiteral("query_result/") + queryParameters, receiver, handler, QVariant(criteria));
}
