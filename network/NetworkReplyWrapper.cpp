/*
 * Carries one HTTP exchange through however many attempts its redirects and retries need. Each
 * attempt's reply is attached by setReply; its signals feed a 2xx body into the sink and end in
 * handleFinished, which either resends or lets finishFrom copy the outcome into m_result. JSON
 * bodies take a detour through a pool thread. The last reply is then deleted, and its destruction
 * is what emits the result and disposes of the wrapper. m_phase says which step is running and
 * m_stop why the wrapper itself ended an attempt; both must be set before the call that triggers
 * the next step.
 */
#include "network/NetworkReplyWrapper.h"

#include "core/JsonHelpers.h"
#include "core/Log.h"
#include "network/CaFolderTrust_p.h"

#include <QBuffer>
#include <QFileDevice>
#include <QFutureWatcher>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// The count runs over the whole exchange and is not reset by a redirect, so at most three failed
// attempts are repeated.
constexpr int kMaxRetries = 3;
constexpr int kRetryDelayMs = 1000;
constexpr int kMaxRedirects = 10;

const char kSinkNotRestored[] = "the sink could not be restored after a failed attempt";
const char kHeadersUnreadable[] =
    "The response's header section could not be read (more than 100 fields, a field over 100 KiB, "
    "or a malformed line)";

QString address(const void *object)
{
    return QStringLiteral("0x%1").arg(quintptr(object), 0, 16);
}

QString rawText(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes);
}

// The pattern is not anchored, so parameters after the type do no harm: "application/json;
// charset=utf-8" matches, while "application/problem+json" does not. The JavaScript type is
// compared literally, including its charset.
bool isJsonContentType(const QByteArray &contentType)
{
    static const QRegularExpression jsonType(QStringLiteral("application/(vnd\\.vantrell\\.api\\.v\\d+\\+)?json"));
    return jsonType.match(QString::fromLatin1(contentType)).hasMatch()
           || contentType.contains("text/javascript; charset=utf-8");
}

// Nested values give an empty text, which makes parseJson go on to its next candidate key.
QString detailText(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QVariantMap:
    case QMetaType::QVariantList:
    case QMetaType::QVariantHash:
        return {};
    default:
        return value.toString();
    }
}

// An attribute that is not set converts to 0, so a reply without a status does not count as
// success.
bool isSuccess(const QVariant &status)
{
    const int code = status.toInt();
    return code >= 200 && code <= 299;
}

bool isHttpsToPlain(const QUrl &from, const QUrl &to)
{
    return from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
           && to.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0;
}

bool sameHost(const QUrl &a, const QUrl &b)
{
    const int defaultPortA = a.scheme() == QLatin1String("http") ? 80 : 443;
    const int defaultPortB = b.scheme() == QLatin1String("http") ? 80 : 443;
    return a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(defaultPortA) == b.port(defaultPortB);
}

} // namespace

// The range covers failures of the connection itself, such as a refused connection (1), a timeout
// (4) or a failed TLS handshake (6). Errors derived from an HTTP answer have higher codes, for
// example 203 for a 404, and are not repeated. The three exclusions lie inside the range but are
// deliberate endings that a repeat would not change.
bool isRetryableNetworkError(int code)
{
    return code >= 1 && code <= 98 && code != QNetworkReply::OperationCanceledError
           && code != QNetworkReply::TooManyRedirectsError && code != QNetworkReply::InsecureRedirectError;
}

namespace NetworkPrivate {

NetworkReplyWrapper::NetworkReplyWrapper(const SharedHttpData &body, std::shared_ptr<QIODevice> sink)
    : m_requestBody(body)
    , m_jsonWatcher(new QFutureWatcher<NetworkReply>(this))
{
    // The sink lives in the result from the start, so m_result.sink is also the one the streaming
    // code writes to. The timer starts here once, so elapsedMs includes redirects, failed attempts
    // and the pauses between them.
    m_result.sink = std::move(sink);
    m_elapsedTimer.start();
    VT_LOG(VT::Log::Trace, QStringLiteral("%1, _NetworkReplyWrapper::_NetworkReplyWrapper").arg(address(this)));
    connect(m_jsonWatcher, &QFutureWatcherBase::finished, this, &NetworkReplyWrapper::handleJsonParsingFinished);
}

NetworkReplyWrapper::~NetworkReplyWrapper() = default;

// Called for the first attempt and again by resend for each later one. It puts the per-attempt
// state back to its beginning, while the sink's origin and the redirect and retry counts carry on.
void NetworkReplyWrapper::setReply(QNetworkReply *reply)
{
    VT_LOG(VT::Log::Trace,
           QStringLiteral("%1, _NetworkReplyWrapper::setReply - reply is : %2").arg(address(this), address(reply)));
    // The old reply must be disconnected before it is deleted; otherwise its destroyed signal
    // would reach onReplyDestroyed and end the exchange while the new attempt runs. The request is
    // stored for the first reply only, so m_result.request stays the one the caller made, whatever
    // redirects follow.
    if (m_currentReply) {
        disconnect(m_currentReply, nullptr, this, nullptr);
        m_currentReply->deleteLater();
    } else {
        m_result.request = reply->request();
    }
    m_currentReply = reply;
    m_phase = Phase::Receiving;
    // A reason left over from the previous attempt would make the handlers below ignore the new
    // reply.
    m_stop = Stop::None;
    m_stopText.clear();

    if (QIODevice *sink = m_result.sink.get()) {
        if (!sink->isOpen())
            sink->open(QIODevice::ReadWrite);
        // The origin is taken once, before any byte is written, because later attempts must rewind
        // to this same place. endsAtOrigin records whether the sink held nothing beyond it, which
        // truncateSink needs to know before dropping data.
        if (m_sink.origin == -1 && !sink->isSequential()) {
            m_sink.origin = sink->pos();
            m_sink.endsAtOrigin = sink->pos() == sink->size();
        }
        // Without a limit the toolkit reads the socket as fast as the peer
        // sends and queues whatever the sink has not taken yet.
        reply->setReadBufferSize(kSinkReadBufferBytes);
        connect(reply, &QIODevice::readyRead, this, &NetworkReplyWrapper::handleReadyRead);
    }
    connect(reply, &QNetworkReply::metaDataChanged, this, &NetworkReplyWrapper::handleMetaDataChanged);
    connect(reply, &QNetworkReply::sslErrors, this, &NetworkReplyWrapper::onSslErrors);
    connect(reply, &QNetworkReply::finished, this, &NetworkReplyWrapper::handleFinished);
    // The destroyed signal is the common way out of an exchange that was sent, both after a normal
    // end and when the reply is deleted from outside.
    connect(reply, &QObject::destroyed, this, &NetworkReplyWrapper::onReplyDestroyed);
}

void NetworkReplyWrapper::stopAttempt(Stop reason, const QString &text)
{
    // The reason has to be stored first: abort() emits finished before it returns, so
    // handleFinished runs inside this call and reads m_stop. Callers should therefore return right
    // afterwards. When the reply has already finished there is nothing to abort, and the stored
    // reason alone turns the attempt into a failure.
    m_stop = reason;
    m_stopText = text;
    if (m_currentReply && m_currentReply->isRunning())
        m_currentReply->abort();
}

void NetworkReplyWrapper::handleMetaDataChanged()
{
    QNetworkReply *reply = m_currentReply;
    if (!reply || m_stop != Stop::None)
        return;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // When the toolkit cannot read an HTTP/1 header section (more than 100
    // fields, a field over about 100 KiB, a malformed line) it keeps the
    // status, drops every field and reads the body until the server hangs up.
    if (status.isValid() && reply->rawHeaderPairs().isEmpty()
        && !reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool()) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("NetworkReplyWrapper: the response from '%1' has a header section that "
                                              "cannot be read, aborting")
                                   .arg(reply->url().toString()));
        stopAttempt(Stop::HeadersUnreadable, QString::fromLatin1(kHeadersUnreadable));
        return;
    }
    if (!m_result.sink)
        return;
    // An error body stays in the reply to become `body`; held to the limit,
    // it would never finish. The toolkit also starts a request that has a
    // body only after the reply was handed over, so the limit is set again
    // now that the transfer runs.
    reply->setReadBufferSize(isSuccess(status) ? kSinkReadBufferBytes : 0);
}

// Runs on each readyRead, and once more from finishFrom for bytes that arrived just before the
// end. That last call also applies the range check to a 2xx reply with an empty body.
void NetworkReplyWrapper::handleReadyRead()
{
    QNetworkReply *reply = m_currentReply;
    if (!reply || m_stop != Stop::None || !m_result.sink)
        return;
    // Bodies of redirects and error statuses must not reach the sink; they stay in the reply,
    // where finishFrom can pick them up.
    if (!isSuccess(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute)))
        return;
    // setReply returns the phase to Receiving, so the check is made once per attempt and before
    // its first byte is written. It may also move the sink's position, so it cannot come after
    // streaming has begun.
    if (m_phase == Phase::Receiving) {
        if (!checkRangeReply()) {
            stopAttempt(Stop::RangeRefused);
            return;
        }
        m_phase = Phase::Streaming;
    }
    if (m_phase == Phase::Streaming)
        streamIntoSink(reply);
}

void NetworkReplyWrapper::streamIntoSink(QNetworkReply *reply)
{
    QIODevice *sink = m_result.sink.get();
    // The buffer is allocated at first use and kept for later calls and attempts.
    if (m_sink.chunk.isEmpty())
        m_sink.chunk.resize(kSinkChunkBytes);
    for (;;) {
        const qint64 size = reply->read(m_sink.chunk.data(), m_sink.chunk.size());
        // Zero means the reply is drained for now and the next readyRead continues. A read error
        // ends the loop as well; the outcome is judged when the reply finishes. Reading until
        // empty also frees the limited read buffer, without which the transfer would stall.
        if (size <= 0)
            return;
        if (sink->write(m_sink.chunk.constData(), size) != size) {
            // Dropping bytes would leave a file with a hole that reads as a
            // finished download.
            VT_LOG(VT::Log::Fatal,
                   QStringLiteral("NetworkReplyWrapper: cannot write to the download sink: %1, aborting")
                       .arg(sink->errorString()));
            stopAttempt(Stop::SinkUnwritable, sink->errorString());
            return;
        }
    }
}

// Decides whether the body about to arrive belongs at the sink's current position, and repositions
// the sink if the server sent the whole resource instead of the requested part. It matters only
// for a seekable sink and a request with a Range header; otherwise the answer is true. False makes
// handleReadyRead stop the attempt with nothing written.
bool NetworkReplyWrapper::checkRangeReply()
{
    QIODevice *sink = m_result.sink.get();
    if (!sink || m_sink.origin == -1 || sink->isSequential())
        return true;
    const QByteArray range = m_currentReply->request().rawHeader(QByteArrayLiteral("Range"));
    if (range.isEmpty())
        return true;

    // For "bytes=500-" the '=' is at 5 and the '-' at 9, so the three characters between them give
    // 500. A suffix range such as "bytes=-500" has no start, fails the conversion and is refused.
    const qsizetype equals = range.indexOf('=');
    const qsizetype dash = equals < 0 ? -1 : range.indexOf('-', equals + 1);
    bool ok = false;
    const qint64 requestedStart = dash < 0 ? 0 : range.mid(equals + 1, dash - equals - 1).trimmed().toLongLong(&ok);
    if (!ok) {
        VT_LOG(
            VT::Log::Fatal,
            QStringLiteral("NetworkReplyWrapper: cannot read the range we sent, '%1', aborting").arg(rawText(range)));
        return false;
    }
    const bool openEnded = range.mid(dash + 1).trimmed().isEmpty();

    const int status = m_currentReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 206) {
        const QByteArray contentRange = m_currentReply->rawHeader(QByteArrayLiteral("Content-Range"));
        const qsizetype blank = contentRange.indexOf(' ');
        const qsizetype rangeDash = blank < 0 ? -1 : contentRange.indexOf('-', blank + 1);
        bool startOk = false;
        const qint64 start =
            rangeDash < 0 ? 0 : contentRange.mid(blank + 1, rangeDash - blank - 1).trimmed().toLongLong(&startOk);
        if (!startOk) {
            // Without a range to compare, the bytes may belong anywhere (or be
            // a multipart body); writing them could corrupt the file.
            VT_LOG(VT::Log::Fatal,
                   QStringLiteral("NetworkReplyWrapper: 206 for '%1' without a usable Content-Range '%2', aborting")
                       .arg(rawText(range), rawText(contentRange)));
            return false;
        }
        if (start != requestedStart) {
            VT_LOG(VT::Log::Fatal,
                   QStringLiteral("NetworkReplyWrapper: asked for '%1' but the reply carries '%2', aborting")
                       .arg(rawText(range), rawText(contentRange)));
            return false;
        }
        return true;
    }

    // From here on the status is a 2xx other than 206, so the body is taken to be the whole
    // resource. That can stand in only for a range running to the end; for a bounded one the sink
    // would receive more than was asked for.
    if (!openEnded) {
        VT_LOG(VT::Log::Fatal,
               QStringLiteral("NetworkReplyWrapper: server ignored '%1' and sent the whole resource, aborting")
                   .arg(rawText(range)));
        return false;
    }

    // This is the sink position where byte 0 of the resource belongs. With 500 bytes already on
    // disk and "bytes=500-", origin 500 gives 0 and the file is rewritten from its start. With
    // origin 0 and the same range the result is -500: the sink never held the first 500 bytes, so
    // there is no place for them.
    const qint64 restart = m_sink.origin - requestedStart;
    if (restart < 0) {
        VT_LOG(VT::Log::Fatal,
               QStringLiteral(
                   "NetworkReplyWrapper: server ignored '%1' and the sink only holds part of the resource, aborting")
                   .arg(rawText(range)));
        return false;
    }
    // Happens for "bytes=0-", where the whole resource is exactly what the sink expects.
    if (restart == sink->pos())
        return true;
    VT_LOG(VT::Log::Warn, QStringLiteral("NetworkReplyWrapper: server ignored '%1', restarting the download at %2")
                              .arg(rawText(range), QString::number(restart)));
    if (!sink->seek(restart)) {
        VT_LOG(VT::Log::Fatal,
               QStringLiteral("NetworkReplyWrapper: cannot rewind the download sink to %1, aborting").arg(restart));
        return false;
    }
    // Old bytes have to go before the new body is written, or a shorter body would leave their
    // tail behind it.
    if (!truncateSink(restart))
        return false;
    // The sink no longer holds the part that the range skipped. A later attempt must rewind to the
    // new origin and ask for everything, so handleFinished removes the Range header once this flag
    // is set.
    m_sink.origin = restart;
    m_sink.rangeDropped = true;
    return true;
}

// An empty text means the redirect may be followed; `networkError` is written only on refusal. The
// scheme test comes first, so the downgrade test only has to tell http from https.
QString NetworkReplyWrapper::redirectRefusal(const QUrl &from, const QUrl &target, int *networkError) const
{
    const QString scheme = target.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) {
        *networkError = QNetworkReply::ProtocolUnknownError;
        return QStringLiteral("Redirect from %1 to %2 refused: not an HTTP address")
            .arg(from.toString(), target.toString());
    }
    if (isHttpsToPlain(from, target)) {
        *networkError = QNetworkReply::InsecureRedirectError;
        return QStringLiteral("Insecure redirect from %1 to %2 refused").arg(from.toString(), target.toString());
    }
    // The counter holds redirects already followed, so ten are allowed and the eleventh is
    // refused.
    if (m_redirectCount >= kMaxRedirects) {
        *networkError = QNetworkReply::TooManyRedirectsError;
        return QStringLiteral("Too many redirects (more than %1) for %2")
            .arg(kMaxRedirects)
            .arg(m_result.request.url().toString());
    }
    return {};
}

// The wrapper's own reason takes precedence, because after an abort the reply reports a mere
// cancel. A timeout thereby becomes TimeoutError, which can be retried, whereas
// OperationCanceledError cannot.
int NetworkReplyWrapper::attemptError(QNetworkReply *reply) const
{
    switch (m_stop) {
    case Stop::TimedOut:
        return QNetworkReply::TimeoutError;
    case Stop::HeadersUnreadable:
        return QNetworkReply::ProtocolFailure;
    case Stop::RedirectRefused:
        return m_redirectError;
    default:
        // An attempt stopped after the toolkit had finished it still failed.
        return m_stop != Stop::None && reply->error() == QNetworkReply::NoError ? QNetworkReply::OperationCanceledError
                                                                                : reply->error();
    }
}

// Has to branch in the same way as attemptError, so that the code and the text of a result
// describe the same failure.
QString NetworkReplyWrapper::attemptErrorText(QNetworkReply *reply) const
{
    switch (m_stop) {
    case Stop::TimedOut:
    case Stop::HeadersUnreadable:
    case Stop::RedirectRefused:
        return m_stopText;
    default:
        return m_stop != Stop::None && reply->error() == QNetworkReply::NoError ? QStringLiteral("Operation canceled")
                                                                                : reply->errorString();
    }
}

void NetworkReplyWrapper::handleFinished()
{
    QNetworkReply *reply = m_currentReply;
    if (!reply || (m_phase != Phase::Receiving && m_phase != Phase::Streaming))
        return;
    // The toolkit ends a transfer that stalled for the request's transfer
    // time-out by aborting it, which reads like a cancel; every abort of the
    // wrapper's own has named its reason first.
    if (m_stop == Stop::None && reply->error() == QNetworkReply::OperationCanceledError) {
        m_stop = Stop::TimedOut;
        m_stopText =
            QStringLiteral("The transfer timed out: no data moved for %1 ms").arg(reply->request().transferTimeout());
    }
    const QVariant target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
    const bool hasTarget = target.isValid() && !target.isNull() && !target.toUrl().isEmpty();
    // A timeout is a failure of the transfer, not a decision of the wrapper, so it may still lead
    // to a retry or a redirect.
    const bool stoppedByUs = m_stop != Stop::None && m_stop != Stop::TimedOut;
    const bool retryable = !stoppedByUs && isRetryableNetworkError(attemptError(reply));

    enum class Next {
        Redirect,
        Retry,
        Finish
    };
    // A redirect is preferred to a retry: once the target is known, a failure while reading the
    // rest of that reply no longer matters.
    Next next = Next::Finish;
    if (hasTarget && !stoppedByUs)
        next = Next::Redirect;
    else if (retryable && m_result.retryCount < kMaxRetries)
        next = Next::Retry;

    QNetworkRequest request = reply->request();
    QUrl redirectUrl;
    if (next == Next::Redirect) {
        redirectUrl = request.url().resolved(target.toUrl());
        const QString refusal = redirectRefusal(request.url(), redirectUrl, &m_redirectError);
        if (!refusal.isEmpty()) {
            VT_LOG(VT::Log::Fatal, QStringLiteral("NetworkReplyWrapper: %1").arg(refusal));
            m_stop = Stop::RedirectRefused;
            m_stopText = refusal;
            next = Next::Finish;
        }
    }
    // The sink must be back at its origin before another attempt, or the new body would follow the
    // remains of the failed one. If that fails, the exchange ends with this attempt's outcome and
    // finishFrom adds the reason.
    if (next != Next::Finish && !resetStreamToOrigin()) {
        m_sink.restoreFailed = true;
        next = Next::Finish;
    }
    if (next == Next::Finish) {
        finishFrom(reply);
        return;
    }

    // A null value removes the header from the request.
    if (m_sink.rangeDropped)
        request.setRawHeader(QByteArrayLiteral("Range"), QByteArray());

    // The request was copied from the last reply, so headers dropped on one hop stay dropped:
    // after a detour over another host, Authorization does not return even if the chain leads back
    // to the first one.
    if (next == Next::Redirect) {
        ++m_redirectCount;
        // Credentials are meant for the host they were given for only.
        if (!sameHost(m_result.request.url(), redirectUrl))
            request.setRawHeader(QByteArrayLiteral("Authorization"), QByteArray());
        VT_LOG(VT::Log::Trace, QStringLiteral("NetworkReplyWrapper::handleFinished(): '%1' is redirected to url '%2'")
                                   .arg(request.url().toString(), redirectUrl.toString()));
        request.setUrl(redirectUrl);
        resend(request);
        return;
    }

    ++m_result.retryCount;
    VT_LOG(VT::Log::Debug,
           QStringLiteral("NetworkReplyWrapper::handleFinished() network error: '%1' on '%4', try no %2, sleeping 1s")
               .arg(attemptErrorText(reply), QString::number(m_result.retryCount), request.url().toString()));
    // The failed reply stays attached during the pause, so cancel can still report it and its
    // destruction can still end the exchange. Either event moves the phase on, and the phase test
    // in the timer then prevents a resend.
    m_phase = Phase::Pausing;
    QTimer::singleShot(kRetryDelayMs, this, [this, request] {
        if (m_phase == Phase::Pausing)
            resend(request);
    });
}

void NetworkReplyWrapper::finishFrom(QNetworkReply *reply)
{
    // Bytes of an accepted 2xx body still waiting in the reply belong in the sink.
    if (m_stop == Stop::None && reply->error() == QNetworkReply::NoError)
        handleReadyRead();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Must follow the last handleReadyRead, which can itself stop the attempt when the range is
    // refused or the sink cannot be written; attemptError then turns an otherwise successful reply
    // into a failure. Without an HTTP status, a timeout (4) gives the status code -4.
    m_result.networkError = attemptError(reply);
    m_result.statusCode = status.isValid() ? status.toInt() : -m_result.networkError;
    m_result.contentLength = reply->header(QNetworkRequest::ContentLengthHeader).toULongLong();
    m_result.lastModified = reply->header(QNetworkRequest::LastModifiedHeader).toDateTime();
    m_result.location = reply->header(QNetworkRequest::LocationHeader).toUrl().toString();
    m_result.peerCertificate = reply->sslConfiguration().peerCertificate();
    m_result.rawHeaders = reply->rawHeaderPairs();
    m_result.cookies = qvariant_cast<QList<QNetworkCookie>>(reply->header(QNetworkRequest::SetCookieHeader));
    m_result.elapsedMs = m_elapsedTimer.elapsed();
    VT_LOG(VT::Log::Trace, QStringLiteral("HTTP REQUEST %1 done in %2 ms (status %3)")
                               .arg(m_result.request.url().toString(), QString::number(m_result.elapsedMs),
                                    QString::number(m_result.statusCode)));
    if (m_result.networkError != 0)
        m_result.errorString = attemptErrorText(reply);
    if (m_stop == Stop::SinkUnwritable) {
        if (m_result.errorString.isEmpty())
            m_result.errorString = QStringLiteral("Download aborted");
        m_result.errorDetail = QStringLiteral("the download sink could not be written: %1").arg(m_stopText);
    }
    if (m_sink.restoreFailed) {
        if (m_result.errorString.isEmpty())
            m_result.errorString = QStringLiteral("Download aborted");
        m_result.errorDetail = QString::fromLatin1(kSinkNotRestored);
    }
    // Without a sink this is the whole body; with one it is what was not streamed, such as the
    // text of an error page.
    if (reply->bytesAvailable() > 0)
        m_result.body = reply->readAll();

    if (!m_result.sink && isJsonContentType(reply->rawHeader(QByteArrayLiteral("Content-Type")))) {
        VT_LOG(VT::Log::Trace,
               QStringLiteral("%1, _NetworkReplyWrapper::handleFinished - Json, start parsing").arg(address(this)));
        // The parse works on its own copy of the result, so the two threads share no record. The
        // reply is kept until handleJsonParsingFinished, because deleting it now would trigger the
        // end of the exchange.
        m_phase = Phase::Parsing;
        m_jsonWatcher->setFuture(QtConcurrent::run(&NetworkReplyWrapper::parseJson, NetworkReply(m_result)));
        return;
    }
    VT_LOG(VT::Log::Trace,
           QStringLiteral("%1, _NetworkReplyWrapper::handleFinished - No Json, done").arg(address(this)));
    // The phase must be Finished before the reply is destroyed; otherwise onReplyDestroyed would
    // replace this result with the shutdown error.
    m_phase = Phase::Finished;
    reply->deleteLater();
}

bool NetworkReplyWrapper::resetStreamToOrigin()
{
    QIODevice *sink = m_result.sink.get();
    if (!sink || m_sink.origin == -1 || sink->isSequential())
        return true;
    // With origin 500 and position 900, 400 bytes of the failed attempt have to go. Nothing
    // written means nothing to undo, which counts as success.
    const qint64 written = sink->pos() - m_sink.origin;
    if (written <= 0)
        return true;
    // Seeking comes before truncating, so the position does not end up past the new end of the
    // sink.
    if (!sink->seek(m_sink.origin)) {
        VT_LOG(VT::Log::Fatal,
               QStringLiteral("NetworkReplyWrapper: cannot rewind the download sink to %1").arg(m_sink.origin));
        return false;
    }
    if (!truncateSink(m_sink.origin))
        return false;
    VT_LOG(VT::Log::Debug,
           QStringLiteral("NetworkReplyWrapper::resetStreamToOrigin() discarded %1 bytes from the failed attempt")
               .arg(written));
    return true;
}

// Cuts the sink at `offset`, but only if it ended at its origin when the exchange began. Data that
// lay beyond the origin from the start belongs to the caller, and cutting would destroy it
// together with the downloaded bytes.
bool NetworkReplyWrapper::truncateSink(qint64 offset)
{
    if (!m_sink.endsAtOrigin) {
        VT_LOG(VT::Log::Fatal,
               QStringLiteral("NetworkReplyWrapper: sink holds data past %1 that is not ours to drop").arg(offset));
        return false;
    }
    QIODevice *sink = m_result.sink.get();
    // Files and in-memory buffers are the two kinds that can be shortened. QBuffer offers no
    // resize of its own, so its byte array is truncated directly; any other device makes the call
    // fail, and with it the attempt.
    if (auto *file = qobject_cast<QFileDevice *>(sink)) {
        if (!file->resize(offset)) {
            VT_LOG(VT::Log::Fatal, QStringLiteral("NetworkReplyWrapper: cannot truncate the download sink to %1: %2")
                                       .arg(offset)
                                       .arg(file->errorString()));
            return false;
        }
        return true;
    }
    if (auto *buffer = qobject_cast<QBuffer *>(sink)) {
        buffer->buffer().truncate(offset);
        return true;
    }
    VT_LOG(VT::Log::Fatal, QStringLiteral("NetworkReplyWrapper: download sink cannot be truncated to %1").arg(offset));
    return false;
}

void NetworkReplyWrapper::resend(const QNetworkRequest &request)
{
    // The previous attempt may have read the upload device to its end, so it is rewound to send
    // the full body again.
    if (QIODevice *device = m_requestBody.device().get())
        device->seek(0);
    const QByteArray verb = request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
    // The manager is taken from the current reply, which therefore must still exist; setReply
    // retires it only after the new request has been started.
    setReply(m_requestBody.send(m_currentReply->manager(), request, verb));
}

void NetworkReplyWrapper::onReplyDestroyed()
{
    // Cleared first so that the steps below do not touch the dead reply: handleJsonParsingFinished
    // would otherwise schedule its deletion again.
    m_currentReply = nullptr;
    if (m_phase == Phase::Parsing) {
        // The worker went away while the parse ran; the parse is short.
        m_jsonWatcher->waitForFinished();
        handleJsonParsingFinished();
    }
    if (m_phase != Phase::Finished) {
        // The network thread stopped under this exchange: whatever was
        // received so far is no answer.
        m_result.networkError = QNetworkReply::OperationCanceledError;
        m_result.statusCode = -m_result.networkError;
        m_result.errorString = QStringLiteral("The HTTP engine shut down before the exchange finished");
        m_result.elapsedMs = m_elapsedTimer.elapsed();
        m_phase = Phase::Finished;
    }
    // Every path through here emits once and gives the result away, so m_result must not be read
    // afterwards. Deletion is deferred, which lets the slots and the signal in progress return
    // first.
    emit finished(std::move(m_result));
    deleteLater();
}

// Ends an exchange for which no reply was attached. No destroyed signal will come, so the result
// is emitted directly; elapsedMs keeps its default, and this path does not schedule the wrapper's
// deletion.
void NetworkReplyWrapper::finishUnsent(const QNetworkRequest &request, const QString &errorText)
{
    m_result.request = request;
    m_result.networkError = QNetworkReply::OperationCanceledError;
    m_result.statusCode = -m_result.networkError;
    m_result.errorString = errorText;
    m_phase = Phase::Finished;
    emit finished(std::move(m_result));
}

// Runs on a pool thread and works only on its argument and a local copy, never on the wrapper's
// members.
NetworkReply NetworkReplyWrapper::parseJson(const NetworkReply &input)
{
    NetworkReply output(input);
    output.json = VT::variantFromJsonBytes(output.body);
    if (!output.errorString.isEmpty()) {
        const QVariantMap object = output.json.toMap();
        // The order is the priority. For {"description": "", "detail": {"a": 1}, "message": "bad"}
        // the empty text and the nested object are passed over and "bad" becomes the detail. JSON
        // that is not an object converts to an empty map and leaves the detail as it was.
        static const char *const detailKeys[] = {"description", "detail", "error_message", "message"};
        for (const char *key : detailKeys) {
            const QString text = detailText(object.value(QString::fromLatin1(key)));
            if (!text.isEmpty()) {
                output.errorDetail = text;
                break;
            }
        }
    }
    VT_LOG(VT::Log::Trace, QStringLiteral("_NetworkReplyWrapper::parseJson - end of parsing"));
    return output;
}

void NetworkReplyWrapper::handleJsonParsingFinished()
{
    // When the reply dies during the parse, onReplyDestroyed calls this directly and the watcher's
    // own signal may still follow. The phase test lets only the first call through.
    if (m_phase != Phase::Parsing)
        return;
    m_phase = Phase::Finished;
    VT_LOG(VT::Log::Trace, QStringLiteral("%1, _NetworkReplyWrapper::handleJsonParsingFinished").arg(address(this)));
    NetworkReply parsed = m_jsonWatcher->future().result();
    m_result = std::move(parsed);
    VT_LOG(VT::Log::Trace,
           QStringLiteral("%1, _NetworkReplyWrapper::handleJsonParsingFinished emit finished").arg(address(this)));
    // In the normal case this deletion leads to onReplyDestroyed, which emits the result. Called
    // from there, the pointer is already null and the emission follows on return.
    if (m_currentReply)
        m_currentReply->deleteLater();
}

// What a cancel does depends on the phase. Before a reply is attached the wrapper just goes away
// without emitting a result. A running transfer is aborted and reports through handleFinished.
// Once parsing has begun the answer is complete, so it is delivered as if nothing had happened.
void NetworkReplyWrapper::cancel()
{
    switch (m_phase) {
    case Phase::Waiting:
        deleteLater();
        return;
    case Phase::Receiving:
    case Phase::Streaming:
        stopAttempt(Stop::Cancelled);
        return;
    case Phase::Pausing:
        // Cancelled while waiting to retry: the failed attempt is the answer.
        m_stop = Stop::Cancelled;
        finishFrom(m_currentReply);
        return;
    case Phase::Parsing:
    case Phase::Finished:
        return;
    }
}

void NetworkReplyWrapper::onSslErrors(const QList<QSslError> &errors)
{
    // sender() is valid only while a signal is being delivered, so this slot cannot be called
    // directly.
    QNetworkReply *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    const QSslConfiguration requestConfiguration = reply->request().sslConfiguration();
    const QSslSocket::PeerVerifyMode mode = requestConfiguration.peerVerifyMode();
    if (mode == QSslSocket::VerifyNone || mode == QSslSocket::QueryPeer) {
        // The caller asked for no verification.
        reply->ignoreSslErrors();
        return;
    }

    // The chain comes from the reply's configuration, which describes the connection, while the
    // mode above comes from the request as the caller set it up. If no chain is available, the
    // certificate named in the first error stands in for it.
    QList<QSslCertificate> chain = reply->sslConfiguration().peerCertificateChain();
    if (chain.isEmpty() && !errors.isEmpty() && !errors.first().certificate().isNull())
        chain.append(errors.first().certificate());

    // A host-name mismatch is acceptable only from a server whose certificate
    // comes from one of the daemon's own CAs (the management server's),
    // never from a public authority.
    const bool onlyNameMismatch =
        !errors.isEmpty() && std::all_of(errors.begin(), errors.end(), [](const QSslError &e) {
            return e.error() == QSslError::HostNameMismatch;
        });
    // Both conditions are needed: one further error, such as an expired certificate, makes the
    // first one false and the exchange fails. The explicit test for an empty list matters because
    // all_of is true for no elements.
    if (onlyNameMismatch && chainsToCaFolder(chain, m_trustStoreFolder)) {
        reply->ignoreSslErrors();
        return;
    }
    // There is no platform judgement to fall back on here: every other error
    // fails the exchange.
    for (const QSslError &error : errors)
        VT_LOG(VT::Log::Fatal, QStringLiteral("SSL Error connecting to vtxserver %1").arg(error.errorString()));
}

} // namespace NetworkPrivate
