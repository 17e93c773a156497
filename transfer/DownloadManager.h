#pragma once

#include "transfer/HttpDownloadRequest.h"

#include <QNetworkRequest>
#include <QUrl>

class Security;

namespace msg {
class MessagingControllerBase;
}

// Fetches one HTTP resource into a local file: first through the Tornel that
// the bus connection is attached to, then, when the caller allows it, from
// the resource's own URL. Every attempt resumes where the file ends, a failed
// attempt is tried again after a fixed pause, and a finished download is
// checked against the size the server announced.
//
// Made on the caller's stack for one download. Everything blocks the calling
// thread (never the network thread); the exchange itself runs on the HTTP
// engine's thread. The controller and the security object are not owned and
// may be null: without a controller there is no Tornel, without the security
// object a Tornel is reached without a client certificate and trusts no CA.
// Every step is virtual so that a test can replace one.
class DownloadManager
{
public:
    static constexpr int kTornelBusPort = 20026;   // a Tornel relays the bus here
    static constexpr int kTornelHttpsPort = 20030; // and serves downloads here
    static constexpr qint64 kRetryPauseMs = 3000;

    explicit DownloadManager(msg::MessagingControllerBase *controller = nullptr, const Security *security = nullptr);
    virtual ~DownloadManager();

    // The whole download. Failures leave as std::runtime_error or, without a
    // Tornel and without `allowDirect`, std::logic_error. What failed
    // attempts wrote stays in the output file.
    virtual void downloadUrl(const HttpDownloadRequest &request, bool allowDirect);

    // The bus connection ends at a Tornel's relay port.
    virtual bool isConnectedViaTornel();
    // The bus server the client is attached to; empty when not connected.
    virtual QUrl natsServerUrl();
    // The same resource through the Tornel: its host on kTornelHttpsPort over
    // https with the client certificate, trusting only the CA for clients,
    // and the requested host and scheme in "Host" and "X-Forwarded-Proto".
    virtual QNetworkRequest createTornelRequest(const QUrl &url, qint64 transferTimeoutSeconds);
    // The resource's own URL with the transfer time-out; only https is
    // accepted (std::runtime_error otherwise).
    virtual QNetworkRequest createDirectRequest(const QUrl &url, qint64 transferTimeoutSeconds);
    // One download with resume, size checks and retries; sets the request's
    // "Range" header between attempts. Throws std::runtime_error.
    virtual void executeDownloadRequest(QNetworkRequest &request, const HttpDownloadRequest &download);

private:
    msg::MessagingControllerBase *m_controller;
    const Security *m_security;
};
