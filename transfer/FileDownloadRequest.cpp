/*
 * Renders a request as text for logs, leaving out targetFilePath and option.
 */
#include "transfer/FileDownloadRequest.h"

QString FileDownloadRequest::toString() const
{
    return QStringLiteral("FileDownloadRequest{fileNumber=%1, version=%2, extension=%3, crc=%4}")
        .arg(fileNumber)
        .arg(version)
        .arg(QLatin1Char(extension))
        .arg(crc);
}
