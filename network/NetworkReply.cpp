/*
 * Moves finished reply records between owners and answers three questions about them: the combined
 * error text, one header's value, and how long to wait before asking again. Move assignment is
 * built on the move constructor, so the source ends in the same state either way. The retry
 * interval is read through the same case-insensitive header lookup that callers use.
 */
#include "network/NetworkReply.h"

#include "core/Log.h"

namespace {
constexpr int kDefaultRetryAfterSec = 60;
constexpr int kMaxRetryAfterSec = 600;
} // namespace

NetworkReply::NetworkReply(NetworkReply &&other) noexcept
    : statusCode(other.statusCode)
    , networkError(other.networkError)
    , location(std::move(other.location))
    , contentLength(other.contentLength)
    , lastModified(std::move(other.lastModified))
    , elapsedMs(other.elapsedMs)
    , sink(std::move(other.sink))
    , body(std::move(other.body))
    , json(std::move(other.json))
    , errorString(std::move(other.errorString))
    , errorDetail(std::move(other.errorDetail))
    , request(std::move(other.request))
    , peerCertificate(std::move(other.peerCertificate))
    , rawHeaders(std::move(other.rawHeaders))
    , cookies(std::move(other.cookies))
    , retryCount(other.retryCount)
{
    // Clearing makes the emptied fields certain whatever the member moves left behind; the numeric
    // fields of `other` keep their old values.
    other.sink.reset();
    other.rawHeaders.clear();
    other.cookies.clear();
    other.location.clear();
    other.errorString.clear();
    other.errorDetail.clear();
    other.body.clear();
}

NetworkReply &NetworkReply::operator=(NetworkReply &&other) noexcept
{
    // Self-assignment must skip the block, since building `moved` would empty the object itself.
    // The swaps hand the old values to `moved`, which releases them at the end of the block.
    if (this != &other) {
        NetworkReply moved(std::move(other));
        statusCode = moved.statusCode;
        networkError = moved.networkError;
        location.swap(moved.location);
        contentLength = moved.contentLength;
        lastModified.swap(moved.lastModified);
        elapsedMs = moved.elapsedMs;
        sink.swap(moved.sink);
        body.swap(moved.body);
        json.swap(moved.json);
        errorString.swap(moved.errorString);
        errorDetail.swap(moved.errorDetail);
        request.swap(moved.request);
        peerCertificate.swap(moved.peerCertificate);
        rawHeaders.swap(moved.rawHeaders);
        cookies.swap(moved.cookies);
        retryCount = moved.retryCount;
    }
    return *this;
}

QString NetworkReply::errorMessage() const
{
    if (errorDetail.isEmpty())
        return errorString;
    return errorString + QStringLiteral(": ") + errorDetail;
}

QByteArray NetworkReply::rawHeader(const QByteArray &name) const
{
    for (const RawHeaderPair &pair : rawHeaders) {
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
            return pair.second;
    }
    return {};
}

int parseRetryAfter(const NetworkReply &reply)
{
    bool ok = false;
    const int seconds = reply.rawHeader(QByteArrayLiteral("Retry-After")).toInt(&ok);
    // A number too large for an int lands here too, so "99999999999" gives 60 while "900" and "0"
    // both give 600.
    if (!ok)
        return kDefaultRetryAfterSec;
    if (seconds >= 1 && seconds <= kMaxRetryAfterSec)
        return seconds;
    VT_LOG(VT::Log::Trace, QStringLiteral("Received an invalid retry after interval: %1 sec, defaulting to: %2 sec")
                               .arg(seconds)
                               .arg(kMaxRetryAfterSec));
    return kMaxRetryAfterSec;
}
