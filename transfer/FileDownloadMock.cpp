/*
 * Holds the live mocks in one process-wide list and lets each of them stand in for a download.
 * Both constructors enrol the object, which also switches QA mode on, and the destructor takes it
 * out again. The list is touched only under the registry's mutex.
 */
#include "transfer/FileDownloadMock.h"

#include "transfer/ServerRequestMock.h"

#include <QDebug>
#include <QFile>
#include <QMutex>
#include <QSaveFile>

namespace VT::client {

namespace {

struct Registry
{
    QMutex mutex;
    QList<FileDownloadMock *> mocks;
};

Registry &mocks()
{
    // Built on first use, so a mock that is itself a static object finds the registry ready.
    static Registry r;
    return r;
}

} // namespace

FileDownloadMock::FileDownloadMock(quint64 fileNumber, qint32 version, const QString &sourcePath, char fork)
    : m_fileNumber(fileNumber)
    , m_version(version)
    , m_fork(fork)
    , m_sourcePath(sourcePath)
{
    enrol();
}

FileDownloadMock::FileDownloadMock(quint64 fileNumber, qint32 version, int fixedResult, char fork)
    : m_fileNumber(fileNumber)
    , m_version(version)
    , m_fork(fork)
    , m_fixedResult(fixedResult)
{
    enrol();
}

void FileDownloadMock::enrol()
{
    Registry &r = mocks();
    QMutexLocker lock(&r.mutex);
    if (r.mocks.isEmpty() && !qaMockModeEnabled())
        qDebug() << "**** QA MODE ENABLED IN FileDownload ****";
    r.mocks.append(this);
    switchQaModeOn();
}

FileDownloadMock::~FileDownloadMock()
{
    Registry &r = mocks();
    QMutexLocker lock(&r.mutex);
    r.mocks.removeOne(this);
}

QList<FileDownloadMock *> FileDownloadMock::registry()
{
    Registry &r = mocks();
    QMutexLocker lock(&r.mutex);
    // The caller gets a copy of the list, not a hold on the mocks: a pointer in it dangles once
    // its mock is destroyed.
    return r.mocks;
}

bool FileDownloadMock::matches(quint64 fileNumber, qint32 version, char fork) const
{
    return fileNumber == m_fileNumber && version == m_version && fork == m_fork;
}

int FileDownloadMock::answer(const QString &targetPath)
{
    ++m_hitCount;
    if (m_fixedResult != 0)
        return m_fixedResult;
    if (m_sourcePath.isEmpty())
        return 13;
    QFile source(m_sourcePath);
    QSaveFile target(targetPath);
    // The target is opened before the source, so an unwritable target gives -7 even when the
    // source is missing. Without commit() an existing target stays as it was.
    if (!target.open(QIODevice::WriteOnly))
        return -7;
    if (!source.open(QIODevice::ReadOnly))
        return 13;
    const QByteArray bytes = source.readAll();
    if (target.write(bytes) != bytes.size() || !target.commit())
        return -7;
    return 0;
}

} // namespace VT::client
