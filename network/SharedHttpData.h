#pragma once

#include <QByteArray>
#include <QMetaType>

#include <memory>

class QHttpMultiPart;
class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// The body of one HTTP exchange. A copyable value whose device and multipart
// are shared between copies, so a retry or redirect can send the same body
// again (the device is rewound to its start before each attempt).
//
// The content type travels with the body for the caller's bookkeeping; the
// engine neither sends nor reads it (the request's Content-Type header is the
// caller's business).
class SharedHttpData
{
public:
    // No body.
    SharedHttpData() = default;
    // A copy of `body` in a read-only buffer; an empty `body` gives no body.
    SharedHttpData(const QByteArray &body, const QByteArray &contentType);
    // Takes ownership of `device`.
    SharedHttpData(QIODevice *device, const QByteArray &contentType);
    // Takes ownership of `multiPart`.
    explicit SharedHttpData(QHttpMultiPart *multiPart);

    std::shared_ptr<QIODevice> device() const { return m_device; }
    QByteArray contentType() const { return m_contentType; }
    std::shared_ptr<QHttpMultiPart> multiPart() const { return m_multiPart; }

    // Sends `request` as `verb` with this body: the multipart, else the
    // device (read from its current position), else an empty body (GET and
    // HEAD: none at all). The manager owns the reply.
    QNetworkReply *send(QNetworkAccessManager *manager, const QNetworkRequest &request, const QByteArray &verb) const;

private:
    std::shared_ptr<QIODevice> m_device;
    QByteArray m_contentType;
    std::shared_ptr<QHttpMultiPart> m_multiPart;
};

Q_DECLARE_METATYPE(SharedHttpData)
