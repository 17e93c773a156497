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

    // What the HTTPS way did with a container.
    enum class HttpsContainerOutcome {
        Stored,    // the whole container is at containerPath
        TryLater,  // published but not ready yet: the caller should ask again later
        UseLegacy, // not published this way, or it failed: fetch it with downloadFile
    };
    // Fetches the container over HTTPS when the server publishes the
    // revision so, unpacked into containerPath. Never throws. Without an
    // HTTPS way (the default) always UseLegacy.
    virtual HttpsContainerOutcome fetchContainerOverHttps(quint32 revisionId, quint32 version,
                                                          const QString &containerPath);
};

} // namespace VT
