/*
 * Reads the installer packages of a fileset out of its property map, in either of two forms: a
 * serialised protobuf list, or a plain list of identifiers that is turned into the same message
 * type. Neither function falls back to the other, so the caller chooses the form.
 */
#include "vt_gpb/InstallerInfoProperties.h"

#include "core/Log.h"

namespace VT {

namespace {
const QString kInstallerInfoListKey = QStringLiteral("patchInstallerInfoList");
const QString kLegacyIdentifiersKey = QStringLiteral("patchInstallerIndentifier");
} // namespace

gpb_installer::InstallerInfoList installerInfoListFromProperties(const QVariantMap &properties)
{
    gpb_installer::InstallerInfoList list;
    const QByteArray bytes = properties.value(kInstallerInfoListKey).toByteArray();
    if (bytes.isEmpty())
        return list;
    if (!list.ParseFromArray(bytes.constData(), int(bytes.size()))) {
        // ParseFromArray can fail after it has filled part of the list, so what it read is
        // dropped.
        list.Clear();
        return list;
    }
    VT_LOG(VT::Log::Debug,
           QStringLiteral("Checking package identifier list: %1").arg(QString::fromStdString(list.DebugString())));
    return list;
}

gpb_installer::InstallerInfoList installerInfoListFromLegacyIdentifiers(const QVariantMap &properties)
{
    gpb_installer::InstallerInfoList list;
    const QStringList identifiers = properties.value(kLegacyIdentifiersKey).toStringList();
    for (const QString &identifier : identifiers)
        list.add_installer_info_list()->set_unique_identifier(identifier.toStdString());
    return list;
}

} // namespace VT
