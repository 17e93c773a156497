#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QtGlobal>

namespace google::protobuf {
class MessageLite;
}
namespace gpb_kiosk {
class KioskCategoryResponse;
class KioskInfo;
} // namespace gpb_kiosk
namespace vt_rest_server {
class ProfileAttributes;
}

// Typed readers of a fileset revision's properties map, each by one fixed
// key with one fixed default, and the predicates on the fileset sub type.
// A missing key gives the default; a value that does not convert gives Qt's
// conversion result (0, false, an empty text). None changes the map.
namespace VT {

quint32 filesetSubType(const QVariantMap &properties);
quint32 filesetIosApplicationId(const QVariantMap &properties);
qint32 filesetIosApplicationType(const QVariantMap &properties);
quint64 filesetIosApplicationITunesId(const QVariantMap &properties);
bool filesetInstallOnAppleSilicon(const QVariantMap &properties);
QString filesetAutomaticAppUpdates(const QVariantMap &properties);        // default "StoreSettings"
QString filesetAllowDownloadsOverCellular(const QVariantMap &properties); // default "StoreSettings"
quint64 filesetEvid(const QVariantMap &properties);
QString filesetName(const QVariantMap &properties);
bool filesetIsCritical(const QVariantMap &properties);
// True when "softwareUpdateID" is not empty and the sub type is not 48.
bool filesetIsSoftwareUpdate(const QVariantMap &properties);
QString filesetPatchInstallerName(const QVariantMap &properties);
QString filesetSoftwareUpdateVersion(const QVariantMap &properties);
QString filesetSoftwareUpdateId(const QVariantMap &properties);
QString filesetSoftwareUpdateDescription(const QVariantMap &properties);
QString filesetSoftwareUpdateCategory(const QVariantMap &properties);
quint64 filesetSoftwareUpdateSize(const QVariantMap &properties);
QString filesetSoftwareUpdateKb(const QVariantMap &properties);
QString filesetSoftwareUpdateSupportUrls(const QVariantMap &properties);
bool filesetRebootFlag(const QVariantMap &properties);
quint8 filesetRebootOption(const QVariantMap &properties);
bool filesetIsClientUpgrade(const QVariantMap &properties);
QString filesetWingetPackageName(const QVariantMap &properties);
QString filesetWingetPackageIdentifier(const QVariantMap &properties);
QString filesetWingetPublisher(const QVariantMap &properties);
QString filesetWingetPackageUrl(const QVariantMap &properties);
QString filesetWingetDescription(const QVariantMap &properties);
bool filesetWingetUpgradeAutomatically(const QVariantMap &properties);
bool filesetWingetUninstallWhenPassive(const QVariantMap &properties);
bool filesetAutopkgUninstallWhenPassive(const QVariantMap &properties);
QString filesetAutopkgPackageName(const QVariantMap &properties);
QString filesetAutopkgPackageVersion(const QVariantMap &properties);
QString filesetAutopkgPackageIdentifier(const QVariantMap &properties);
QString filesetAutopkgPublisher(const QVariantMap &properties);
QString filesetAutopkgPackageUrl(const QVariantMap &properties);
QString filesetAutopkgDescription(const QVariantMap &properties);
bool filesetIsWin64BitReady(const QVariantMap &properties);
bool filesetDisableWinRedirection(const QVariantMap &properties);

// The configuration-profile attributes of "mobileconfigSettings"; all
// defaults when the property is missing or does not parse.
vt_rest_server::ProfileAttributes filesetProfileAttributes(const QVariantMap &properties);

// Sub-type predicates (object type numbers of FilesetStatus.h).
bool filesetSubTypeIs22(const QVariantMap &properties);
bool filesetSubTypeIs41(const QVariantMap &properties);
bool filesetSubTypeIs31Or32Or42(const QVariantMap &properties);
bool filesetSubTypeIs31Or42(const QVariantMap &properties);
bool filesetSubTypeIs32(const QVariantMap &properties);
bool filesetSubTypeIs36(const QVariantMap &properties);
bool filesetSubTypeIs47(const QVariantMap &properties);
bool filesetSubTypeIs46(const QVariantMap &properties);
bool filesetSubTypeIs37Or39(const QVariantMap &properties);
bool filesetSubTypeIs44(const QVariantMap &properties);
bool filesetSubTypeIs45(const QVariantMap &properties);
bool filesetSubTypeIs48(const QVariantMap &properties);

// Setters: each stores a typed value under its key, replacing what was there.
// The daemon itself never writes properties; the executable editors and the
// kiosk texts below are their only users.
void setFilesetScripts(QVariantMap &properties, int kind, const google::protobuf::MessageLite &scripts);
// File ID to the serialised embedded script of that file.
void setFilesetEmbeddedScripts(QVariantMap &properties, const QMap<quint32, QByteArray> &scripts);
void setFilesetMobileconfigSettings(QVariantMap &properties, const vt_rest_server::ProfileAttributes &attributes);
void setFilesetKioskCategory(QVariantMap &properties, const QString &category);
void setFilesetIosApplication(QVariantMap &properties, quint32 id, qint32 type, const QVariant &iTunesId);
void setFilesetName(QVariantMap &properties, const QString &value);
void setFilesetPatchInstallerName(QVariantMap &properties, const QString &value);
void setFilesetSoftwareUpdateVersion(QVariantMap &properties, const QString &value);
void setFilesetSoftwareUpdateId(QVariantMap &properties, const QString &value);
void setFilesetSoftwareUpdateDescription(QVariantMap &properties, const QString &value);
void setFilesetSoftwareUpdateCategory(QVariantMap &properties, const QString &value);
void setFilesetSoftwareUpdateSize(QVariantMap &properties, quint64 value);
void setFilesetSoftwareUpdateKb(QVariantMap &properties, const QString &value);
void setFilesetSoftwareUpdateSupportUrls(QVariantMap &properties, const QString &value);
void setFilesetIsClientUpgrade(QVariantMap &properties, bool value);
void setFilesetWingetPackageName(QVariantMap &properties, const QString &value);
void setFilesetWingetPackageIdentifier(QVariantMap &properties, const QString &value);
void setFilesetWingetPublisher(QVariantMap &properties, const QString &value);
void setFilesetWingetPackageUrl(QVariantMap &properties, const QString &value);
void setFilesetWingetDescription(QVariantMap &properties, const QString &value);
void setFilesetWingetUpgradeAutomatically(QVariantMap &properties, bool value);
void setFilesetWingetUninstallWhenPassive(QVariantMap &properties, bool value);
void setFilesetAutopkgUninstallWhenPassive(QVariantMap &properties, bool value);
void setFilesetAutopkgPackageName(QVariantMap &properties, const QString &value);
void setFilesetAutopkgPackageVersion(QVariantMap &properties, const QString &value);
void setFilesetAutopkgPackageIdentifier(QVariantMap &properties, const QString &value);
void setFilesetAutopkgPublisher(QVariantMap &properties, const QString &value);
void setFilesetAutopkgPackageUrl(QVariantMap &properties, const QString &value);
void setFilesetAutopkgDescription(QVariantMap &properties, const QString &value);
void setFilesetIsWin64BitReady(QVariantMap &properties, bool value);
void setFilesetDisableWinRedirection(QVariantMap &properties, bool value);
// "kioskCategoryID" when the message has a category (and no "kioskCategory"
// then), "kioskName", "kioskOverrideName", "kioskRecommended" and the
// serialised message as "kioskInfo".
void setFilesetKioskInfo(QVariantMap &properties, const gpb_kiosk::KioskInfo &info);
// The kiosk information of a message holding only the title and description.
void setKioskInfoTexts(QVariantMap &properties, const QString &title, const QString &description);
// The fileset's kiosk information: the message serialised under "kioskInfo";
// without it (or when its bytes do not parse, which is logged) one made of
// "kioskName" as title, "kioskCategoryID" as category_id when present and,
// when "kioskRecommended" is true, rating 5.0.
gpb_kiosk::KioskInfo kioskInfoFromProperties(const QVariantMap &properties);
// That information's category_id when not 0; otherwise the id of the first
// category named exactly as "kioskCategory", 0 when none is.
quint32 kioskCategoryIdFromProperties(const QVariantMap &properties,
                                      const gpb_kiosk::KioskCategoryResponse &categories);
// The same, under the name the catalog uses.
quint32 kioskCategoryId(const QVariantMap &properties, const gpb_kiosk::KioskCategoryResponse &categories);
// Removes "filesToExecute" and "exec".
void removeFilesetExecutables(QVariantMap &properties);

} // namespace VT
