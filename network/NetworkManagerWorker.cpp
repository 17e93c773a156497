/*
 * Turns each request arriving from the manager into a QNetworkReply and attaches it to the
 * request's wrapper. Requests with the same client certificate share an access manager, and with
 * it connections and cookies. m_cookies keeps the list last given to setCookies and seeds managers
 * created later, while existing jars are changed in place.
 */
#include "network/NetworkManagerWorker_p.h"

#include "core/Log.h"
#include "network/NetworkReplyWrapper.h"

#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QSslConfiguration>

namespace NetworkPrivate {

namespace {

// QNetworkCookieJar keeps its whole-list accessors protected.
class CookieJar : public QNetworkCookieJar
{
public:
    using QNetworkCookieJar::allCookies;
    using QNetworkCookieJar::setAllCookies;
};

CookieJar *jarOf(QNetworkAccessManager *manager)
{
    // The static cast holds because accessManagerFor gives each manager it stores a CookieJar.
    return static_cast<CookieJar *>(manager->cookieJar());
}

} // namespace

NetworkManagerWorker::NetworkManagerWorker() = default;

void NetworkManagerWorker::sendRequest(NetworkReplyWrapper *wrapper, const QNetworkRequest &request,
                                       const QByteArray &verb)
{
    VT_LOG(VT::Log::Trace, QStringLiteral("0x%1, _NetworkManagerWorker::sendRequest").arg(quintptr(this), 0, 16));
    QNetworkAccessManager *manager = accessManagerFor(request);
    wrapper->setReply(sendByBodyKind(manager, request, verb, wrapper->requestBody()));
}

QNetworkAccessManager *NetworkManagerWorker::accessManagerFor(const QNetworkRequest &request)
{
    // Separate managers keep a connection authenticated with one certificate from being reused for
    // another. A request without a certificate uses the null certificate as its key.
    const QSslCertificate key = request.sslConfiguration().localCertificate();
    if (QNetworkAccessManager *manager = m_accessManagers.value(key))
        return manager;
    auto *manager = new QNetworkAccessManager(this);
    auto *jar = new CookieJar;
    jar->setAllCookies(m_cookies);
    // The access manager takes ownership of the jar and is itself a child of this worker, so both
    // go when the worker is destroyed.
    manager->setCookieJar(jar);
    manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    m_accessManagers.insert(key, manager);
    return manager;
}

QNetworkReply *NetworkManagerWorker::sendByBodyKind(QNetworkAccessManager *manager, const QNetworkRequest &request,
                                                    const QByteArray &verb, const SharedHttpData &body)
{
    return body.send(manager, request, verb);
}

void NetworkManagerWorker::setCookies(const QList<QNetworkCookie> &cookies)
{
    m_cookies = cookies;
    for (QNetworkAccessManager *manager : std::as_const(m_accessManagers))
        jarOf(manager)->setAllCookies(cookies);
}

void NetworkManagerWorker::updateCookies(const QString &oldHost, const QString &newHost)
{
    for (QNetworkAccessManager *manager : std::as_const(m_accessManagers)) {
        QList<QNetworkCookie> cookies = jarOf(manager)->allCookies();
        for (QNetworkCookie &cookie : cookies) {
            // Only whole domains match. With oldHost "a.local" and newHost "B.local", a cookie for
            // "A.LOCAL" moves to "b.local", while one for "x.a.local" stays.
            if (cookie.domain().isEmpty() || cookie.domain().compare(oldHost, Qt::CaseInsensitive) == 0)
                cookie.setDomain(newHost.toLower());
        }
        // allCookies returned a copy, so the changes take effect only when written back.
        jarOf(manager)->setAllCookies(cookies);
    }
}

} // namespace NetworkPrivate
