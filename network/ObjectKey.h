#pragma once

#include <QMetaType>
#include <QString>

class QTextStream;

namespace gpb_server {
class ChangePacket;
}

// A shared object of the management server (a device, a fileset, a view of
// the administration console ...) as the records of object restrictions name
// it: a type code and an id, with the text form ("resource") the server
// uses. A plain value; ordered by type, then id.
struct ObjectKey
{
    static constexpr quint32 kVirtualType = 5;

    quint32 type = 0;
    quint64 id = 0;

    // "device", "fileset", ...; "?" for a code without a name.
    static QString typeName(quint32 type);
    // The name of a virtual key ("devices_view", ...); "<unknown>" otherwise.
    QString virtualName() const;
    // The virtual name for a virtual key, else "<type name>:<id>".
    QString toString() const;
    // The reverse of toString; {0, 0} for a single word that names no
    // virtual key, type 0 for an unknown type name, id 0 for one that is no
    // number.
    static ObjectKey fromString(const QString &text);
    // Objects of the fileset model and the views that show them.
    bool isModelObject() const;

    // The packet's objectID (its default when unset).
    static ObjectKey fromWire(const gpb_server::ChangePacket &packet);
    void toWireObjectID(gpb_server::ChangePacket &packet) const;
    void toWireParentID(gpb_server::ChangePacket &packet) const;
    void toWireFilesetID(gpb_server::ChangePacket &packet) const;
    void toWireFilesetRevision(gpb_server::ChangePacket &packet) const;

    bool operator==(const ObjectKey &other) const { return type == other.type && id == other.id; }
    bool operator!=(const ObjectKey &other) const { return !(*this == other); }
    bool operator<(const ObjectKey &other) const { return type != other.type ? type < other.type : id < other.id; }
};

// "<type name>:<virtual name>" for a virtual key, else "<type name>:<id>".
QTextStream &operator<<(QTextStream &stream, const ObjectKey &key);

Q_DECLARE_METATYPE(ObjectKey)
