#pragma once

#include "messaging/tests/BusTestSupport.h"
#include "testing/JetStreamClient.h"

#include <memory>

// A real nats-server with JetStream, the daemon's bus connected to it, and a
// server-side peer that publishes and fills buckets.
class ServerBusTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.start()) << qPrintable(m_server.error());
        ASSERT_TRUE(m_bus.connectTo(m_server.clientConfiguration()));
        m_peer = std::make_unique<vttest::JetStreamClient>(m_server);
        ASSERT_TRUE(m_peer->isConnected()) << qPrintable(m_peer->error());
    }

    vttest::NatsServer m_server;
    bustest::Bus m_bus;
    std::unique_ptr<vttest::JetStreamClient> m_peer;
};
