#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// Catalog files for tests, put together byte by byte from the documented
// layout (not through the daemon's records or QDataStream), so the reader is
// checked against the layout and not against itself. Every field is given
// as it is to be written, so counts and lengths may be overstated.
namespace vttest::catalogfile {

enum class Order {
    BigEndian,
    LittleEndian
};

QByteArray u32(quint32 value, Order order = Order::BigEndian);
QByteArray u16(quint16 value, Order order = Order::BigEndian);

struct Header
{
    quint32 modelNumber = 0;
    quint32 userIdLow = 0;
    quint32 reserved = 0; // written as raw bytes, never swapped
    quint32 reservedModelValue = 0;
    quint32 inventoryCount = 0;
    quint32 worklistCount = 0;
    quint32 deferredCount = 0;
    quint32 failedCount = 0;
    quint32 userIdHigh = 0;
    quint32 length = 80;
    quint32 filesetRecordLength = 52;
    quint32 worklistRecordLength = 56;
    char endMagic[5] = "VTCH";
};
QByteArray header(const Header &h, Order order = Order::BigEndian);

struct Fileset
{
    quint32 revisionId = 0;
    quint32 version = 0;
    quint8 active = 0; // one byte and three zero bytes, in either order
    qint32 status = 0;
    quint32 statusTime = 0;
    quint32 rebootDeadline = 0;
    quint32 filesetId = 0;
};
QByteArray fileset(const Fileset &f, Order order = Order::BigEndian);

// The 56-byte worklist record alone; its dependency entries and time-slot
// text follow separately.
struct Action
{
    quint32 time = 0;
    quint32 revisionId = 0;
    quint32 version = 0;
    quint16 type = 0;
    quint32 rebootDeadline = 0;
    quint32 dependencyCount = 0;
    quint32 filesetId = 0;
    quint32 timeslotLength = 0;
    quint32 associationId = 0;
};
QByteArray action(const Action &a, Order order = Order::BigEndian);
// Always big-endian, 12 bytes.
QByteArray dependency(quint32 revisionId, quint32 version, quint32 filesetId);
// The old writer's 8-byte form without the fileset ID.
QByteArray shortDependency(quint32 revisionId, quint32 version);
// An action record with its entries and text, counts and length from them.
QByteArray fullAction(Action a, const QList<QByteArray> &dependencies, const QByteArray &text,
                      Order order = Order::BigEndian);

// QDataStream forms: a QString as byte length and UTF-16 big-endian; the
// map as count and (key, string) pairs; the list as count and values.
QByteArray string(const QString &text);
QByteArray imagePaths(const QList<QPair<quint32, QString>> &entries);
QByteArray pendingList(const QList<quint32> &ids);
// An empty map and an empty list.
QByteArray emptyLists();

} // namespace vttest::catalogfile
