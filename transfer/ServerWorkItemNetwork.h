#pragma once

#include <QtGlobal>

#include <cstddef>

// One requested file fork of a legacy fileset download, exactly as its 48
// bytes travel. Callers fill it in host order and convert it just before
// sending; the bytes that are not interpreted here are copied unconverted.
struct __attribute__((packed)) ServerWorkItemNetwork
{
    static constexpr int kSize = 48;

    char reserved0[4] = {};
    qint32 fileNum = 0;
    qint32 fileVersion = 0;
    quint8 fork = 0; // 'D' or 'R'
    char reserved13[11] = {};
    qint64 fileOffset = 0; // start offset in the fork
    qint32 requestType = 0;
    qint64 fileSize = 0;
    qint32 fileCRC = 0;

    // Converts the integer fields in place; the same call serves both
    // directions.
    void swapByteOrder();
    // DEBUG lines with the numeric fields.
    void dump() const;
};

static_assert(sizeof(ServerWorkItemNetwork) == ServerWorkItemNetwork::kSize);
static_assert(offsetof(ServerWorkItemNetwork, fileNum) == 4);
static_assert(offsetof(ServerWorkItemNetwork, fork) == 12);
static_assert(offsetof(ServerWorkItemNetwork, fileOffset) == 24);
static_assert(offsetof(ServerWorkItemNetwork, requestType) == 32);
static_assert(offsetof(ServerWorkItemNetwork, fileSize) == 36);
static_assert(offsetof(ServerWorkItemNetwork, fileCRC) == 44);
