// The wire messages that cross threads by queued signals.

#include "vt_gpb/WireMetaTypes.h"

#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <QVariant>

namespace {

// Upper limit handed to waitUntil for the cross-thread delivery, 30 seconds.
constexpr int kDeliveryDeadlineMs = 30000;

// Q_OBJECT in a .cpp file needs the moc output included at the end of that same file, or the
// signals have no definitions.
class HealthSender : public QObject
{
    Q_OBJECT
signals:
    void serviceStatusChanged(bool isUp, vt_rest_server::HealthCheck health);
    void settingsChanged(gpb_server::DjangoServerData settings);
};

TEST(WireMetaTypes, RegisteredUnderTheirSchemaNames)
{
    VT::registerWireMetaTypes();
    VT::registerWireMetaTypes(); // idempotent
    for (const char *name :
         {"gpb_server::DjangoServerData", "gpb_server::Preferences", "vt_rest_server::HealthCheck"}) {
        // Lookup by name finds a type only once it is registered, so validity here shows that
        // registration took place under exactly this spelling.
        const QMetaType type = QMetaType::fromName(name);
        EXPECT_TRUE(type.isValid()) << name;
        EXPECT_STREQ(type.name(), name);
    }
    EXPECT_EQ(QMetaType::fromName("gpb_server::DjangoServerData"), QMetaType::fromType<gpb_server::DjangoServerData>());

    gpb_server::Preferences prefs;
    prefs.set_servername("server");
    const QVariant variant = QVariant::fromValue(prefs);
    EXPECT_EQ(variant.value<gpb_server::Preferences>().servername(), "server");
}

TEST(WireMetaTypes, TravelByValueThroughQueuedConnections)
{
    VT::registerWireMetaTypes();
    QThread worker;
    worker.setObjectName(QStringLiteral("worker"));
    worker.start();
    QObject receiver;
    // Queued slots run in the thread their receiver lives in, so the move makes both lambdas below
    // execute on the worker.
    receiver.moveToThread(&worker);

    HealthSender sender;
    // Set last, by the second slot. Events posted to one receiver at equal priority arrive in
    // order, so a true value means the health slot has run too and both strings are written.
    std::atomic<bool> received{false};
    std::string fcmStatus;
    std::string host;
    QObject::connect(
        &sender, &HealthSender::serviceStatusChanged, &receiver,
        [&](bool isUp, vt_rest_server::HealthCheck health) {
            fcmStatus = vt_rest_server::HealthCheck::FcmStatus_Name(health.fcm_status());
            EXPECT_TRUE(isUp);
            EXPECT_EQ(QThread::currentThread(), &worker);
        },
        Qt::QueuedConnection);
    QObject::connect(
        &sender, &HealthSender::settingsChanged, &receiver,
        [&](gpb_server::DjangoServerData settings) {
            host = settings.host();
            received = true;
        },
        Qt::QueuedConnection);
    {
        vt_rest_server::HealthCheck health;
        health.set_fcm_status(vt_rest_server::HealthCheck::FCM_STATUS_NO_API_KEY);
        // The queued connection stores its own copy of the arguments, so health may go out of
        // scope before the worker handles the event.
        emit sender.serviceStatusChanged(true, health);
        gpb_server::DjangoServerData settings;
        settings.set_host("inv.example");
        emit sender.settingsChanged(settings);
    } // the sender's copies are gone before delivery

    vttest::waitUntil([&] { return received.load(); }, kDeliveryDeadlineMs);
    // The worker is stopped and joined before the fatal assertion: an early return would otherwise
    // destroy a running QThread, which aborts the program. After the join, the strings can be read
    // without a lock.
    worker.quit();
    worker.wait();
    ASSERT_TRUE(received);
    EXPECT_EQ(fcmStatus, "FCM_STATUS_NO_API_KEY");
    EXPECT_EQ(host, "inv.example");
}

} // namespace

#include "WireMetaTypesTest.moc"
