#pragma once

#include <QFile>

// A read-only view of a file in which every byte below 0x20 other than tab,
// line feed and carriage return reads as '?', so that an XML reader accepts
// text that an old writer stored with raw control characters. Peeks are
// filtered too. Writing is not changed.
class SkipInvalidCharFile : public QFile
{
    Q_OBJECT

public:
    using QFile::QFile;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
};
