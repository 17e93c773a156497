#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <memory>

class QFileDevice;
class QUrl;

namespace VT {

// The part of a remote resource that a local file holds: `start` is the
// resource offset of the file's first byte, `end` the inclusive last offset,
// meaningful only with `hasEnd`. A whole resource is start 0 without end.
struct ByteRange
{
    qint64 start = 0;
    quint64 end = 0;
    bool hasEnd = false;
};

// The value of an HTTP "Range" header for the range: empty for a whole
// resource (no header is sent), "bytes=S-" without an end, "bytes=S-E" with
// one.
QByteArray makeRangeHeaderValue(const ByteRange &range);

} // namespace VT

// One download of DownloadManager. The caller keeps the URL and the output
// device alive until the call returns; the device may be closed and is
// opened for writing without losing what it already holds, which is where
// the download resumes.
struct HttpDownloadRequest
{
    const QUrl &url;
    std::shared_ptr<QFileDevice> &output;
    qint64 transferTimeoutSeconds = 10; // inactivity time-out of one attempt
    qint32 maxRetries = 10;             // attempts after the first
    VT::ByteRange range;
};
