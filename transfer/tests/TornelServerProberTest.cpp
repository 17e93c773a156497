/*
 * Checks that a probe functor merely holds its constructor arguments, with its own copy of the
 * server entry; no probe is run here.
 */
#include "transfer/TornelServerProber.h"

#include <gtest/gtest.h>

namespace {

TEST(TornelServerProber, ProbeFunctorKeepsItsFieldsAndCopiesTheServerEntry)
{
    VT::TornelServerStatus server;
    server.host = QStringLiteral("server.example.test");
    server.port = 20003;
    server.status = VT::TornelServerStatus::Reachable;
    server.latencyMs = 12;
    // A made-up address that is only compared and must not be dereferenced, so no Security object
    // is needed.
    auto *security = reinterpret_cast<Security *>(quintptr(0x1000));

    const VT::TornelServerProber::ProbeFunctor probe(true, 3, qint64(1) << 33, server, security);
    // Changing the original after construction shows that the functor does not refer to it.
    server.host = QStringLiteral("changed");
    server.port = 1;

    EXPECT_TRUE(probe.alternativePort);
    EXPECT_EQ(probe.attemptCount, 3);
    EXPECT_EQ(probe.attemptDelayMs, qint64(1) << 33);
    EXPECT_EQ(probe.server.host, QStringLiteral("server.example.test"));
    EXPECT_EQ(probe.server.port, 20003);
    EXPECT_EQ(probe.server.status, VT::TornelServerStatus::Reachable);
    EXPECT_EQ(probe.server.latencyMs, 12);
    EXPECT_EQ(probe.security, security);
}

TEST(TornelServerProber, NegativeCountAndDelayAreStoredUnchanged)
{
    // The constructor applies no lower limit to count or delay; a default status brings Unknown
    // and latency -1.
    const VT::TornelServerProber::ProbeFunctor probe(false, -1, -5, VT::TornelServerStatus(), nullptr);
    EXPECT_FALSE(probe.alternativePort);
    EXPECT_EQ(probe.attemptCount, -1);
    EXPECT_EQ(probe.attemptDelayMs, -5);
    EXPECT_EQ(probe.server.status, VT::TornelServerStatus::Unknown);
    EXPECT_EQ(probe.server.latencyMs, -1);
    EXPECT_EQ(probe.security, nullptr);
}

} // namespace
