/*
 * Sends the text form of a collectable to a push gateway by HTTP POST, one attempt at a time. A
 * request starts an attempt or, while one runs, marks a single follow-up; the finished signal
 * records the outcome and starts that follow-up. The deadline timer ends a slow attempt by
 * aborting its reply, which arrives through the same finished path. All of this happens on the
 * creating thread's event loop, so the state carries no lock.
 */
#include "core/MetricsPushClient_p.h"

#include <prometheus/text_serializer.h>

#include <QNetworkReply>
#include <QNetworkRequest>

#include <unistd.h>

#include <array>
#include <sstream>

namespace Monitoring {

namespace {

constexpr std::size_t kHostNameBufferSize = 1024;
constexpr const char *kTextFormat = "text/plain; version=0.0.4; charset=utf-8";

std::string encodedPathPart(const std::string &text)
{
    return QUrl::toPercentEncoding(QString::fromStdString(text)).toStdString();
}

} // namespace

void splitGatewayAddress(const std::string &address, std::string *host, std::string *port)
{
    const auto colon = address.find(':');
    if (colon == std::string::npos) {
        *host = address;
        *port = address;
        return;
    }
    *host = address.substr(0, colon);
    *port = address.substr(colon + 1);
}

std::string machineHostName()
{
    std::array<char, kHostNameBufferSize> buffer{};
    // The call is offered one byte less than the buffer holds, so the zero-filled last byte ends
    // the name even if it was cut short.
    if (gethostname(buffer.data(), buffer.size() - 1) != 0)
        return {};
    return std::string(buffer.data());
}

std::string pushGatewayUrl(const std::string &host, const std::string &port, const std::string &job,
                           const prometheus::Labels &groupingLabels)
{
    std::ostringstream url;
    url << "http://" << host << ':' << port << "/metrics/job/" << encodedPathPart(job);
    // Labels is an ordered map, so equal labels give the same path and therefore the same group.
    for (const auto &label : groupingLabels)
        url << '/' << encodedPathPart(label.first) << '/' << encodedPathPart(label.second);
    return url.str();
}

MetricsPushClient::MetricsPushClient(std::string url_, std::weak_ptr<prometheus::Collectable> source_, int timeoutMs_)
    : m_url(QUrl(QString::fromStdString(url_), QUrl::StrictMode))
    , m_source(std::move(source_))
    , m_timeoutMs(timeoutMs_)
{
    m_deadline.setSingleShot(true);
    QObject::connect(&m_deadline, &QTimer::timeout, &m_manager, [this] {
        if (!m_reply)
            return;
        // Must be set before abort, which emits finished at once; onFinished reads the flag to
        // tell a timeout from other errors.
        m_timedOut = true;
        m_reply->abort();
    });
}

MetricsPushClient::~MetricsPushClient()
{
    if (m_reply) {
        // Nothing must call back into this object once it is gone.
        QObject::disconnect(m_reply, nullptr, &m_manager, nullptr);
        m_reply->abort();
        delete m_reply;
    }
}

void MetricsPushClient::requestPush()
{
    switch (m_state) {
    case State::Idle:
        startPush();
        break;
    case State::Pushing:
        m_state = State::PushingWithFollowUp;
        break;
    case State::PushingWithFollowUp:
        break;
    }
}

void MetricsPushClient::startPush()
{
    m_state = State::Pushing;
    m_timedOut = false;
    std::string text;
    // When the source is already gone, an empty body is still posted, so the attempt finishes as
    // usual and the state returns to Idle.
    if (const auto collectable = m_source.lock()) {
        std::ostringstream body;
        prometheus::TextSerializer().Serialize(body, collectable->Collect());
        text = body.str();
    }
    QNetworkRequest request(m_url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray(kTextFormat));
    // A redirect is an answer like any other; the body is not sent elsewhere.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    m_reply = m_manager.post(request, QByteArray::fromStdString(text));
    QObject::connect(m_reply, &QNetworkReply::finished, &m_manager, [this] { onFinished(); });
    m_deadline.start(m_timeoutMs);
}

void MetricsPushClient::onFinished()
{
    m_deadline.stop();
    // The member is cleared before a follow-up can start, because startPush stores the next reply
    // there.
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // An HTTP answer of 202 is stored as 202, a refused connection (error 1) as -1 and a timeout
    // as -4.
    if (m_timedOut)
        m_lastResult = -static_cast<long>(QNetworkReply::TimeoutError);
    else if (status.isValid())
        m_lastResult = status.toInt();
    else
        m_lastResult = -static_cast<long>(reply->error());
    // Deletion waits for the event loop, since this code runs inside the reply's own signal.
    reply->deleteLater();
    ++m_finishedAttempts;

    // Read before the state is reset, or the follow-up request would be lost.
    const bool followUp = m_state == State::PushingWithFollowUp;
    m_state = State::Idle;
    if (followUp)
        startPush();
}

} // namespace Monitoring
