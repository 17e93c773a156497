/*
 * Turns the fixed parts of file and folder records into structs and back, and reads the variable
 * tail behind them. One visiting function per record kind names the fields in file order, and the
 * reader or writer given to it moves a byte pointer along, so the two directions cannot drift
 * apart. A caller decodes the fixed part first and then passes its lengths to the tail reader,
 * with the device standing right behind that part.
 */
#include "QtClient/FilesetContainer/ContainerRecords.h"

#include "core/TextHelpers.h"

#include <QIODevice>
#include <QtEndian>

namespace VT {

namespace {

// Reads and writes big-endian fields one after the other.
class FieldReader
{
public:
    // No length is carried along, so the bytes must cover the whole fixed part: 116 for a file
    // record, 84 for a folder record.
    explicit FieldReader(const char *bytes)
        : m_at(bytes)
    { }
    template<typename T>
    void operator()(T &field)
    {
        // The declared type of the field sets the width: a quint32 takes 4 bytes, a qint64 fork
        // size 8. Changing a type in the struct therefore shifts all later fields in the file.
        field = qFromBigEndian<T>(m_at);
        m_at += sizeof(T);
    }

private:
    const char *m_at;
};

class FieldWriter
{
public:
    explicit FieldWriter(char *bytes)
        : m_at(bytes)
    { }
    template<typename T>
    void operator()(const T &field)
    {
        qToBigEndian<T>(field, m_at);
        m_at += sizeof(T);
    }

private:
    char *m_at;
};

// Visits the fields in file order; one list serves both directions.
template<typename Record, typename Visit>
void visitFileRecord(Record &r, Visit &&visit)
{
    visit(r.magic);
    visit(r.recordLength);
    visit(r.fileId);
    visit(r.folderId);
    visit(r.creationDate);
    visit(r.modificationDate);
    visit(r.dataForkSize);
    visit(r.resourceForkSize);
    visit(r.fileType);
    visit(r.creator);
    visit(r.dataForkCrc);
    visit(r.resourceForkCrc);
    visit(r.ownerId);
    visit(r.groupId);
    visit(r.mode);
    visit(r.fourthOwnershipWord);
    visit(r.attributes);
    visit(r.verificationFlags);
    visit(r.serverWord80);
    visit(r.securityDescriptorLength);
    for (auto &word : r.serverWords)
        visit(word);
    visit(r.nameLength);
}

template<typename Record, typename Visit>
void visitFolderRecord(Record &r, Visit &&visit)
{
    visit(r.magic);
    visit(r.recordLength);
    visit(r.folderId);
    visit(r.parentFolderId);
    visit(r.serverWord16);
    visit(r.serverWord20);
    visit(r.ownerId);
    visit(r.groupId);
    visit(r.mode);
    visit(r.fourthOwnershipWord);
    visit(r.attributes);
    visit(r.verificationFlags);
    visit(r.serverWord48);
    visit(r.securityDescriptorLength);
    for (auto &word : r.serverWords)
        visit(word);
    visit(r.nameLength);
}

} // namespace

FileRecordFixed FileRecordFixed::fromFileBytes(const char *bytes)
{
    FileRecordFixed record;
    visitFileRecord(record, FieldReader(bytes));
    return record;
}

void FileRecordFixed::toFileBytes(char *bytes) const
{
    visitFileRecord(*this, FieldWriter(bytes));
}

FolderRecordFixed FolderRecordFixed::fromFileBytes(const char *bytes)
{
    FolderRecordFixed record;
    visitFolderRecord(record, FieldReader(bytes));
    return record;
}

void FolderRecordFixed::toFileBytes(char *bytes) const
{
    visitFolderRecord(*this, FieldWriter(bytes));
}

bool readRecordTail(QIODevice &device, qint64 recordStart, qint64 fixedSize, quint32 recordLength, quint32 nameLength,
                    quint32 descriptorLength, RecordTail &tail)
{
    // The first test also protects the unsigned subtraction in the third from wrapping. The sums
    // are made in 64 bits, so two huge lengths cannot wrap into a small one. With a fixed part of
    // 116 and a record length of 150, 34 bytes remain: a name of 20 and a descriptor of 14 fit, a
    // descriptor of 15 does not.
    if (qint64(recordLength) < fixedSize || recordStart + qint64(recordLength) > device.size()
        || quint64(nameLength) + descriptorLength > quint64(recordLength) - quint64(fixedSize))
        return false;
    const QByteArray name = device.read(nameLength);
    tail.securityDescriptor = device.read(descriptorLength);
    // An odd last byte holds no whole code unit and is dropped.
    tail.name = stringFromUtf16BE(reinterpret_cast<const char16_t *>(name.constData()), name.size() / 2)
                    .replace(QLatin1Char('/'), QLatin1Char(':'));
    // After a short read the tail is already partly filled, so its contents count only when this
    // returns true.
    return name.size() == qsizetype(nameLength) && tail.securityDescriptor.size() == qsizetype(descriptorLength);
}

bool isUsableRecordName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QChar(u'\0'));
}

} // namespace VT
