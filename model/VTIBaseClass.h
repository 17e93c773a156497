#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <vector>

// The base of every inventory class: an object is nothing but a map from the
// server's JSON field names to values, exactly what travels to and from the
// server as a JSON object. The derived classes (generated from
// model/tables) are typed views over that map and add no data.
//
// The map is implicitly shared: copies share it until one of them writes, so
// objects are cheap to copy and return by value. Distinct objects (copies
// included) may be used on different threads at once; one object must not be
// written on one thread while another uses it.
//
// setValue is not virtual: a class with identity keys declares its own, which
// also keeps "unique_hash" current. Writing through a VTIBaseClass reference
// stores without that upkeep.
class VTIBaseClass
{
public:
    VTIBaseClass() = default;
    VTIBaseClass(const VTIBaseClass &) = default;
    VTIBaseClass(VTIBaseClass &&) noexcept = default;
    VTIBaseClass &operator=(const VTIBaseClass &) = default;
    VTIBaseClass &operator=(VTIBaseClass &&) noexcept = default;
    virtual ~VTIBaseClass();

    // The value under the key; an invalid QVariant (or the given default)
    // when the key is absent. A key stored with a null value returns it.
    QVariant value(const QString &key) const;
    QVariant value(const QString &key, const QVariant &defaultValue) const;
    // Whether the key is present, whatever its value (null included).
    bool contains(const QString &key) const;
    // Stores the value under the key, a null or invalid one too.
    void setValue(const QString &key, const QVariant &value);
    // Stores every entry of the map, in key order; a key already present
    // takes the new value. Straight into the map, like setData.
    void insertValues(const QVariantMap &values);
    // Removes the key. An absent key changes nothing (a map shared with a
    // copy stays shared); a shared map is copied without the key.
    void removeValue(const QString &key);
    void remove(const QString &key);
    // Replaces the whole map (shared, not merged).
    void setData(const QVariantMap &data);
    const QVariantMap &data() const { return m_data; }

    // Stores under "unique_hash" the bytes "2-" and the lower-case hex MD5 of,
    // for each key in order, "|" and the UTF-8 text of its value
    // (QVariant::toString; nothing for an absent value or one without text
    // form). Straight into the map, so no class's setValue runs again.
    void updateUniqueHash(const QStringList &keys);

    // One object per element, in order; an element that holds no map gives an
    // object with an empty map.
    template<typename T>
    static std::vector<T> fromVariantList(const QVariantList &list);
    // One element per object, in order, each holding the object's map: shared
    // with the object, not copied, until either side is written.
    template<typename T>
    static QVariantList toVariantList(const std::vector<T> &objects);

    // Text readers of two fixed keys, "adam_id" and "token_name", over any
    // object's map; a null text when absent.
    QString adamId() const;
    QString tokenName() const;

    // The list a value holds (a QVariantList, QStringList or JSON array); an
    // empty list for anything else. Qt 6 would turn a text into a list of its
    // characters and a map into a list of its values.
    static QVariantList listOf(const QVariant &value);

protected:
    // The maps hold the same keys with equal values (VT::variantsEqual).
    bool sameFields(const VTIBaseClass &other) const;

private:
    QVariantMap m_data;
};

template<typename T>
std::vector<T> VTIBaseClass::fromVariantList(const QVariantList &list)
{
    std::vector<T> objects;
    for (const QVariant &element : list)
        objects.push_back(T(element.toMap()));
    return objects;
}

template<typename T>
QVariantList VTIBaseClass::toVariantList(const std::vector<T> &objects)
{
    QVariantList list;
    list.reserve(qsizetype(objects.size()));
    for (const T &object : objects)
        list.append(QVariant(object.data()));
    return list;
}

// The class name of a type name: "VTI" followed by it.
QString vtiClassName(const QString &typeName);
