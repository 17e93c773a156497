#pragma once

#include "network/RestClient.h"
#include "vt_gpb/WireMetaTypes.h"

#include <QBasicTimer>
#include <QSslCertificate>

// What the clients of the management server share: configuration from the
// server-delivered settings with change signals, and an optional periodic
// reachability check ("check_online/", every 15 s once started).
//
// Lives in the main thread. configure may be called from another thread: the
// check timer is then stopped later, in the client's own thread.
class DjangoRestClient : public RestClient
{
    Q_OBJECT
public:
    static constexpr int kCheckIntervalMs = 15000;

    DjangoRestClient(const QString &host, int port, const QString &basePath, bool verifyPeer);
    ~DjangoRestClient() override;

    // Host, port and shared secret, all three marked present.
    gpb_server::DjangoServerData currentSettings() const;

    // A changed secret is stored and announced through configurationChanged.
    void setSharedSecret(const QString &secret) override;

    bool isOnline() const { return m_online; }
    QString lastError() const { return m_lastError; }
    QSslCertificate serverCertificate() const { return m_serverCertificate; }

    // Sends "check_online/" unless the host is empty.
    void checkOnline();
    void slotCheckOnline(NetworkReply reply);

    // Mirrors the configuration and online state of another client.
    void follow(DjangoRestClient *source);

    bool checkTimerActiveForTest() const { return m_checkTimer.isActive(); }

signals:
    void statusChanged(bool online);
    void configurationChanged(gpb_server::DjangoServerData settings);
    void stopTimerLater();

public slots:
    void configure(const QString &address, int srvport, const QString &secret, bool check);
    // An absent host reads "localhost", an absent port 20445.
    void configure(const gpb_server::DjangoServerData &settings, bool checkOnline = false);
    // The preferences' inventory settings.
    void configure(const gpb_server::Preferences &prefs, bool checkOnline = false);

protected:
    // Called when the server has become reachable.
    virtual void becameOnline();
    void timerEvent(QTimerEvent *event) override;

private:
    bool m_online = false;
    QString m_lastError;
    QSslCertificate m_serverCertificate;
    QBasicTimer m_checkTimer;
    bool m_replySkipped = false;
    int m_checkIntervalMs = kCheckIntervalMs;
};
