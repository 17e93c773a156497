#include "network/SharedHttpData.h"

#include <QBuffer>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>

SharedHttpData::SharedHttpData(const QByteArray &body, const QByteArray &contentType)
    : m_contentType(contentType)
{
    if (body.isEmpty())
        return;
    auto buffer = std::make_shared<QBuffer>();
    buffer->setData(body);
    buffer->open(QIODevice::ReadOnly);
    m_device = std::move(buffer);
}

// std::shared_ptr's constructor deletes the pointer itself when it cannot
// allocate its control block, so neither object leaks on that path.
SharedHttpData::SharedHttpData(QIODevice *device, const QByteArray &contentType)
    : m_device(device)
    , m_contentType(contentType)
{ }

SharedHttpData::SharedHttpData(QHttpMultiPart *multiPart)
    : m_multiPart(multiPart)
{ }

QNetworkReply *SharedHttpData::send(QNetworkAccessManager *manager, const QNetworkRequest &request,
                                    const QByteArray &verb) const
{
    if (m_multiPart)
        return manager->sendCustomRequest(request, verb, m_multiPart.get());
    if (m_device)
        return manager->sendCustomRequest(request, verb, m_device.get());
    // GET and HEAD go without an outgoing device, so that the toolkit starts
    // the transfer at once and a read-buffer limit set on the fresh reply
    // reaches it. The other verbs keep announcing an empty body
    // ("Content-Length: 0"), which servers may require of them.
    if (verb == "GET" || verb == "HEAD")
        return manager->sendCustomRequest(request, verb);
    return manager->sendCustomRequest(request, verb, QByteArray());
}
