#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QNetworkCookie>
#include <QNetworkRequest>
#include <QPair>
#include <QSslCertificate>
#include <QString>
#include <QVariant>

#include <memory>

class QIODevice;

// The result of one finished HTTP exchange of the engine, handed to the
// caller by a queued signal, a future or a blocking call.
//
// An exchange succeeded when `networkError` is 0 and `errorString` is empty.
// HTTP error statuses come with a non-zero `networkError` and an error text,
// because the network layer reports them as errors. When no HTTP status was
// received, `statusCode` is minus `networkError`.
//
// The record owns only values. `sink` is shared with the caller: while the
// exchange runs it is written on the network thread, and the caller must not
// touch it before it holds the finished record.
class NetworkReply
{
public:
    using RawHeaderPair = QPair<QByteArray, QByteArray>;

    NetworkReply() = default;
    NetworkReply(const NetworkReply &) = default;
    NetworkReply &operator=(const NetworkReply &) = default;
    NetworkReply(NetworkReply &&other) noexcept;
    NetworkReply &operator=(NetworkReply &&other) noexcept;

    // `errorString`, followed by ": " and `errorDetail` when there is a detail.
    QString errorMessage() const;

    // Value of the first received header of that name (ASCII case ignored);
    // empty when there is none.
    QByteArray rawHeader(const QByteArray &name) const;

    qint32 statusCode = 200;
    qint32 networkError = 0;
    QString location;
    quint64 contentLength = 0;
    QDateTime lastModified;
    qint64 elapsedMs = -1;
    std::shared_ptr<QIODevice> sink;
    QByteArray body;
    QVariant json;
    QString errorString;
    QString errorDetail;
    QNetworkRequest request;
    QSslCertificate peerCertificate;
    QList<RawHeaderPair> rawHeaders;
    QList<QNetworkCookie> cookies;
    qint32 retryCount = 0;
};

Q_DECLARE_METATYPE(NetworkReply)

// Seconds the server asks the caller to wait before repeating a refused
// request ("Retry-After"): 60 when the header is missing or not a number
// (HTTP dates included), 600 for values outside 1..600.
int parseRetryAfter(const NetworkReply &reply);
