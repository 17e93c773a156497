/*
 * Wraps QSettings so that callers pass bare keys: the methods that test, read, write and remove a
 * key all put keyPrefix in front, so they agree on where it lives.
 */
#include "core/VtSettings.h"

namespace VT {

VtSettings::VtSettings(const QString &path, QSettings::Format format)
    : QSettings(path, format)
{ }

VtSettings::VtSettings()
    : QSettings(QSettings::NativeFormat, QSettings::SystemScope, QStringLiteral("Vantrell"),
                QStringLiteral("DozAraduv"))
{ }

VtSettings::~VtSettings() = default;

QString VtSettings::keyPrefix(const QString &key) const
{
    if (format() != QSettings::IniFormat)
        return {};
    // The match is case-sensitive and may fall anywhere in the key. Changing it would move keys
    // already stored to another group.
    return key.contains(QLatin1String("tornel")) ? QStringLiteral("XServer/") : QStringLiteral("XClient/");
}

bool VtSettings::containsKey(const QString &key) const
{
    return contains(keyPrefix(key) + key);
}

QVariant VtSettings::readValue(const QString &key, const QVariant &defaultValue) const
{
    return value(keyPrefix(key) + key, defaultValue);
}

void VtSettings::writeValue(const QString &key, const QVariant &v)
{
    setValue(keyPrefix(key) + key, v);
}

void VtSettings::removeKey(const QString &key)
{
    remove(keyPrefix(key) + key);
}

} // namespace VT
