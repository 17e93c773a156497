#pragma once

#include "testing/BinaryProtocolStandin.h"
#include "testing/BusServerSecurity.h"
#include "testing/ManagementServerStandin.h"
#include "testing/TestPki.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace vttest {

// What the management side received from the client, taken from the
// stand-ins' records.
struct ScenarioRecord
{
    int logons = 0;                           // "F2BL"
    int fullStatuses = 0;                     // "fsV2"
    QMap<quint32, QList<qint32>> statuses;    // revision ID to the statuses sent for it ("ssV2"), in order
    QMap<quint32, QList<qint32>> scriptCodes; // revision ID to the exit codes its status reports carried
    int inventoryUploads = 0;                 // PATCH of the inventory service
    int enrolments = 0;                       // enrolment requests of the REST service
    QList<QByteArray> remoteAnswers;          // opened answers to the server's remote commands
    QMap<QString, int> busRequests;           // request code to how many of its requests came over the bus

    qint32 lastStatus(quint32 revisionId) const
    {
        return statuses.value(revisionId).isEmpty() ? -1 : statuses.value(revisionId).last();
    }
};

// The management side of one client for an end-to-end run, assembled from
// the stand-ins: the binary request protocol (logon, tickles, manifests,
// containers, files, statuses; BinaryProtocolStandin), the REST services
// (CA for clients, enrolment, inventory; ManagementServerStandin) and, with
// the bus, a real nats-server with JetStream (NatsServer) whose bucket holds
// the server's public key, all with one test CA made at start. Requests of
// the binary protocol that come over the bus ("client.server.client_request",
// opened with the server's bus key) are relayed to the binary protocol's
// server, so its record is the same whichever way a request came; the reply
// goes back over the bus, sealed for the client. With the bus the servers
// listen on the client's fixed ports (REST 20443, bus 20022), so
// the caller runs in a network namespace of its own
// (with-private-network.sh), and the client enrols: it starts without a
// certificate. The scenario gives the client (user ID 42) three
// filesets below "/srv/vt-scenario" (files with owners and modes, a folder
// with its own owner, a symbolic link, a script that reports its status);
// the second manifest state updates "Config" to a new revision and
// withdraws "Setup".
//
// The client's side (preferences, trust store) is written with
// prepareClient into a sandbox root (see Sandbox and sandbox.sh, which must
// mount "/srv" privately: privateFolder()).
class ScenarioStandin
{
public:
    struct Fileset
    {
        QString name;
        quint32 filesetId = 0;
        quint32 revisionId = 0;
        quint32 version = 1;
        QJsonObject description; // for make_fileset_container.py
    };

    // Everything (test CA, server store) lives below `folder`, which must
    // exist for the object's lifetime.
    ScenarioStandin(const QString &folder, bool withBus);
    ~ScenarioStandin();
    ScenarioStandin(const ScenarioStandin &) = delete;
    ScenarioStandin &operator=(const ScenarioStandin &) = delete;

    // Makes the CA and starts the servers in manifest state 1; false with
    // error() on failure.
    bool start();
    // Stops and starts the servers of the binary protocol and REST again on
    // the same ports, keeping what they served and recorded before.
    // nats-server stays up; the server's side of the bus stops and starts
    // with them.
    bool restart();
    // The same for nats-server (its stream store is kept), and the server's
    // bus side subscribes again.
    bool restartBus();
    void stop();
    QString error() const { return m_error; }

    // Seconds the Setup script waits before it ends (a window in which its
    // activation is under way); call before start.
    void setSetupScriptPause(int seconds) { m_setupPause = seconds; }
    // The next file download ("dLAF") ends its connection after that many
    // bytes of the body; the later ones are whole.
    void cutNextDownload(int bytes);

    // 1: Tools, Config and Setup; 2: Tools, Config updated, Setup withdrawn.
    // A new state comes with a new model number in the next tickle.
    bool setManifestState(int state);
    int manifestState() const { return m_state; }
    QList<Fileset> filesets(int state) const;
    // The filesets state 1 had that state 2 no longer has.
    QList<Fileset> withdrawn() const;

    // The folder the sandbox must keep private and the scenario's root.
    static QString privateFolder() { return QStringLiteral("/srv"); }
    static QString targetFolder() { return QStringLiteral("/srv/vt-scenario"); }

    // Writes the client's preferences and trust store into the sandbox root
    // (the same files sandbox.sh and Sandbox use).
    bool prepareClient(const QString &sandboxRoot) const;
    QByteArray preferences() const;

    BinaryProtocolStandin &binary() { return *m_binary; }
    ManagementServerStandin &rest() { return *m_rest; }
    ScenarioRecord record() const;
    // Sends the remote command "get_status" (encrypted for the client) over
    // the bus and records the opened answer; false when none came.
    bool askStatus(int timeoutMs);
    // The client has every fileset of the current state active (reported)
    // and every withdrawn one reported removed.
    bool converged() const;
    // A few lines: what the client was given and what the server received.
    QString summary() const;

    // A fileset status value in words ("active", "removed", ...).
    static QString statusName(qint32 status);

    static constexpr quint64 kUserId = 42;

private:
    bool writeStore(int state);
    void script(int model);
    ScenarioRecord restRecord() const;
    bool startBus();
    bool serveBus();
    // The reply of the binary protocol's server to one request (header and
    // payload) over a connection of its own; nullopt when it cannot be
    // reached. Runs on the bus responder's thread.
    std::optional<QByteArray> relay(const QByteArray &request) const;
    // The certificate the REST side issued last; empty before enrolment.
    QByteArray clientCertificate() const;

    QString m_folder;
    TestPki m_pki;
    std::unique_ptr<BinaryProtocolStandin> m_binary;
    std::unique_ptr<ManagementServerStandin> m_rest; // guarded by m_restMutex (read by the bus side)
    quint16 m_restPort = 0;
    int m_state = 1;
    int m_setupPause = 0;
    int m_cutAfter = -1;
    int m_carriedUploads = 0;
    int m_carriedEnrolments = 0;
    bool m_withBus = false;
    std::unique_ptr<NatsServer> m_nats;
    BusServerSecurity m_busSecurity;
    QList<QByteArray> m_remoteAnswers;
    QList<QByteArray> m_issued; // by REST servers stopped since; guarded by m_restMutex
    mutable std::mutex m_restMutex;
    std::atomic<quint16> m_binaryPort{0};
    // Last: it goes first, before what its handler uses.
    std::unique_ptr<NatsResponder> m_busResponder;
    QString m_error;
};

} // namespace vttest
