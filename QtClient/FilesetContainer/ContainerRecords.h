#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <array>

class QIODevice;

namespace VT {

// "VTfs", the first word of every file and folder record of a container.
constexpr quint32 kContainerRecordMagic = 0x56546673;

// The fixed part of a file record of a container file (116 bytes,
// big-endian in the file), followed there by the name (UTF-16 big-endian)
// and the security descriptor. Words the client does not interpret are
// carried as they are.
struct FileRecordFixed
{
    static constexpr int kSize = 116; // bytes

    quint32 magic = 0;
    quint32 recordLength = 0; // fixed part, name and descriptor
    quint32 fileId = 0;
    quint32 folderId = 0;
    quint32 creationDate = 0;     // seconds since the epoch
    quint32 modificationDate = 0; // seconds since the epoch
    qint64 dataForkSize = 0;      // bytes
    qint64 resourceForkSize = 0;  // bytes
    quint32 fileType = 0;
    quint32 creator = 0;
    quint32 dataForkCrc = 0;
    quint32 resourceForkCrc = 0;
    quint32 ownerId = 0;
    quint32 groupId = 0;
    quint32 mode = 0;
    quint32 fourthOwnershipWord = 0;
    quint32 attributes = 0;
    quint32 verificationFlags = 0;
    quint32 serverWord80 = 0;
    quint32 securityDescriptorLength = 0; // bytes
    std::array<quint32, 6> serverWords{};
    quint32 nameLength = 0; // bytes

    static FileRecordFixed fromFileBytes(const char *bytes);
    void toFileBytes(char *bytes) const;
};

// The fixed part of a folder record (84 bytes), followed by the name and the
// security descriptor like a file record.
struct FolderRecordFixed
{
    static constexpr int kSize = 84; // bytes

    quint32 magic = 0;
    quint32 recordLength = 0;
    quint32 folderId = 0;
    quint32 parentFolderId = 0;
    quint32 serverWord16 = 0;
    quint32 serverWord20 = 0;
    quint32 ownerId = 0;
    quint32 groupId = 0;
    quint32 mode = 0;
    quint32 fourthOwnershipWord = 0;
    quint32 attributes = 0;
    quint32 verificationFlags = 0;
    quint32 serverWord48 = 0;
    quint32 securityDescriptorLength = 0;
    std::array<quint32, 6> serverWords{};
    quint32 nameLength = 0;

    static FolderRecordFixed fromFileBytes(const char *bytes);
    void toFileBytes(char *bytes) const;
};

// The name and security descriptor that follow a record's fixed part.
struct RecordTail
{
    QString name; // decoded, "/" replaced by ":"
    QByteArray securityDescriptor;
};

// Reads the tail of the record that starts at recordStart, the device being
// right after the fixed part. False, with nothing read, when the record's
// length is shorter than its fixed part, runs past the end of the device, or
// cannot hold the name and descriptor lengths; false too when fewer bytes
// arrive than announced.
bool readRecordTail(QIODevice &device, qint64 recordStart, qint64 fixedSize, quint32 recordLength, quint32 nameLength,
                    quint32 descriptorLength, RecordTail &tail);

// A record name that stays inside its folder and can be given to the system:
// not empty, not "." or "..", no U+0000.
bool isUsableRecordName(const QString &name);

} // namespace VT
