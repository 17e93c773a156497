// The legacy download of a fileset revision's files: one "dLAF" request
// for every listed fork, received in one stream into the data store.

#include "QtClient/Catalog/CatalogLink.h"
#include "QtClient/FilesetContainer/FilesetStorePaths.h"
#include "core/FileHelpers.h"
#include "core/Log.h"
#include "core/PlatformHooks.h"
#include "core/PrefManager.h"
#include "core/StatusDisplay.h"
#include "core/Termination.h"
#include "transfer/RequestCodes.h"
#include "transfer/ServerConnection.h"
#include "transfer/SslSocket.h"
#include "transfer/TornelReply.h"
#include "transfer/TornelRequest.h"

#include <QFile>
#include <QHash>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VT {

namespace {

// Progress is shown in whole MiB because the display takes 32-bit values, which the byte count of
// a large fileset could exceed.
constexpr qint64 kMiB = 1048576;
constexpr mode_t kStoredForkMode = 0600;
const char *const kFilesTag = "downloadFilesetFiles";

// Packs file ID and fork into one hash key, so the two forks of a file keep separate start CRCs.
// File 5 with fork 'D' (68) gives 5 * 256 + 68 = 1348. The cast through quint32 keeps an ID with
// its top bit set from being sign-extended over the upper bits.
quint64 forkKey(const ServerWorkItemNetwork &entry)
{
    return (quint64(quint32(entry.fileNum)) << 8) | entry.fork;
}

QString forkName(quint8 fork)
{
    return fork == quint8('D') ? QStringLiteral("data") : QStringLiteral("resource");
}

QString nameOf(const FilesetContainerPtr &container, quint32 revisionId, bool withIds)
{
    return container ? container->displayName(withIds) : QStringLiteral("revision %1").arg(revisionId);
}

// The stored fork's lstat, with its link count.
struct StoredFork
{
    bool exists = false;
    bool regular = false;
    qint64 size = 0;
    nlink_t links = 0;

    // Uses lstat so that a symbolic link is described itself and shows up as not regular, instead
    // of passing for the file it points to. When the path cannot be examined the defaults stay,
    // and callers see a fork that does not exist.
    explicit StoredFork(const QString &path)
    {
        struct stat st
        { };
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            return;
        exists = true;
        regular = S_ISREG(st.st_mode);
        size = st.st_size;
        links = st.st_nlink;
    }
};

// Writes all bytes or fails (a full disk, an I/O error).
bool writeAll(int fd, const char *data, qint64 length)
{
    // A short write advances the pointer and goes round again, and an interrupted one is simply
    // repeated. A write of 0 bytes counts as failure, since repeating it could loop forever. A
    // length of 0 succeeds without touching the file, which is the case when a reply is cut before
    // any new byte arrived.
    while (length > 0) {
        const ssize_t written = ::write(fd, data, size_t(length));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        length -= written;
    }
    return true;
}

// Makes the received forks durable. Their write-back started as each one
// ended, and the file system commits them together at the first sync, so
// the others' syncs find nothing left to do: one journal commit for the
// download instead of one per fork. False (with the fork and its errno)
// at the first fork that cannot be synced.
bool syncForks(const QList<QByteArray> &paths, QByteArray *failed, int *failure)
{
    for (const QByteArray &path : paths) {
        // A read-only descriptor is enough, because fsync flushes the file's data whichever
        // descriptor wrote it. With O_NOFOLLOW a path that has become a symbolic link fails here
        // instead of syncing some other file.
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        const bool synced = fd >= 0 && ::fsync(fd) == 0;
        // Saved before close, which may overwrite errno. If open failed, fsync was not called and
        // this is still the error from open.
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        if (!synced) {
            *failed = path;
            *failure = error;
            return false;
        }
    }
    return true;
}

} // namespace

FilesetContainerPtr ServerConnection::containerOf(quint32 revisionId) const
{
    return m_catalog ? m_catalog->containerForRevision(revisionId) : FilesetContainerPtr();
}

void ServerConnection::showStatus(const QString &text)
{
    if (m_statusDisplay)
        m_statusDisplay->setStatusText(text);
}

void ServerConnection::showDetail(const QString &text)
{
    if (m_statusDisplay)
        m_statusDisplay->setDetailText(text);
}

// A negative maximum, the default in the declaration, leaves the range as it was, so the receive
// loop can move the bar without repeating the total.
void ServerConnection::showProgress(qint32 value, qint32 maximum)
{
    if (!m_statusDisplay)
        return;
    if (maximum >= 0)
        m_statusDisplay->setProgressMax(maximum);
    m_statusDisplay->setProgressCurrent(value);
}

// Without a container the version and association ID go out as 0. The percentage is a whole number
// from 0 to 100, unlike the fraction that the container's own setStatus gets in the receive loop.
void ServerConnection::reportDownloading(quint32 revisionId, const FilesetContainerPtr &container, qint32 percentage)
{
    sendFilesetStatusImpl(kStatusDownloading, revisionId, container ? container->version() : 0, percentage,
                          container ? container->associationId() : 0, false);
}

// Compares the stored data fork with the size and CRC the fileset lists, and then either skips the
// file, drops the stored copy and asks for all of it, or asks only for the missing tail. It
// changes the store as it goes: a copy that cannot be continued is deleted here, before any
// request is sent.
void ServerConnection::addFileToDownloadList(WorkItems &list, const File &file, qint64 &total, qint64 &toDownload)
{
    ServerWorkItemNetwork entry;
    entry.fileNum = qint32(file.fileId());
    entry.fork = quint8('D');
    entry.fileSize = file.dataForkSize();
    entry.fileCRC = qint32(file.dataForkCrc());
    entry.fileOffset = 0;
    total += entry.fileSize;

    const QString path = legacyForkFilePath(file.fileId(), 'D');
    const StoredFork stored(path);
    if (stored.exists && (!stored.regular || stored.links > 1)) {
        // A link into a live target (or anything but a plain file) is no
        // partial download: writing to it would change the target.
        ::unlink(QFile::encodeName(path).constData());
    } else if (stored.exists && stored.size > 0 && stored.size == entry.fileSize) {
        // A fork of the right size is hashed before it is trusted as complete; one listed without
        // a CRC is accepted by its size alone. On a mismatch the file is removed and the offset
        // stays 0, so the whole fork is fetched again.
        if (entry.fileCRC == 0 || fileCrc32(path) == quint32(entry.fileCRC)) {
            VT_LOG(
                Log::Debug,
                QStringLiteral("found file ID: %1, correct size: %2, skipping").arg(file.fileId()).arg(entry.fileSize));
            return;
        }
        QFile::remove(path);
    } else if (stored.exists && stored.size > entry.fileSize) {
        // A stored fork longer than the listed size cannot be the beginning of the wanted one, so
        // it is dropped and fetched from the start.
        VT_LOG(Log::Fatal, QStringLiteral("Error in file:%1 expected size: %2, actual file size: %3")
                               .arg(path)
                               .arg(entry.fileSize)
                               .arg(stored.size));
        QFile::remove(path);
    } else if (stored.exists) {
        entry.fileOffset = stored.size;
    }
    // Without a CRC the whole fork could not be checked after a resume.
    if (entry.fileCRC == 0)
        entry.fileOffset = 0;
    list.append(entry);
    toDownload += entry.fileSize - entry.fileOffset;
    VT_LOG(Log::Debug, QStringLiteral("addedfile ID: %1, correct size: %2, offset: %3")
                           .arg(file.fileId())
                           .arg(entry.fileSize)
                           .arg(entry.fileOffset));
}

void ServerConnection::buildDownloadList(WorkItems &list, const FilesetContainer::FileTable &files, qint64 &total,
                                         qint64 &toDownload)
{
    // Only the totals are reset. Entries are appended to list, so the caller must pass it in empty
    // for the totals to match it.
    total = 0;
    toDownload = 0;
    showStatus(tr("Building list of files to download..."));
    showProgress(0, qint32(files.size()));
    qint32 progress = 0;
    for (const FilePtr &file : files) {
        // Counts null entries too, so that the bar reaches the maximum set from the table's size.
        showProgress(++progress);
        if (file)
            addFileToDownloadList(list, *file, total, toDownload);
    }
}

qint32 ServerConnection::downloadAllFilesetFiles(quint32 revisionId)
{
    VT_LOG(Log::Debug, QStringLiteral("ServerConnection::downloadAllFilesetFiles(): enter"));
    const FilesetContainerPtr container = containerOf(revisionId);
    if (!container) {
        VT_LOG(Log::Fatal, QStringLiteral("[%1] no fileset container for revision %2")
                               .arg(QLatin1String("downloadAllFilesetFiles"))
                               .arg(revisionId));
        return FilesTryLater;
    }
    showStatus(tr("Downloading %1").arg(container->displayName(false)));
    showDetail(QString());
    container->setStatus(kStatusDownloading, 0);
    VT_LOG(Log::Info, QStringLiteral("about to downloadAllFileset files for %1").arg(container->displayName(true)));

    qint32 code = 0;
    if (!filesetOnTornel(revisionId, container->version(), code))
        return code;
    reportDownloading(revisionId, container, 0);

    // A working copy: files that need no download are taken out of it, while the container keeps
    // its complete table.
    FilesetContainer::FileTable files = container->files();
    QList<quint32> skipped;
    qint64 skippedBytes = 0;
    qint64 totalBytes = 0;
    for (const FilePtr &file : std::as_const(files)) {
        if (!file)
            continue;
        const qint64 size = file->dataForkSize() + file->resourceForkSize();
        totalBytes += size;
        // The link is tried only for a target that matches exactly, and a file counts as skipped
        // only if the link was made. When linking fails the file stays in the table and is
        // downloaded like the others.
        if (file->targetMatchesExactly() && file->makeLink()) {
            skipped.append(file->fileId());
            skippedBytes += size;
        }
    }
    if (!skipped.isEmpty()) {
        // The percentage is by bytes of both forks, not by number of files. When all files are
        // empty there is nothing to divide by, and 100 is logged.
        VT_LOG(Log::Info, QStringLiteral("Skipped download of %1 files (%2 percent of data) for %3 because they match "
                                         "existing copies on this machine.")
                              .arg(skipped.size())
                              .arg(totalBytes == 0 ? 100 : skippedBytes * 100 / totalBytes)
                              .arg(container->displayName(true)));
        // This has to happen before buildDownloadList: addFileToDownloadList unlinks a stored fork
        // that is a link, so a file left in the table would lose the link just made and be
        // downloaded after all. The IDs were collected first so that the table does not change
        // while it is being iterated.
        for (quint32 id : std::as_const(skipped))
            files.remove(id);
    }

    WorkItems list;
    qint64 total = 0;
    qint64 toDownload = 0;
    buildDownloadList(list, files, total, toDownload);
    const qint32 result = downloadFilesetFiles(revisionId, list, files, total, toDownload, container->version());
    VT_LOG(Log::Debug, QStringLiteral("ServerConnection::downloadAllFilesetFiles(): exit"));
    return result;
}

qint32 ServerConnection::downloadSubsetofFilesetFiles(quint32 revisionId, quint32 version,
                                                      const FilesetContainer::FileTable &files)
{
    VT_LOG(Log::Debug, QStringLiteral("ServerConnection::downloadSubsetofFilesetFiles(): enter"));
    const FilesetContainerPtr container = containerOf(revisionId);
    showStatus(tr("Downloading subset for %1").arg(nameOf(container, revisionId, false)));
    showDetail(QString());
    VT_LOG(Log::Info,
           QStringLiteral("about to download subset of files for %1").arg(nameOf(container, revisionId, true)));

    qint32 code = 0;
    if (!filesetOnTornel(revisionId, version, code))
        return code;
    if (container && container->isActive())
        reportDownloading(revisionId, container, 0);

    WorkItems list;
    qint64 total = 0;
    qint64 toDownload = 0;
    buildDownloadList(list, files, total, toDownload);
    qint32 result = FilesDone;
    // An empty list means that every fork is already stored whole. The result is then FilesDone
    // without a disk check, a request or a final status to the server.
    if (!list.isEmpty())
        result = downloadFilesetFiles(revisionId, list, files, total, toDownload, version);
    showDetail(QString());
    VT_LOG(Log::Debug, QStringLiteral("ServerConnection::downloadSubsetofFilesetFiles(): exit"));
    return result;
}

// Checks the disk space, tries HTTPS when the feature flag is set, and otherwise runs
// _downloadFilesetFiles under tryUpstreams. The lambda turns each attempt's error class into the
// next step and its retry policy, and the last attempt's code is finally narrowed to a
// FilesetFilesResult.
qint32 ServerConnection::downloadFilesetFiles(quint32 revisionId, const WorkItems &list,
                                              const FilesetContainer::FileTable &map, qint64 total, qint64 toDownload,
                                              quint32 version)
{
    if (map.isEmpty())
        return FilesDone;

    qint64 needed = 0;
    // Each listed fork counts with its full size, even if part of it is already stored and only
    // the rest will be fetched.
    for (const ServerWorkItemNetwork &entry : list)
        needed += entry.fileSize;
    if (m_featureFlags.is_http_filesets_enabled())
        needed *= 2;
    const qint64 free = qint64(rootFreeSpace());
    const qint64 margin = PrefManager::instance()->freeSpaceMargin;
    // All values are signed, so a need larger than the free space gives a negative difference and
    // still compares correctly. With 1000 MiB free, 300 MiB needed and a margin of 500 MiB, 700
    // remain and the download goes on; with HTTPS filesets the need doubles to 600, only 400
    // remain, and the result is FilesDiskFull.
    if (margin > free - needed) {
        VT_LOG(Log::Fatal, QStringLiteral("Error! Downloading fileset %1 failed, disk full! Files size: %2, Free Space "
                                          "on root disk: %3, Free Space Margin %4")
                               .arg(revisionId)
                               .arg(needed)
                               .arg(free)
                               .arg(margin));
        return FilesDiskFull;
    }

    if (m_featureFlags.is_http_filesets_enabled()) {
        switch (downloadFilesetFilesOverHttps(revisionId, version, list)) {
        case HttpsFilesOutcome::Done:
            return FilesDone;
        case HttpsFilesOutcome::TryLater:
            return FilesTryLater;
        case HttpsFilesOutcome::UseBinary:
            break;
        }
    }

    // A copy that lives across the attempts. _downloadFilesetFiles advances the offsets in it, so
    // a retry on the same or another upstream asks only for what is still missing, and after CRC
    // failures it is replaced by the list of failed forks.
    WorkItems files = list;
    const client::Connector::RequestGuard scope(m_connector);
    qint16 r = 0;
    tryUpstreams(QLatin1String(kFilesTag), [&] {
        WorkItems crcFailed;
        int errorClass = ErrorNone;
        r = _downloadFilesetFiles(revisionId, files, map, total, toDownload, errorClass, crcFailed);
        UpstreamAttempt outcome;
        outcome.next = UpstreamAttempt::Next::Retry;
        outcome.reason = QStringLiteral("Error downloading files: %1").arg(r);
        // No reply device was obtained, so this is retried by the default connection policy. It
        // has to be tested before the switch, because errorClass still holds ErrorBusy then and
        // would select the busy policy.
        if (r == FilesTryLater)
            return outcome;
        switch (errorClass) {
        case ErrorGiveUp:
            VT_LOG(Log::Fatal,
                   QStringLiteral("[%1] Error downloading files: %2 - giving up").arg(QLatin1String(kFilesTag)).arg(r));
            outcome.next = UpstreamAttempt::Next::Done;
            break;
        case ErrorNone:
            outcome.next = UpstreamAttempt::Next::Done;
            break;
        case ErrorRetry:
            if (r == kStatusFailedCrcValidation && !crcFailed.isEmpty()) {
                // Only the forks that failed are fetched again, whole.
                outcome.reason = QStringLiteral("CRC Check error");
                outcome.policy = kBusyUpstreamRetryPolicy;
                toDownload = 0;
                for (ServerWorkItemNetwork &entry : crcFailed) {
                    entry.fileOffset = 0;
                    toDownload += entry.fileSize;
                }
                files = crcFailed;
            }
            break;
        default:
            outcome.reason = QStringLiteral("Error downloading files (Busy): %1").arg(r);
            outcome.policy = kBusyUpstreamRetryPolicy;
        }
        return outcome;
    });
    // Tested before r is looked at: the result of tryUpstreams is not used, and r starts as 0, so
    // a shutdown before the first attempt would otherwise read as FilesDone.
    if (isTerminationRequested())
        return FilesShuttingDown;
    // Only these codes reach the caller as they are. Anything else, such as the -1 of an
    // unreadable reply header, becomes FilesTryLater.
    switch (r) {
    case FilesUpstreamBusy:
    case FilesDone:
    case FilesNotFound:
    case FilesDiskFull:
        return r;
    default:
        return FilesTryLater;
    }
}

// Runs one exchange and reports in three ways: the return value is the result code, errorClass
// tells downloadFilesetFiles how to go on, and crcFailed collects the forks to fetch again. The
// offsets in files are advanced in place and must survive a failure, as they are the resume points
// of the next attempt.
qint16 ServerConnection::_downloadFilesetFiles(quint32 revisionId, WorkItems &files,
                                               const FilesetContainer::FileTable &map, qint64 total, qint64 toDownload,
                                               int &errorClass, WorkItems &crcFailed)
{
    // The class for the returns below that set no other, such as an unreadable header or a busy
    // upstream: they are retried by the busy-upstream policy.
    errorClass = ErrorBusy;
    // The CRC covers the whole fork, so a resumed one needs the CRC of its stored part as the
    // starting value. Hashing is done before the request is sent, so that the reply does not have
    // to wait for it.
    QHash<quint64, quint32> startCrcs;
    for (const ServerWorkItemNetwork &entry : std::as_const(files)) {
        if (entry.fileOffset > 0)
            startCrcs.insert(forkKey(entry), fileCrc32(legacyForkFilePath(quint32(entry.fileNum), char(entry.fork))));
    }
    showStatus(tr("Sending download request to server..."));
    showProgress(0, qint32(files.size()));
    const FilesetContainerPtr container = containerOf(revisionId);

    TornelRequest header;
    header.requestType = BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES;
    // The 64-bit user ID travels in two 32-bit fields, the low half here and the high half in
    // param3.
    header.userId = qint32(quint32(m_userId));
    header.param3 = qint32(quint32(m_userId >> 32));
    header.platform = quint8(platformCode());
    header.fork = quint8('D');
    header.param1 = qint32(files.size());
    QByteArray payload;
    payload.reserve(files.size() * ServerWorkItemNetwork::kSize);
    // The loop variable is a copy on purpose: only the bytes for the wire are swapped, while files
    // keeps host byte order for the receive loop below.
    for (ServerWorkItemNetwork entry : std::as_const(files)) {
        entry.swapByteOrder();
        payload.append(reinterpret_cast<const char *>(&entry), ServerWorkItemNetwork::kSize);
    }
    ReplyDevice device = sendRawRequest(header, "_downloadFilesetFiles", payload);
    if (!device)
        return FilesTryLater;

    TornelReply reply(2);
    header.makeReply(reply);
    if (!readReplyHeader(device.get(), reply)) {
        VT_LOG(Log::Debug, QStringLiteral("downloadFilesetFiles. bytes read incorrect. closing socket and exiting."));
        return -1;
    }
    if (reply.magic != kProtocolMagic || reply.requestType != BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES) {
        errorClass = ErrorGiveUp;
        VT_LOG(Log::Debug, QStringLiteral("error validating return code from server"));
        return -1;
    }
    switch (reply.result) {
    case TornelReply::kSuccess:
        break;
    case TornelReply::kUpstreamBusy:
        VT_LOG(Log::Info,
               QStringLiteral("server is busy, ask again later for %1 files").arg(nameOf(container, revisionId, true)));
        return FilesUpstreamBusy;
    // The same request would get the same answer, so there are no retries. In this reply extra[0]
    // carries the file ID and the platform field carries the fork.
    case TornelReply::kNotFound:
        errorClass = ErrorGiveUp;
        VT_LOG(Log::Info, QStringLiteral("fileID: %1 fork: %2 not found on server")
                              .arg(reply.extra[0])
                              .arg(QLatin1Char(char(reply.platform))));
        return FilesNotFound;
    case TornelReply::kNoDiskSpace:
        errorClass = ErrorRetry;
        VT_LOG(Log::Fatal, QStringLiteral("%1 not downloaded from server because that server/tornel has no disk space "
                                          "left")
                               .arg(nameOf(container, revisionId, true)));
        return kStatusUpstreamDiskFull;
    default:
        errorClass = ErrorRetry;
        VT_LOG(Log::Info, QStringLiteral("server return error: %1").arg(reply.result));
        return reply.result;
    }

    // The server is told of the progress about every fifth of the total, and the accumulator
    // starts where the stored bytes left off. With a total of 1000 and 700 to download, done is
    // 300, step is 200 and the accumulator 100, so the next report is due after 100 more bytes, at
    // 40 percent. A total under 5 bytes gives a step of 0 and no such reports.
    qint64 done = total - toDownload;
    const qint64 step = total / 5;
    qint64 accumulator = (total > 4 && step > 0) ? done % step : 0;
    const QString textA = tr("Downloading %1").arg(nameOf(container, revisionId, false));
    const QString textB = tr("Downloading...");
    bool nextTextIsB = true;
    VT_LOG(Log::Info, QStringLiteral("Downloading %1").arg(nameOf(container, revisionId, true)));
    if (total != 0)
        reportDownloading(revisionId, container, qint32(done * 100 / total));
    showStatus(textA);
    showProgress(qint32(done / kMiB), qint32(total / kMiB));
    float lastFraction = 0;
    std::vector<char> buffer(size_t(SslSocket::kChunkBytes));
    QList<QByteArray> received; // forks that arrived whole, not yet synced

    // The reply carries the forks back to back in the order of the request, so they have to be
    // consumed in exactly this order. Leaving the loop early abandons the rest of the stream.
    for (ServerWorkItemNetwork &entry : files) {
        quint32 crc = startCrcs.value(forkKey(entry), 0);
        const quint32 fileId = quint32(entry.fileNum);
        VT_LOG(Log::Debug,
               QStringLiteral("about to download file ID:%1 fork:%2").arg(fileId).arg(QLatin1Char(char(entry.fork))));
        const QString path = legacyForkFilePath(fileId, char(entry.fork));
        const QByteArray osPath = QFile::encodeName(path);
        VT_LOG(Log::Debug, QStringLiteral("downloadFilesetFiles(). Download file: %1").arg(path));
        // Never through a link: a stored fork hard-linked to a live target
        // is replaced by a file of its own, and is then checked from the
        // start whatever its offset said.
        bool lostStart = false;
        const StoredFork stored(path);
        if (stored.exists && (!stored.regular || stored.links > 1)) {
            ::unlink(osPath.constData());
            // If the stored part is unlinked, the ftruncate below extends a new file to the offset
            // with zeros, while the start CRC still describes the old bytes. The computed CRC
            // could therefore match although the file is wrong, so this flag forces the fork into
            // crcFailed.
            lostStart = entry.fileOffset > 0;
        }
        const int fd = ::open(osPath.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kStoredForkMode);
        // fchmod sets the mode on a file that already existed and undoes the effect of the umask
        // on a new one. ftruncate cuts off anything after the resume point, and with offset 0 it
        // empties the file.
        if (fd < 0 || ::fchmod(fd, kStoredForkMode) != 0 || ::ftruncate(fd, entry.fileOffset) != 0
            || ::lseek(fd, entry.fileOffset, SEEK_SET) != entry.fileOffset) {
            VT_LOG(Log::Fatal, QStringLiteral("Error %1 creating local datafile %2, deleting it").arg(errno).arg(path));
            if (fd >= 0)
                ::close(fd);
            QFile::remove(path);
            errorClass = ErrorGiveUp;
            return -1;
        }
        // An empty fork has no bytes in the stream and nothing to check; creating its file was all
        // the work.
        if (entry.fileSize == 0) {
            ::close(fd);
            continue;
        }
        qint64 remaining = entry.fileSize - entry.fileOffset;
        VT_LOG(Log::Debug, QStringLiteral("downloading file %1 %2 to %3, expected bytes %4.")
                               .arg(fileId)
                               .arg(QLatin1Char(char(entry.fork)))
                               .arg(path)
                               .arg(remaining));
        // The table supplies the name shown as detail and the CRC to check against. A listed fork
        // without an entry there ends the download with no retries.
        const auto found = map.constFind(fileId);
        if (found == map.constEnd() || !found.value()) {
            VT_LOG(Log::Fatal, QStringLiteral("[%1] file ID %2 is not in the fileset's file list")
                                   .arg(QLatin1String(kFilesTag))
                                   .arg(fileId));
            ::close(fd);
            errorClass = ErrorGiveUp;
            return -1;
        }
        const File &file = *found.value();
        while (remaining > 0) {
            // Never asks for more than the rest of this fork, since the next bytes in the stream
            // belong to the following one.
            quint32 length = quint32(qMin<qint64>(remaining, qint64(buffer.size())));
            // length goes in as the number of bytes wanted and is then used as the number that
            // arrived, also when the read failed. The write and the offset below depend on that.
            const bool received = readResponse(device.get(), buffer.data(), length);
            // What came before a cut is kept, so the next attempt resumes
            // exactly where this one stopped.
            if (!writeAll(fd, buffer.data(), length)) {
                VT_LOG(Log::Fatal,
                       QStringLiteral("[%1] could not write %2: %3")
                           .arg(QLatin1String(kFilesTag), path, QString::fromLocal8Bit(std::strerror(errno))));
                ::close(fd);
                errorClass = ErrorGiveUp;
                return FilesDiskFull;
            }
            entry.fileOffset += length;
            if (!received) {
                // Without a CRC a resumed fork could not be checked whole.
                if (entry.fileCRC == 0)
                    entry.fileOffset = 0;
                VT_LOG(Log::Fatal,
                       QStringLiteral("error recv'ing data in downloadFilesetFiles: %1").arg(device->errorString()));
                ::fsync(fd);
                ::close(fd);
                errorClass = ErrorRetry;
                return kStatusDownloadError;
            }
            crc32Update(crc, buffer.data(), length);
            remaining -= length;
            done += length;
            accumulator += length;
            showDetail(file.name());
            showProgress(qint32(done / kMiB));
            const float fraction = total > 0 ? float(done) / float(total) : 1.0f;
            // The container's status is updated only after progress of more than one percent of
            // the total, not for every chunk.
            if (fraction - 0.01f > lastFraction) {
                if (container)
                    container->setStatus(kStatusDownloading, fraction);
                lastFraction = fraction;
            }
            if (step > 0 && accumulator >= step) {
                accumulator = total > 4 ? done % step : 0;
                reportDownloading(revisionId, container, qint32(done * 100 / total));
                showStatus(nextTextIsB ? textB : textA);
                nextTextIsB = !nextTextIsB;
            }
        }
        // The bytes go to disk now; the download waits for them once, for
        // every fork together, before any counts as received.
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        // A write error may show up only when the file is closed, so the result is checked and
        // handled like a failed write.
        if (::close(fd) != 0) {
            VT_LOG(Log::Fatal, QStringLiteral("[%1] could not write %2: %3")
                                   .arg(QLatin1String(kFilesTag), path, QString::fromLocal8Bit(std::strerror(errno))));
            errorClass = ErrorGiveUp;
            return FilesDiskFull;
        }

        bool otherForkFailed = false;
        // Once one fork of a file has failed, another fork of it in the same list is dropped as
        // well, even if it arrived intact, so that both are fetched again together.
        for (const ServerWorkItemNetwork &failed : std::as_const(crcFailed)) {
            if (failed.fileNum == entry.fileNum) {
                VT_LOG(Log::Info, QStringLiteral("found %1 fork for fileID:%2 in crcFailedFileList, adding %3 fork to "
                                                 "crcFailedFileList")
                                      .arg(forkName(failed.fork))
                                      .arg(fileId)
                                      .arg(forkName(entry.fork)));
                otherForkFailed = true;
                break;
            }
        }
        if (otherForkFailed) {
            QFile::remove(path);
            crcFailed.append(entry);
            continue;
        }
        const quint32 expected = entry.fork == quint8('D') ? file.dataForkCrc() : file.resourceForkCrc();
        // The CRC continued from the start value has to equal the one in the file table. A fork
        // listed without a CRC is accepted once all its bytes have arrived, unless its stored
        // start was lost.
        if (!lostStart && (entry.fileCRC == 0 || expected == crc)) {
            VT_LOG(Log::Debug, QStringLiteral("finished downloading file: %1").arg(path));
            received.append(osPath);
        } else {
            VT_LOG(Log::Info, QStringLiteral("error with %1 fork crc validation on fileID:%2, crc in fileset: %3, crc "
                                             "on disk: %4")
                                  .arg(forkName(entry.fork))
                                  .arg(fileId)
                                  .arg(expected)
                                  .arg(crc));
            QFile::remove(path);
            crcFailed.append(entry);
        }
    }

    QByteArray unsynced;
    int failure = 0;
    // Comes before the CRC failures are reported and before any final status is sent: forks that
    // passed are not requested again, so they have to be on disk by then. A sync failure is
    // treated as a full disk and ends the retries.
    if (!syncForks(received, &unsynced, &failure)) {
        VT_LOG(Log::Fatal, QStringLiteral("[%1] could not write %2: %3")
                               .arg(QLatin1String(kFilesTag), QFile::decodeName(unsynced),
                                    QString::fromLocal8Bit(std::strerror(failure))));
        errorClass = ErrorGiveUp;
        return FilesDiskFull;
    }
    if (!crcFailed.isEmpty()) {
        errorClass = ErrorRetry;
        return kStatusFailedCrcValidation;
    }
    // Fetching files for a revision that is already active must not set it back to downloaded,
    // neither on the server nor in the container. The result of the send is not needed here,
    // because a status that does not get through stays pending and is sent again by
    // resendPendingStatuses.
    const FilesetStatusValue status = (container && container->isActive()) ? kStatusActive : kStatusDownloaded;
    sendFilesetStatusImpl(status, revisionId, container ? container->version() : 0, 0,
                          container ? container->associationId() : 0, false);
    if (container)
        container->setStatus(status, 0);
    VT_LOG(Log::Info, QStringLiteral("finished downloadFileset files for %1").arg(nameOf(container, revisionId, true)));
    errorClass = ErrorNone;
    return FilesDone;
}

} // namespace VT
