#pragma once

#include "network/SharedHttpData.h"

#include <QHash>
#include <QList>
#include <QNetworkCookie>
#include <QNetworkRequest>
#include <QObject>
#include <QSslCertificate>

class QNetworkAccessManager;
class QNetworkReply;

namespace NetworkPrivate {

class NetworkReplyWrapper;

// Lives in the network thread and owns its access managers: one per local
// client certificate (a null certificate for requests without one), so that
// every exchange with the same identity shares TLS sessions, connections and
// cookies. Only the network thread may call it.
class NetworkManagerWorker : public QObject
{
public:
    NetworkManagerWorker();

    void sendRequest(NetworkReplyWrapper *wrapper, const QNetworkRequest &request, const QByteArray &verb);
    void setCookies(const QList<QNetworkCookie> &cookies);
    void updateCookies(const QString &oldHost, const QString &newHost);

    QNetworkAccessManager *accessManagerFor(const QNetworkRequest &request);
    static QNetworkReply *sendByBodyKind(QNetworkAccessManager *manager, const QNetworkRequest &request,
                                         const QByteArray &verb, const SharedHttpData &body);

private:
    QHash<QSslCertificate, QNetworkAccessManager *> m_accessManagers;
    QList<QNetworkCookie> m_cookies;
};

} // namespace NetworkPrivate
