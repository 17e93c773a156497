/*
 * Adds shared settings and online tracking to the REST client. configure stores new settings,
 * announces them and either starts a check or stops the timer; each check's reply updates the
 * status and arms the timer for the next check. follow lets one client mirror another's settings
 * and status through the same signals.
 */
#include "network/DjangoRestClient.h"

#include "core/Log.h"
#include "core/TextHelpers.h"

#include <QTimerEvent>

DjangoRestClient::DjangoRestClient(const QString &host, int port, const QString &basePath, bool verifyPeer)
    : RestClient(host, port, basePath, verifyPeer)
{
    VT::registerWireMetaTypes();
    // Queued so that the timer is stopped in this object's own thread, as QBasicTimer requires,
    // even when configure runs in another one.
    connect(
        this, &DjangoRestClient::stopTimerLater, this, [this] { m_checkTimer.stop(); }, Qt::QueuedConnection);
}

DjangoRestClient::~DjangoRestClient() = default;

gpb_server::DjangoServerData DjangoRestClient::currentSettings() const
{
    gpb_server::DjangoServerData settings;
    settings.set_host(host().toStdString());
    settings.set_server_ssl_port(port());
    settings.set_shared_secret(sharedSecret().toStdString());
    return settings;
}

void DjangoRestClient::setSharedSecret(const QString &secret)
{
    // Setting the same secret again emits nothing, so clients that pass changes on to each other
    // do not loop.
    if (secret == sharedSecret())
        return;
    RestClient::setSharedSecret(secret);
    VT_LOG(VT::Log::Debug, QStringLiteral("%1 shared secret changed.").arg(VT::demangledClassName(this)));
    emit configurationChanged(currentSettings());
}

void DjangoRestClient::configure(const QString &address, int srvport, const QString &secret, bool check)
{
    if (address != host() || srvport != port() || secret != sharedSecret()) {
        setHost(address);
        setPort(srvport);
        // The base version is called on purpose: the override would emit configurationChanged a
        // second time.
        RestClient::setSharedSecret(secret);
        VT_LOG(VT::Log::Debug, QStringLiteral("%1 configuration changed to %2:%3")
                                   .arg(VT::demangledClassName(this), address)
                                   .arg(srvport));
        emit configurationChanged(currentSettings());
        // A status learnt from the old address says nothing about the new one, so the client
        // counts as offline until a check succeeds.
        m_online = false;
        emit statusChanged(false);
    }
    if (check)
        checkOnline();
    else
        emit stopTimerLater();
}

void DjangoRestClient::configure(const gpb_server::DjangoServerData &settings, bool checkOnline)
{
    configure(QString::fromStdString(settings.host()), settings.server_ssl_port(),
              QString::fromStdString(settings.shared_secret()), checkOnline);
}

void DjangoRestClient::configure(const gpb_server::Preferences &prefs, bool checkOnline)
{
    configure(prefs.inventorysettings(), checkOnline);
}

void DjangoRestClient::checkOnline()
{
    // Without a host no request is sent, so no reply arrives to arm the timer again.
    if (host().isEmpty())
        return;
    getAsync(QStringLiteral("check_online/"), this, &DjangoRestClient::slotCheckOnline);
}

void DjangoRestClient::slotCheckOnline(NetworkReply reply)
{
    const bool wasOnline = m_online;
    if (!reply.errorString.isEmpty() && VT::Log::isEnabled(VT::Log::Info))
        VT::Log::write(VT::Log::Info, QStringLiteral("%1::%2 status code %3 %4 (old status %5)")
                                          .arg(VT::demangledClassName(this), QLatin1String("slotCheckOnline"))
                                          .arg(reply.statusCode)
                                          .arg(reply.errorMessage())
                                          .arg(wasOnline ? 1 : 0));
    // While online, every second reply is only noted, so one failure may pass unseen. With the
    // flag clear, a first failure sets it and keeps the status; a second failure clears it and
    // reports offline. When offline, each reply counts at once.
    if (wasOnline && !m_replySkipped) {
        m_replySkipped = true;
    } else {
        m_replySkipped = false;
        m_online = reply.errorString.isEmpty();
        m_serverCertificate = reply.peerCertificate;
        if (!m_online)
            m_lastError = reply.errorMessage();
        if (m_online != wasOnline) {
            emit statusChanged(m_online);
            if (m_online)
                becameOnline();
        }
    }
    // Armed only after a reply, so the interval runs from the answer and a slow server does not
    // collect overlapping checks.
    m_checkTimer.start(m_checkIntervalMs, Qt::CoarseTimer, this);
}

// Hook for subclasses, called after statusChanged(true) and only on the change from offline to
// online.
void DjangoRestClient::becameOnline() { }

void DjangoRestClient::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_checkTimer.timerId())
        return;
    // QBasicTimer repeats by itself; stopping it leaves the next start to slotCheckOnline.
    m_checkTimer.stop();
    checkOnline();
}

void DjangoRestClient::follow(DjangoRestClient *source)
{
    connect(source, &DjangoRestClient::statusChanged, this, [this](bool value) {
        if (value == m_online)
            return;
        m_online = value;
        emit statusChanged(m_online);
    });
    m_online = source->m_online;
    configure(source->currentSettings(), false);
    // Passing false keeps the follower from polling, since its status comes from the source's
    // signal above.
    connect(source, &DjangoRestClient::configurationChanged, this,
            [this](const gpb_server::DjangoServerData &settings) { configure(settings, false); });
}
