#pragma once

#include "vantrell/vt_gpb/VTInventoryMessages.pb.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

namespace VT {

// The REST side of the management server as the main controller reaches it:
// the client security's REST port, the App Store client, the client of the
// newer device API and the health service. All calls on the main thread.
class RestServices {
public:
    virtual ~RestServices();

    virtual void setClientSecurityRestPort(int port) = 0;
    // Points the App Store client, the newer API client and the health
    // service at the settings, without a reachability check.
    virtual void configure(const gpb_server::DjangoServerData &settings) = 0;
    // Host, port and shared secret the App Store client now holds.
    virtual gpb_server::DjangoServerData appStoreSettings() const = 0;

    using Reply = std::function<void(bool ok, const QString &errorMessage, const QByteArray &body)>;
    // An asynchronous "POST" of JSON through the newer API client; the reply
    // arrives on the receiver's thread, and never once the receiver is gone.
    virtual void postJson(const QString &endpoint, const QByteArray &json, QObject *receiver, Reply reply) = 0;
};

// Until the REST clients are wired: keeps the settings it is given and fails
// every post.
class HeldRestSettings : public RestServices {
public:
    void setClientSecurityRestPort(int port) override { restPort = port; }
    void configure(const gpb_server::DjangoServerData &settings) override { held = settings; }
    gpb_server::DjangoServerData appStoreSettings() const override { return held; }
    void postJson(const QString &endpoint, const QByteArray &json, QObject *receiver, Reply reply) override;

    int clientSecurityRestPort() const { return restPort; }

private:
    gpb_server::DjangoServerData held;
    int restPort = 0;
};

} // namespace VT
