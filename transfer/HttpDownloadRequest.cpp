/*
 * Builds the value of an HTTP Range header: start 0 with an inclusive end of 99 gives
 * "bytes=0-99".
 */
#include "transfer/HttpDownloadRequest.h"

namespace VT {

QByteArray makeRangeHeaderValue(const ByteRange &range)
{
    if (range.start == 0 && !range.hasEnd)
        return {};
    QByteArray value = QByteArrayLiteral("bytes=") + QByteArray::number(range.start) + '-';
    if (range.hasEnd)
        value += QByteArray::number(range.end);
    return value;
}

} // namespace VT
