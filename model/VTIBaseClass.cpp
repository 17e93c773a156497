/*
 * Stores, reads and compares the field map that is the whole state of an inventory object. The
 * typed readers go through value, while writes and the digest go to the map directly. setValue
 * leaves the digest alone, so updateUniqueHash has to run after the keys it covers have changed.
 */
#include "model/VTIBaseClass.h"

#include "core/VariantUtils.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonValue>

namespace {

const QString kUniqueHashKey = QStringLiteral("unique_hash");

} // namespace

VTIBaseClass::~VTIBaseClass() = default;

QVariant VTIBaseClass::value(const QString &key) const
{
    return m_data.value(key);
}

QVariant VTIBaseClass::value(const QString &key, const QVariant &defaultValue) const
{
    return m_data.value(key, defaultValue);
}

bool VTIBaseClass::contains(const QString &key) const
{
    return m_data.contains(key);
}

void VTIBaseClass::setValue(const QString &key, const QVariant &value)
{
    m_data.insert(key, value);
}

void VTIBaseClass::insertValues(const QVariantMap &values)
{
    m_data.insert(values);
}

void VTIBaseClass::removeValue(const QString &key)
{
    // QMap::remove detaches a shared map even when the key is absent; this read-only test avoids
    // that copy.
    if (m_data.contains(key))
        m_data.remove(key);
}

void VTIBaseClass::remove(const QString &key)
{
    removeValue(key);
}

void VTIBaseClass::setData(const QVariantMap &data)
{
    m_data = data;
}

void VTIBaseClass::updateUniqueHash(const QStringList &keys)
{
    QCryptographicHash digest(QCryptographicHash::Md5);
    for (const QString &key : keys) {
        // The bar before each value keeps neighbours apart: "ab", "c" hashes "|ab|c" and "a", "bc"
        // hashes "|a|bc". An absent value still adds its bar.
        digest.addData(QByteArrayView("|", 1));
        digest.addData(m_data.value(key).toString().toUtf8());
    }
    m_data.insert(kUniqueHashKey, QVariant(QByteArrayLiteral("2-") + digest.result().toHex()));
}

QString VTIBaseClass::adamId() const
{
    return value(QLatin1String("adam_id")).toString();
}

QString VTIBaseClass::tokenName() const
{
    return value(QLatin1String("token_name")).toString();
}

QVariantList VTIBaseClass::listOf(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
    case QMetaType::QJsonArray:
        return value.toList();
    case QMetaType::QJsonValue:
        // A QJsonValue that holds no array converts to an empty one, so the result is an empty
        // list.
        return value.toJsonValue().toArray().toVariantList();
    default:
        return QVariantList();
    }
}

bool VTIBaseClass::sameFields(const VTIBaseClass &other) const
{
    if (m_data.isSharedWith(other.m_data))
        return true;
    if (m_data.size() != other.m_data.size())
        return false;
    // Both maps iterate in key order, so equal key sets line up pair by pair; the size test above
    // keeps b from passing its end.
    for (auto a = m_data.cbegin(), b = other.m_data.cbegin(); a != m_data.cend(); ++a, ++b) {
        if (a.key() != b.key() || !VT::variantsEqual(a.value(), b.value()))
            return false;
    }
    return true;
}

QString vtiClassName(const QString &typeName)
{
    return QStringLiteral("VTI%1").arg(typeName);
}
