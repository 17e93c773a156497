/*
 * Hands its connection settings unchanged to the REST client base class.
 */
#include "network/DashBoardClient.h"

DashBoardClient::DashBoardClient(const QString &host, int port, const QString &basePath, bool verifyPeer)
    : DjangoRestClient(host, port, basePath, verifyPeer)
{ }
