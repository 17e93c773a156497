#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

namespace VT {

// One pass over the preference store. Opened by PrefManager::openSettings
// under the settings mutex and destroyed at the end of the pass (which
// writes pending changes); never kept between passes, never shared between
// threads.
//
// In the INI store beside the application folder the caching-server keys
// live in the group "XServer" and every other key in "XClient"; in the
// preferences file and the system store all keys lie at the top level.
class VtSettings : public QSettings
{
public:
    // A settings file (QSettings::NativeFormat or QSettings::IniFormat).
    VtSettings(const QString &path, QSettings::Format format);
    // The system-scope store of the product.
    VtSettings();
    ~VtSettings() override;

    // "XServer/", "XClient/" or empty.
    QString keyPrefix(const QString &key) const;
    bool containsKey(const QString &key) const;
    // The caller converts the result (toInt, toBool, toString, ...).
    QVariant readValue(const QString &key, const QVariant &defaultValue = QVariant()) const;
    void writeValue(const QString &key, const QVariant &value);
    void removeKey(const QString &key);
};

} // namespace VT
