#include "network/NetworkReplyWrapper.h"

#include "core/JsonHelpers.h"
#include "core/Log.h"
#include "network/CaFolderTrust_p.h"
#include "network/NetworkManagerWorker_p.h"

#include <QBuffer>
#include <QFileDevice>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace {

constexpr int kMaxRetries = 3;
constexpr int kRetryDelayMs = 1000;
constexpr int kMaxRedirects = 10;

const char kSinkNotRestored[] = "the sink could not be restored after a failed attempt";

QString address(const void *object)
{
    return QStringLiteral("0x%1").arg(quintptr(object), 0, 16);
}

QString rawText(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes);
}

bool isJsonContentType(const QByteArray &contentType)
{
    static const QRegularExpression jsonType(QStringLiteral("application/(vnd\\.vantrell\\.api\\.v\\d+\\+)?json"));
    return jsonType.match(QString::fromLatin1(contentType)).hasMatch()
           || contentType.contains("text/javascript; charset=utf-8");
}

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
    m_result.sink = std::move(sink);
    m_elapsedTimer.start();
    VT_LOG(VT::Log::Trace, QStringLiteral("%1, _NetworkReplyWrapper::_NetworkReplyWrapper").arg(address(this)));
    connect(m_jsonWatcher, &QFutureWatcherBase::finished, this, &NetworkReplyWrapper::handleJsonParsingFinished);
}

NetworkReplyWrapper::~NetworkReplyWrapper() = default;

void NetworkReplyWrapper::setReply(QNetworkReply *reply)
{
    VT_LOG(VT::Log::Trace,
           QStringLiteral("%1, _NetworkReplyWrapper::setReply - reply is : %2").arg(address(this), address(reply)));
    if (m_currentReply) {
        disconnect(m_currentReply, nullptr, this, nullptr);
        m_currentReply->deleteLater();
    } else {
        m_result.request = reply->request();
    }
    m_currentReply = reply;

    if (QIODevice *sink = m_result.sink.get()) {
        if (!sink->isOpen())
            sink->open(QIODevice::ReadWrite);
        if (m_sinkOrigin == -1 && !sink->isSequential()) {
            m_sinkOrigin = sink->pos();
            m_sinkEndsAtOrigin = sink->pos() == sink->size();
        }
        m_rangeChecked = false;
        connect(reply, &QIODevice::readyRead, this, &NetworkReplyWrapper::handleReadyRead);
    }
    connect(reply, &QNetworkReply::sslErrors, this, &NetworkReplyWrapper::onSslErrors);
    connect(reply, &QNetworkReply::finished, this, &NetworkReplyWrapper::handleFinished);
    connect(reply, &QObject::destroyed, this, &NetworkReplyWrapper::onReplyDestroyed);
}

void NetworkReplyWrapper::handleReadyRead()
{
    QNetworkReply *reply = m_currentReply;
    if (!reply || !m_sinkWriteError.isEmpty())
        return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status > 299)
        return;
    if (!m_rangeChecked) {
        m_rangeChecked = true;
        if (!checkRangeReply()) {
            reply->abort();
            return;
        }
    }
    const QByteArray data = reply->readAll();
    QIODevice *sink = m_result.sink.get();
    if (sink && !data.isEmpty() && sink->write(data) != data.size()) {
        // Dropping bytes would leave a file with a hole that reads as a
        // finished download.
        m_sinkWriteError = sink->errorString();
        VT_LOG(VT::Log::Fatal, QStringLiteral("NetworkReplyWrapper: cannot write to the download sink: %1, aborting")
                                   .arg(m_sinkWriteError));
        reply->abort();
    }
}

bool NetworkReplyWrapper::checkRangeReply()
{
    QIODevice *sink = m_result.sink.get();
    if (!sink || m_sinkOrigin == -1 || sink->isSequential())
        return true;
    const QByteArray range = m_currentReply->request().rawHeader(QByteArrayLiteral("Range"));
    if (range.isEmpty())
        return true;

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

    if (!openEnded) {
        VT_LOG(VT::Log::Fatal,
               QStringLiteral("NetworkReplyWrapper: server ignored '%1' and sent the whole resource, aborting")
                   .arg(rawText(range)));
        return false;
    }

    const qint64 restart = m_sinkOrigin - requestedStart;
    if (restart < 0) {
        VT_LOG(VT::Log::Fatal,
               QStringLiteral(
                   "NetworkReplyWrapper: server ignored '%1' and the sink only holds part of the resource, aborting")
                   .arg(rawText(range)));
        return false;
    }
    if (restart == sink->pos())
        return true;
    VT_LOG(VT::Log::Warn, QStringLiteral("NetworkReplyWrapper: server ignored '%1', restarting the download at %2")
                              .arg(rawText(range), QString::number(restart)));
    if (!sink->seek(restart)) {
        VT_LOG(VT::Log::Fatal,
               QStringLiteral("NetworkReplyWrapper: cannot rewind the download sink to %1, aborting").arg(restart));
        return false;
    }
    if (!truncateSink(restart))
        return false;
    m_sinkOrigin = restart;
    m_rangeDropped = true;
    return true;
}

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
    if (m_redirectCount >= kMaxRedirects) {
        *networkError = QNetworkReply::TooManyRedirectsError;
        return QStringLiteral("Too many redirects (more than %1) for %2")
            .arg(kMaxRedirects)
            .arg(m_result.request.url().toString());
    }
    return {};
}

void NetworkReplyWrapper::handleFinished()
{
    QNetworkReply *reply = m_currentReply;
    if (!reply)
        return;
    const QVariant target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
    const bool hasTarget = target.isValid() && !target.isNull() && !target.toUrl().isEmpty();
    const bool retryable = isRetryableNetworkError(reply->error()) && m_sinkWriteError.isEmpty() && !m_cancelled;

    enum class Next {
        Redirect,
        Retry,
        Finish
    };
    Next next = Next::Finish;
    if (hasTarget && !m_cancelled)
        next = Next::Redirect;
    else if (retryable && m_result.retryCount < kMaxRetries)
        next = Next::Retry;

    QNetworkRequest request = reply->request();
    QUrl redirectUrl;
    if (next == Next::Redirect) {
        redirectUrl = request.url().resolved(target.toUrl());
        m_refusedRedirectText = redirectRefusal(request.url(), redirectUrl, &m_refusedRedirectError);
        if (!m_refusedRedirectText.isEmpty()) {
            VT_LOG(VT::Log::Fatal, QStringLiteral("NetworkReplyWrapper: %1").arg(m_refusedRedirectText));
            next = Next::Finish;
        }
    }
    if (next != Next::Finish && !resetStreamToOrigin()) {
        m_sinkRestoreFailed = true;
        next = Next::Finish;
    }
    if (next == Next::Finish) {
        finishFrom(reply);
        return;
    }

    if (m_rangeDropped)
        request.setRawHeader(QByteArrayLiteral("Range"), QByteArray());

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
               .arg(reply->errorString(), QString::number(m_result.retryCount), request.url().toString()));
    QTimer::singleShot(kRetryDelayMs, this, [this, request] {
        if (m_cancelled) {
            if (!m_completed && m_currentReply)
                finishFrom(m_currentReply);
            return;
        }
        resend(request);
    });
}

void NetworkReplyWrapper::finishFrom(QNetworkReply *reply)
{
    // Bytes of an accepted 2xx body still waiting in the reply belong in the sink.
    if (QIODevice *sink = m_result.sink.get(); sink && m_rangeChecked && m_sinkWriteError.isEmpty()
                                               && reply->error() == QNetworkReply::NoError
                                               && reply->bytesAvailable() > 0) {
        const QByteArray data = reply->readAll();
        if (sink->write(data) != data.size())
            m_sinkWriteError = sink->errorString();
    }

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    m_result.networkError = reply->error();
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
        m_result.errorString = reply->errorString();
    if (!m_refusedRedirectText.isEmpty()) {
        m_result.networkError = m_refusedRedirectError;
        m_result.errorString = m_refusedRedirectText;
    }
    if (!m_sinkWriteError.isEmpty()) {
        if (m_result.errorString.isEmpty())
            m_result.errorString = QStringLiteral("Download aborted");
        m_result.errorDetail = QStringLiteral("the download sink could not be written: %1").arg(m_sinkWriteError);
    }
    if (m_sinkRestoreFailed) {
        if (m_result.errorString.isEmpty())
            m_result.errorString = QStringLiteral("Download aborted");
        m_result.errorDetail = QString::fromLatin1(kSinkNotRestored);
    }
    if (reply->bytesAvailable() > 0)
        m_result.body = reply->readAll();
    m_completed = true;

    if (!m_result.sink && isJsonContentType(reply->rawHeader(QByteArrayLiteral("Content-Type")))) {
        VT_LOG(VT::Log::Trace,
               QStringLiteral("%1, _NetworkReplyWrapper::handleFinished - Json, start parsing").arg(address(this)));
        m_jsonPending = true;
        m_jsonWatcher->setFuture(QtConcurrent::run(&NetworkReplyWrapper::parseJson, NetworkReply(m_result)));
        return;
    }
    VT_LOG(VT::Log::Trace,
           QStringLiteral("%1, _NetworkReplyWrapper::handleFinished - No Json, done").arg(address(this)));
    reply->deleteLater();
}

bool NetworkReplyWrapper::resetStreamToOrigin()
{
    QIODevice *sink = m_result.sink.get();
    if (!sink || m_sinkOrigin == -1 || sink->isSequential())
        return true;
    const qint64 written = sink->pos() - m_sinkOrigin;
    if (written <= 0)
        return true;
    if (!sink->seek(m_sinkOrigin)) {
        VT_LOG(VT::Log::Fatal,
               QStringLiteral("NetworkReplyWrapper: cannot rewind the download sink to %1").arg(m_sinkOrigin));
        return false;
    }
    if (!truncateSink(m_sinkOrigin))
        return false;
    VT_LOG(VT::Log::Debug,
           QStringLiteral("NetworkReplyWrapper::resetStreamToOrigin() discarded %1 bytes from the failed attempt")
               .arg(written));
    return true;
}

bool NetworkReplyWrapper::truncateSink(qint64 offset)
{
    if (!m_sinkEndsAtOrigin) {
        VT_LOG(VT::Log::Fatal,
               QStringLiteral("NetworkReplyWrapper: sink holds data past %1 that is not ours to drop").arg(offset));
        return false;
    }
    QIODevice *sink = m_result.sink.get();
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
    if (QIODevice *device = m_requestBody.device().get())
        device->seek(0);
    const QByteArray verb = request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
    setReply(NetworkManagerWorker::sendByBodyKind(m_currentReply->manager(), request, verb, m_requestBody));
}

void NetworkReplyWrapper::onReplyDestroyed()
{
    m_currentReply = nullptr;
    if (m_jsonPending) {
        // The worker went away while the parse ran; the parse is short.
        m_jsonWatcher->waitForFinished();
        handleJsonParsingFinished();
    }
    if (!m_completed) {
        // The network thread stopped under this exchange: whatever was
        // received so far is no answer.
        m_result.networkError = QNetworkReply::OperationCanceledError;
        m_result.statusCode = -m_result.networkError;
        m_result.errorString = QStringLiteral("The HTTP engine shut down before the exchange finished");
        m_result.elapsedMs = m_elapsedTimer.elapsed();
    }
    emit finished(std::move(m_result));
    deleteLater();
}

void NetworkReplyWrapper::finishUnsent(const QNetworkRequest &request, const QString &errorText)
{
    m_result.request = request;
    m_result.networkError = QNetworkReply::OperationCanceledError;
    m_result.statusCode = -m_result.networkError;
    m_result.errorString = errorText;
    m_completed = true;
    emit finished(std::move(m_result));
}

NetworkReply NetworkReplyWrapper::parseJson(const NetworkReply &input)
{
    NetworkReply output(input);
    output.json = VT::variantFromJsonBytes(output.body);
    if (!output.errorString.isEmpty()) {
        const QVariantMap object = output.json.toMap();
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
    if (!m_jsonPending)
        return;
    m_jsonPending = false;
    VT_LOG(VT::Log::Trace, QStringLiteral("%1, _NetworkReplyWrapper::handleJsonParsingFinished").arg(address(this)));
    NetworkReply parsed = m_jsonWatcher->future().result();
    m_result = std::move(parsed);
    VT_LOG(VT::Log::Trace,
           QStringLiteral("%1, _NetworkReplyWrapper::handleJsonParsingFinished emit finished").arg(address(this)));
    if (m_currentReply)
        m_currentReply->deleteLater();
}

void NetworkReplyWrapper::cancel()
{
    m_cancelled = true;
    if (!m_currentReply) {
        deleteLater();
        return;
    }
    if (m_currentReply->isRunning())
        m_currentReply->abort();
    else if (!m_completed)
        finishFrom(m_currentReply); // cancelled during the pause before a retry
}

void NetworkReplyWrapper::onSslErrors(const QList<QSslError> &errors)
{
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
