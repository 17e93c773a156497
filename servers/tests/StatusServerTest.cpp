#include "servers/StatusServer.h"
#include "testing/TestSupport.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace {

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool canConnect(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(5000);
}

TEST(StatusServer, TextsAreKept)
{
    VT::StatusServer *server = VT::StatusServer::instance();
    server->setStatusText(QStringLiteral("Running..."));
    server->setStatusDetail(QStringLiteral("detail"));
    EXPECT_EQ(server->statusText(), QStringLiteral("Running..."));
    EXPECT_EQ(server->statusDetail(), QStringLiteral("detail"));
}

TEST(StatusServer, ProgressIsAFractionOfItsMaximum)
{
    VT::StatusServer *server = VT::StatusServer::instance();
    server->setProgressMax(0);
    server->setProgressCurrent(3);
    EXPECT_EQ(server->progressFraction(), 0.0);
    server->setProgressMax(4);
    server->incrementProgress();
    EXPECT_EQ(server->progressCurrent(), 4);
    EXPECT_EQ(server->progressFraction(), 1.0);
    server->setProgressMax(0);
    server->setProgressCurrent(0);
}

TEST(StatusServer, RestartListensOnlyWithAPort)
{
    VT::StatusServer *server = VT::StatusServer::instance();
    const quint16 port = freePort();
    ASSERT_NE(port, 0);
    server->restart(0);
    EXPECT_EQ(server->port(), 0);
    EXPECT_FALSE(canConnect(port));

    server->restart(port);
    EXPECT_TRUE(vttest::processEventsUntil([&] { return canConnect(port); }));

    server->restart(0); // the old listener goes with its thread
    EXPECT_FALSE(canConnect(port));
}

} // namespace
