/*
 * Makes sure a fileset's container is on disk, downloading it when it is missing. A fetcher is
 * asked for HTTPS delivery first and may store the container, ask for a later attempt or hand over
 * to the legacy transfer. The legacy path writes to a temporary file and then moves it to the
 * container's path, so that path's existence serves as the sign of a finished download. The
 * methods return 0 on success and a nonzero code otherwise.
 */
#include "QtClient/FilesetContainer/ContainerFetcher.h"
#include "QtClient/FilesetContainer/FilesetContainer.h"
#include "core/Log.h"
#include "core/RenameOrCopyFile.h"

#include <QFile>

namespace VT {

namespace {
const char *const kTag = "downloadFilesetContainer";
constexpr int kCannotLoadData = 13;
} // namespace

ContainerFetcher::~ContainerFetcher() = default;

// A fetcher that does not override this sends every download down the legacy path.
ContainerFetcher::HttpsContainerOutcome ContainerFetcher::fetchContainerOverHttps(quint32, quint32, const QString &)
{
    return HttpsContainerOutcome::UseLegacy;
}

int FilesetContainer::downloadFilesetContainer(ContainerFetcher &fetcher)
{
    const QString path = containerFolder();
    // Existence alone counts here; the content is not examined again.
    if (QFile::exists(path)) {
        VT_LOG(Log::Trace, QStringLiteral("[%1] Found local Fileset on disk: %2").arg(QLatin1String(kTag), path));
        return 0;
    }

    switch (fetcher.fetchContainerOverHttps(m_revisionId, m_version, path)) {
    case ContainerFetcher::HttpsContainerOutcome::Stored:
        return 0;
    case ContainerFetcher::HttpsContainerOutcome::TryLater:
        return kCannotLoadData;
    case ContainerFetcher::HttpsContainerOutcome::UseLegacy:
        break;
    }

    // The fork arrives in a temporary file beside the container and takes
    // its place only when it is complete and its CRC matched.
    const QString temporary = path + QStringLiteral(".tmp");
    QFile file(temporary);
    // Truncating discards what an interrupted attempt left behind. A failure returns Qt's file
    // error number, for example 5 for OpenError, and not kCannotLoadData.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        VT_LOG(Log::Fatal, QStringLiteral("Unable to open file for writing: %1   [Path name attempted: %2]")
                               .arg(file.errorString(), temporary));
        return int(file.error());
    }
    file.close();
    // The empty file is created and restricted to its owner before the fetcher is given its path,
    // so the restriction comes ahead of the content.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    const int result = fetcher.downloadFile(m_revisionId, qint32(m_version), 'F', temporary);
    // The fetcher's own code appears only in the log; the caller gets kCannotLoadData whatever the
    // cause.
    if (result != 0) {
        QFile::remove(temporary);
        VT_LOG(Log::Fatal,
               QStringLiteral("[%1] Unable to download fs container for %2 (version %3).  Error code: %4 (%5)")
                   .arg(QLatin1String(kTag), displayName(true))
                   .arg(m_version)
                   .arg(result)
                   .arg(fetcher.requestStatusText(result)));
        return kCannotLoadData;
    }
    VT_LOG(Log::Trace,
           QStringLiteral("[%1] Successfully downloaded content to temporary file, moving into place.  (%2)")
               .arg(QLatin1String(kTag), temporary));
    if (!renameOrCopyFile(temporary, path)) {
        QFile::remove(temporary);
        VT_LOG(Log::Fatal,
               QStringLiteral("[%1] Unable to move %2 into place as %3").arg(QLatin1String(kTag), temporary, path));
        return kCannotLoadData;
    }
    return 0;
}

int FilesetContainer::redownloadContainerIfMissing(ContainerFetcher &fetcher)
{
    // Tested here as well as in downloadFilesetContainer, so that the warning is logged only when
    // a container is really missing.
    if (QFile::exists(containerFolder()))
        return 0;
    VT_LOG(Log::Warn, QStringLiteral("fileset container for %1, version %2 is missing, attempting to redownload...")
                          .arg(displayName(true))
                          .arg(m_version));
    return downloadFilesetContainer(fetcher);
}

} // namespace VT
