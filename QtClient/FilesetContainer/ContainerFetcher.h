#pragma once

#include <QString>
#include <QtGlobal>

namespace VT {

// What a fileset container asks of the connection that fetches its
// container file: one fork, with the connection's own retries and
// fall-over. The server connection implements it; the caller hands it to
// the container's download functions. Main thread.
class ContainerFetcher
{
public:
    virtual ~ContainerFetcher();

    // Fetches the fork into targetPath: a request status (0 success: the
    // file holds the whole fork and its CRC matched).
    virtual int downloadFile(quint64 fileNumber, qint32 version, char fork, const QString &targetPath) = 0;
    // The name of a request status for log lines ("success", "askAgain").
    virtual QString requestStatusText(int status) const = 0;
};

} // namespace VT
