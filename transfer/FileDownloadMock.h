#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

namespace VT::client {

// A canned answer to single-fork downloads for QA runs: while any mock was
// ever made, FileDownload answers from the live mocks and makes no
// connection. The first mock made switches QA mode on for the rest of the
// process; the daemon itself never makes one. Main thread.
class FileDownloadMock
{
public:
    // Delivers the content of sourcePath (empty: answers 13, no source).
    FileDownloadMock(quint64 fileNumber, qint32 version, const QString &sourcePath, char fork = 'F');
    // Answers with a fixed result (0 copies nothing and gives 0).
    FileDownloadMock(quint64 fileNumber, qint32 version, int fixedResult, char fork = 'F');
    ~FileDownloadMock();
    FileDownloadMock(const FileDownloadMock &) = delete;
    FileDownloadMock &operator=(const FileDownloadMock &) = delete;

    bool matches(quint64 fileNumber, qint32 version, char fork) const;
    // Counts the hit and answers for the target path.
    int answer(const QString &targetPath);
    int hitCount() const { return m_hitCount; }

    // The live mocks, oldest first.
    static QList<FileDownloadMock *> registry();

private:
    void enrol();

    quint64 m_fileNumber;
    qint32 m_version;
    char m_fork;
    QString m_sourcePath;
    int m_fixedResult = 0;
    int m_hitCount = 0;
};

} // namespace VT::client
