#pragma once

#include "network/RestClient.h"
#include "vt_gpb/WireMetaTypes.h"

#include <QSslCertificate>
#include <QString>

#include <mutex>

class QThread;

namespace VT {

// The REST client of the management server's MDM service (no base path) and
// its health check: once startHeartBeat is emitted, a worker on a thread of
// its own asks "api/health_check" every 10 s and at every configuration
// change, keeps the last vt_rest_server::HealthCheck answer and emits
// serviceStatusChanged when the service goes up or down or its answer
// changes. Until then no health check is sent.
//
// The health state and the compare-and-update of the settings are guarded by
// one process-wide mutex (stateMutex), always taken before
// RestClient::settingsMutex. serviceStatusChanged is emitted from the
// heartbeat thread; receivers elsewhere get it queued.
class DjangoService : public RestClient
{
    Q_OBJECT
public:
    static constexpr int kDefaultPort = 20443;
    static constexpr int kHeartBeatIntervalMs = 10000;
    static constexpr unsigned long kThreadStopWaitMs = 1000;

    // The process-wide service on "localhost", port 20443.
    static DjangoService *instance();

    DjangoService(const QString &host, int port);
    ~DjangoService() override;

    // Takes host, server_ssl_port and shared_secret; emits
    // configurationChanged unless all three equal the current ones.
    void configure(const gpb_server::MdmServerConfiguration &configuration);
    // An absent host reads "localhost", an absent port 20445.
    void configure(const gpb_server::DjangoServerData &settings);
    void configure(const gpb_server::Preferences &prefs);

    // Sent as the query "?version=%1" when not empty.
    void setVersion(const QString &version);
    vt_rest_server::HealthCheck healthCheck() const;
    bool isUp() const;
    QSslCertificate serverCertificate() const;
    bool isMdmReady() const;

    // Sends one health check, delivering its reply to setServiceHealthStatus
    // in the thread of `receiver`; destroying the receiver aborts it.
    void sendHealthCheck(QObject *receiver);
    // Handles one health reply: the binary HealthCheck body (taken as far as
    // it parses) and up = no error.
    void setServiceHealthStatus(const NetworkReply &reply);

    QThread *heartBeatThreadForTest() const { return m_heartBeatThread; }

    // The process-wide mutex over the health state.
    static std::mutex &stateMutex();

signals:
    void serviceStatusChanged(bool isUp, vt_rest_server::HealthCheck healthCheck);
    void configurationChanged();
    void startHeartBeat();

private:
    bool m_isUp = false;                       // guarded by stateMutex
    vt_rest_server::HealthCheck m_healthCheck; // guarded by stateMutex
    bool m_awaitingFirstReply = true;          // guarded by stateMutex
    QSslCertificate m_serverCertificate;       // guarded by stateMutex
    QString m_version;                         // guarded by stateMutex
    QThread *m_heartBeatThread;                // child
};

} // namespace VT
