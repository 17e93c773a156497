/*
 * Downloads a URL into a file over HTTPS, either through the Tornel that the messaging connection
 * uses or directly from the host. downloadUrl picks the route, builds the matching request and
 * passes it to executeDownloadRequest, which retries and resumes. Both routes append to the same
 * output, so a direct download continues after the bytes the Tornel route left there. Failures are
 * reported as exceptions, and those of the Tornel route lead to the direct one when the caller
 * allows it.
 */
#include "transfer/DownloadManager.h"

#include "core/Log.h"
#include "messaging/MessagingControllerBase.h"
#include "network/NetworkManager.h"
#include "security/RevocationLists.h"
#include "security/Security.h"
#include "transfer/TransferSleeper.h"

#include <QFileDevice>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <stdexcept>

namespace {

// Marks a request whose peer must not be in the revocation lists: a
// Tornel's certificate comes from the CA for clients, whose lists the daemon
// keeps.
constexpr auto kCheckPeerRevocation = QNetworkRequest::Attribute(QNetworkRequest::User + 30);

std::string text(const QString &value)
{
    return value.toStdString();
}

// The announced total of a reply: the number after the last "/" of
// Content-Range (the whole value without one), 0 when it is none ("*").
qint64 announcedTotal(const QByteArray &contentRange)
{
    const qsizetype slash = contentRange.lastIndexOf('/');
    const QByteArray number = slash < 0 ? contentRange : contentRange.mid(slash + 1);
    bool ok = false;
    const qint64 total = number.trimmed().toLongLong(&ok);
    return ok ? total : 0;
}

} // namespace

DownloadManager::DownloadManager(msg::MessagingControllerBase *controller, const Security *security)
    : m_controller(controller)
    , m_security(security)
{ }

DownloadManager::~DownloadManager() = default;

void DownloadManager::downloadUrl(const HttpDownloadRequest &request, bool allowDirect)
{
    // Read once, so the check after the block judges the same state: a Tornel attempt that failed
    // with allowDirect set goes on to the direct request and not to the logic_error.
    const bool viaTornel = isConnectedViaTornel();
    if (viaTornel) {
        try {
            QNetworkRequest tornel = createTornelRequest(request.url, request.transferTimeoutSeconds);
            VT_LOG(VT::Log::Info, QStringLiteral("[DownloadManager::%1] Trying tornel to download via HTTP filesets")
                                      .arg(QLatin1String("downloadUrl")));
            executeDownloadRequest(tornel, request);
            return;
        } catch (const std::exception &e) {
            // Without the direct route the Tornel's own error is what the caller gets.
            if (!allowDirect)
                throw;
            VT_LOG(VT::Log::Info, QStringLiteral("[DownloadManager::%1] Tornel download failed: %2. Falling back to "
                                                 "download directly from URL...")
                                      .arg(QLatin1String("downloadUrl"), QString::fromStdString(e.what())));
        }
    }
    if (!viaTornel && !allowDirect)
        throw std::logic_error("Client is not connected to NATS via tornel");
    // Throws for a URL that is not https, also after a failed Tornel attempt; the caller then sees
    // this error, and the Tornel's is only in the log.
    QNetworkRequest direct = createDirectRequest(request.url, request.transferTimeoutSeconds);
    executeDownloadRequest(direct, request);
}

// Judged by the port of the connected messaging server alone. Without a controller the URL is
// empty and its port is -1, so the answer is no.
bool DownloadManager::isConnectedViaTornel()
{
    return natsServerUrl().port() == kTornelBusPort;
}

QUrl DownloadManager::natsServerUrl()
{
    if (!m_controller)
        return {};
    return QUrl(QString::fromStdString(m_controller->connectedServer()), QUrl::TolerantMode);
}

// Builds a request that goes to the Tornel but still names the original target. Only scheme, host
// and port are replaced; path and query stay, and the Host and X-Forwarded-Proto headers carry
// what was replaced.
QNetworkRequest DownloadManager::createTornelRequest(const QUrl &url, qint64 transferTimeoutSeconds)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> trusted;
    if (m_security) {
        // The client's own certificate and key let the Tornel authenticate it during the
        // handshake. Without a security object there is neither an identity nor a trusted CA.
        const CertAndPKey identity = m_security->loadCertAndPKey();
        tls.setLocalCertificate(identity.certificate());
        tls.setPrivateKey(identity.key());
        // FixedString takes the path literally, so characters such as * or [ in it are not read as
        // a pattern.
        trusted = QSslCertificate::fromPath(m_security->caForClientsPath(), QSsl::Pem,
                                            QSslCertificate::PatternSyntax::FixedString);
    }
    // An empty list trusts nothing: the Tornel must chain to the CA for
    // clients, never to a public authority.
    tls.setCaCertificates(trusted);

    QString requestedHost = url.host(QUrl::FullyDecoded);
    // port() is -1 when the URL names none, and the header then holds the bare host. Host "files"
    // with port 8443 gives "files:8443".
    if (url.port() > 0)
        requestedHost += QStringLiteral(":%1").arg(url.port());

    QUrl tornelUrl(url);
    // The Tornel serves files on the machine that holds the messaging connection, only on another
    // port.
    tornelUrl.setHost(natsServerUrl().host());
    tornelUrl.setPort(kTornelHttpsPort);
    tornelUrl.setScheme(QStringLiteral("https"));

    QNetworkRequest request(tornelUrl);
    request.setSslConfiguration(tls);
    request.setRawHeader(QByteArrayLiteral("Host"), requestedHost.toUtf8());
    request.setRawHeader(QByteArrayLiteral("X-Forwarded-Proto"), url.scheme().toUtf8());
    // Qt takes milliseconds and counts the time without any transferred byte, so a long download
    // that keeps moving is not cut off.
    request.setTransferTimeout(int(transferTimeoutSeconds * 1000));
    // Only Tornel requests carry this mark. On a direct request the attribute is unset and reads
    // as false, so executeDownloadRequest skips the revocation check.
    request.setAttribute(kCheckPeerRevocation, true);
    return request;
}

QNetworkRequest DownloadManager::createDirectRequest(const QUrl &url, qint64 transferTimeoutSeconds)
{
    // Fileset data is only taken from an authenticated peer; a plain address
    // leaves the download to the binary protocol.
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        throw std::runtime_error(text(QStringLiteral("[DownloadManager::%1] Refusing to download %2: not an https URL")
                                          .arg(QLatin1String("createDirectRequest"), url.toString())));
    QNetworkRequest request(url);
    request.setTransferTimeout(int(transferTimeoutSeconds * 1000));
    return request;
}

// Repeats the request until the file holds what is expected, asking each time only for the part
// still absent. The file starts at range.start of the resource, so its size plus that start is the
// position reached. Throws std::runtime_error when the file cannot be opened, the peer is revoked,
// the file is too long or the retries run out.
void DownloadManager::executeDownloadRequest(QNetworkRequest &request, const HttpDownloadRequest &download)
{
    static const QLatin1String self("executeDownloadRequest");
    QFileDevice *device = download.output.get();
    // Append keeps what an earlier attempt or an earlier route wrote: that is
    // where the download resumes.
    if (!device || (!device->isOpen() && !device->open(QIODevice::WriteOnly | QIODevice::Append)))
        throw std::runtime_error(
            text(QStringLiteral("Failed to download file %1: %2")
                     .arg(device ? device->fileName() : QStringLiteral("None"),
                          device ? device->errorString() : QStringLiteral("File was not specified"))));
    const QString name = download.url.fileName();
    const VT::ByteRange &range = download.range;
    const bool checkPeer = request.attribute(kCheckPeerRevocation).toBool();

    for (qint32 attempt = 0;; ++attempt) {
        const qint64 held = device->size();
        // A device that the caller opened may stand elsewhere; writing has to go on at the end.
        device->seek(held);
        VT::ByteRange work = range;
        // For a range of 100 to 299 with 50 bytes held, the request starts at 150. With all 200
        // held the start would be 300, past the end, and the function returns below.
        work.start += held;
        // A closed range that is already complete needs no exchange.
        if (range.hasEnd && quint64(work.start) > range.end)
            return;
        const QByteArray rangeValue = VT::makeRangeHeaderValue(work);
        // Set anew on each pass, because the start moves with every byte an earlier attempt saved.
        request.setRawHeader(QByteArrayLiteral("Range"), rangeValue);
        const QString rangeText = rangeValue.isEmpty() ? QStringLiteral("none") : QString::fromLatin1(rangeValue);

        const NetworkReply reply = NetworkManager::blockingGet(request, download.output);
        const QByteArray contentRange = reply.rawHeader(QByteArrayLiteral("Content-Range"));

        // Comes before the result is looked at, so a revoked peer's reply is refused whether it
        // succeeded or failed. The throw also skips the remaining retries; downloadUrl can still
        // turn to the direct route.
        if (checkPeer && VT::isCertificateRevoked(reply.peerCertificate)) {
            // Nothing a revoked peer sent may stay for the next route to
            // resume after.
            device->resize(held);
            VT_LOG(VT::Log::Fatal, QStringLiteral("[DownloadManager::%1] The Tornel's certificate %2 is revoked")
                                       .arg(self, reply.peerCertificate.subjectDisplayName()));
            throw std::runtime_error(
                text(QStringLiteral("[DownloadManager::%1] Tornel certificate is revoked, %2 not downloaded")
                         .arg(self, name)));
        }

        if (reply.errorString.isEmpty()) {
            device->flush();
            // A position in the resource, not a file size, so that it can be compared with the
            // total: start 100 and 200 bytes in the file give 300.
            const qint64 onDisk = range.start + device->size();
            // The total comes from Content-Range if it has one, otherwise from the content length
            // of a 200 reply. A 206 reply's content length covers only the part that was sent, so
            // it is not used. A closed range overrides both: end 299 gives 300.
            qint64 expected = announcedTotal(contentRange);
            if (expected < 1 && reply.statusCode == 200)
                expected = qint64(reply.contentLength);
            // With an end the slice's own length is what the file must hold.
            if (range.hasEnd)
                expected = qint64(range.end) + 1;
            // Without a known total there is nothing to compare, and a reply without an error
            // counts as complete.
            const bool mismatch = expected > 0 && expected != onDisk;
            const QString result =
                QStringLiteral("[DownloadManager::%1] Downloaded %2 after %3 retries: %4 bytes, expected %5 (Range %6, "
                               "HTTP %7, Content-Range '%8')")
                    .arg(self, name, QString::number(attempt), QString::number(onDisk),
                         expected < 1 ? QStringLiteral("unknown") : QString::number(expected), rangeText,
                         QString::number(reply.statusCode), QString::fromLatin1(contentRange));
            if (!mismatch) {
                if (attempt > 0)
                    VT_LOG(VT::Log::Info, result);
                return;
            }
            // A file that is too short goes on to the retry. With 260 reached of 300 expected, the
            // next pass asks for the bytes from 260 on.
            VT_LOG(VT::Log::Fatal, result);
            // More bytes than the resource has cannot be mended by resuming.
            if (onDisk > expected)
                throw std::runtime_error(
                    text(QStringLiteral("[DownloadManager::%1] %2 holds %3 bytes, expected %4")
                             .arg(self, name, QString::number(onDisk), QString::number(expected))));
        } else if (reply.networkError == QNetworkReply::TimeoutError) {
            VT_LOG(VT::Log::Fatal, QStringLiteral("[DownloadManager::%1] Timeout while downloading %2 (Range %3, HTTP "
                                                  "%4, Content-Range '%5', %6 bytes on disk). Retrying... (Attempt "
                                                  "%7, %8)")
                                       .arg(self, name, rangeText, QString::number(reply.statusCode),
                                            QString::fromLatin1(contentRange), QString::number(device->size()),
                                            QString::number(attempt), QString::number(download.maxRetries)));
        } else {
            // The reply's body is preferred in the log, since a server often explains the refusal
            // there; the network error's text stands in when the body is empty.
            VT_LOG(VT::Log::Fatal,
                   QStringLiteral("[DownloadManager::%1] Failed to download %2 (Range %3, HTTP %4, Content-Range '%5', "
                                  "%6 bytes on disk): %7. Retrying... (Attempt %8, %9)")
                       .arg(self, name, rangeText, QString::number(reply.statusCode), QString::fromLatin1(contentRange),
                            QString::number(device->size()),
                            reply.body.isEmpty() ? reply.errorMessage() : QString::fromUtf8(reply.body),
                            QString::number(attempt), QString::number(download.maxRetries)));
        }
        // Attempts count from 0, so maxRetries of 3 allows four requests with three pauses between
        // them. The bytes received so far stay in the file for a later call to resume from.
        if (attempt >= download.maxRetries)
            throw std::runtime_error(text(
                QStringLiteral("[DownloadManager::%1] Max retries reached. Failed to download %2.").arg(self, name)));
        VT::TransferSleeper::current().sleepMs(kRetryPauseMs);
    }
}
