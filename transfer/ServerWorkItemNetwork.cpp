/*
 * Converts the integer fields of the packed 48-byte record between host and network order and logs
 * them.
 */
#include "transfer/ServerWorkItemNetwork.h"

#include "core/Log.h"

#include <QtEndian>

void ServerWorkItemNetwork::swapByteOrder()
{
    // Packing can leave fields misaligned, so each is copied to a plain integer first. On a
    // little-endian host fileNum 1 becomes 0x01000000, and a second call restores it.
    fileNum = qFromBigEndian(qint32(fileNum));
    fileVersion = qFromBigEndian(qint32(fileVersion));
    fileOffset = qFromBigEndian(qint64(fileOffset));
    requestType = qFromBigEndian(qint32(requestType));
    fileSize = qFromBigEndian(qint64(fileSize));
    fileCRC = qFromBigEndian(qint32(fileCRC));
}

void ServerWorkItemNetwork::dump() const
{
    if (!VT::Log::isEnabled(VT::Log::Debug))
        return;
    // The values are readable only while the record is in host order, so dump before converting.
    VT::Log::write(VT::Log::Debug, QStringLiteral("ServerWorkItemNetwork:"));
    VT::Log::write(VT::Log::Debug, QStringLiteral("   fileNum:%1").arg(qint32(fileNum)));
    VT::Log::write(VT::Log::Debug, QStringLiteral("   fileOffset:%1").arg(qint64(fileOffset)));
    VT::Log::write(VT::Log::Debug, QStringLiteral("   requestType:%1").arg(qint32(requestType)));
    VT::Log::write(VT::Log::Debug, QStringLiteral("   fileSize:%1").arg(qint64(fileSize)));
    VT::Log::write(VT::Log::Debug, QStringLiteral("   fileCRC:%1").arg(qint32(fileCRC)));
}
