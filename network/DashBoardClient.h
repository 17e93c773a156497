#pragma once

#include "network/DjangoRestClient.h"

// The server's dashboard service on this computer ("127.0.0.1", port
// 20445, base path "dashboard"), with the calls of every REST client.
class DashBoardClient : public DjangoRestClient
{
    Q_OBJECT
public:
    static constexpr int kDefaultPort = 20445;

    DashBoardClient(const QString &host = QStringLiteral("127.0.0.1"), int port = kDefaultPort,
                    const QString &basePath = QStringLiteral("dashboard"), bool verifyPeer = true);
};
