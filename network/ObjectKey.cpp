/*
 * Translates object keys between a type and id pair, a text and the key messages inside a change
 * packet. Two tables drive the text form: one names the type codes, the other names the ids of
 * virtual objects. Parsing compares the input with the names that the writing side produces, so
 * both directions stay in step as long as they share the tables.
 */
#include "network/ObjectKey.h"

#include "vantrell/vt_gpb/VTServerMessages.pb.h"

#include <QStringList>
#include <QTextStream>

#include <array>

namespace {

struct TypeRow
{
    quint32 code;
    const char *name;
};

// Codes 3 and 6 have no row, so typeName gives "?" for them.
constexpr std::array<TypeRow, 13> kTypeNames{{
    {1, "device"},
    {2, "association"},
    {4, "admin_uniqueid"},
    {5, "virtual"},
    {7, "fileset"},
    {8, "file"},
    {9, "folder"},
    {10, "fileset_group"},
    {11, "fileset_revision"},
    {12, "deployment"},
    {13, "dep_profile"},
    {14, "report"},
    {15, "workflow"},
}};

// Must be at least the largest code in kTypeNames, because fromString counts down from it: a row
// with code 16 would be written but not read back.
constexpr quint32 kHighestType = 15;

struct VirtualRow
{
    quint64 id;
    const char *name;
    bool modelObject;
};

// In the order in which a text is matched against them.
constexpr std::array<VirtualRow, 11> kVirtualKeys{{
    {4294967295u, "devices_view", true},
    {4294967294u, "<unknown>", false},
    {4294967293u, "filesets_view", true},
    {4294967292u, "vpp_codes_dialog", false},
    {4294967291u, "preferences_dialog", true},
    {4294967289u, "custom_fields", false},
    {4294967288u, "model_revert", true},
    {4294967287u, "fde_config_dialog", false},
    {4294967286u, "fde_recovery_dialog", false},
    {4294967285u, "manage_administrators_dialog", false},
    {4294967284u, "scheduled_reports_dialog", false},
}};

// Null both for a key of another type and for a virtual key whose id has no row.
const VirtualRow *virtualRow(const ObjectKey &key)
{
    if (key.type != ObjectKey::kVirtualType)
        return nullptr;
    for (const VirtualRow &row : kVirtualKeys) {
        if (row.id == key.id)
            return &row;
    }
    return nullptr;
}

void write(const ObjectKey &key, gpb_server::ObjectKey *wire)
{
    wire->set_objectid(key.id);
    wire->set_objecttype(key.type);
}

} // namespace

QString ObjectKey::typeName(quint32 type)
{
    for (const TypeRow &row : kTypeNames) {
        if (row.code == type)
            return QString::fromLatin1(row.name);
    }
    return QStringLiteral("?");
}

QString ObjectKey::virtualName() const
{
    const VirtualRow *row = virtualRow(*this);
    return QString::fromLatin1(row ? row->name : "<unknown>");
}

QString ObjectKey::toString() const
{
    if (type == kVirtualType)
        return virtualName();
    return QStringLiteral("%1:%2").arg(typeName(type)).arg(id);
}

ObjectKey ObjectKey::fromString(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() == 1) {
        // "<unknown>" is itself a row, so a virtual key with an unlisted id does not survive the
        // round trip: {5, 7} is written as "<unknown>" and read back as {5, 4294967294}.
        for (const VirtualRow &row : kVirtualKeys) {
            const ObjectKey candidate{kVirtualType, row.id};
            if (candidate.toString() == text)
                return candidate;
        }
        return {};
    }
    ObjectKey key;
    bool ok = false;
    key.id = parts.at(1).toULongLong(&ok, 10);
    // A bad number does not stop the type lookup: "device:x" gives {1, 0}. Parts after the second
    // are ignored, so "device:7:x" gives {1, 7}.
    if (!ok)
        key.id = 0;
    for (quint32 code = kHighestType; code >= 1; --code) {
        if (typeName(code) == parts.at(0)) {
            key.type = code;
            break;
        }
    }
    return key;
}

bool ObjectKey::isModelObject() const
{
    // These codes qualify whatever the id is. For a virtual key the flag in its table row decides,
    // and the remaining types find no row and give false.
    switch (type) {
    case 1:
    case 2:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
        return true;
    default:
        break;
    }
    const VirtualRow *row = virtualRow(*this);
    return row && row->modelObject;
}

ObjectKey ObjectKey::fromWire(const gpb_server::ChangePacket &packet)
{
    const gpb_server::ObjectKey &wire = packet.objectid();
    return {wire.objecttype(), wire.objectid()};
}

void ObjectKey::toWireObjectID(gpb_server::ChangePacket &packet) const
{
    // The mutable accessor creates the sub-message if the packet has none, so the field counts as
    // set afterwards.
    write(*this, packet.mutable_objectid());
}

void ObjectKey::toWireParentID(gpb_server::ChangePacket &packet) const
{
    write(*this, packet.mutable_parentid());
}

void ObjectKey::toWireFilesetID(gpb_server::ChangePacket &packet) const
{
    write(*this, packet.mutable_filesetid());
}

void ObjectKey::toWireFilesetRevision(gpb_server::ChangePacket &packet) const
{
    write(*this, packet.mutable_filesetrevision());
}

QTextStream &operator<<(QTextStream &stream, const ObjectKey &key)
{
    // Unlike toString, this puts the type name before a virtual name too: "virtual:devices_view".
    // fromString does not reverse that form; it would read it as {5, 0}.
    stream << ObjectKey::typeName(key.type) << ':';
    if (key.type == ObjectKey::kVirtualType)
        stream << key.virtualName();
    else
        stream << key.id;
    return stream;
}
