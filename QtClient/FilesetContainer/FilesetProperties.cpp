/*
 * Reads and writes single values of a fileset's properties, a map from text keys to variants that
 * the caller owns. The plain readers go through small helpers that turn a missing or unconvertible
 * value into a fixed default, so a caller cannot tell an absent number from 0. The sub-type
 * predicates rest on one reader, filesetSubType. Protobuf messages are kept as serialised bytes
 * and parsed again on reading. Kiosk data is held twice, as one serialised message and as plain
 * keys: setFilesetKioskInfo writes both, and kioskInfoFromProperties prefers the message.
 */
#include "QtClient/FilesetContainer/FilesetProperties.h"

#include "QtClient/FilesetContainer/FilesetStatus.h"
#include "core/ClientConstants.h"
#include "core/FilesetPropertyKeys.h"
#include "core/KioskCategories.h"
#include "core/Log.h"
#include "core/ProtobufFraming.h"

#include "vantrell/vt_gpb/KioskProtocol.pb.h"
#include "vantrell/vt_gpb/VTDjangoRestMessages.pb.h"

#include <QMetaType>

#include <string>

namespace VT {

namespace {

namespace P = FilesetProperty;
namespace K = KioskPropertyKey;

// Returned only when the key is missing. A key that is present with an empty text gives the empty
// text, not this default.
const QString kStoreSettingsDefault = QStringLiteral("StoreSettings");

// The rating of a fileset marked recommended in the kiosk.
constexpr double kRecommendedRating = 5.0;

// A missing key yields an invalid QVariant, which converts to 0. Numeric text converts as well, so
// "12" gives 12 and "abc" gives 0.
quint32 uintOf(const QVariantMap &p, const QString &key)
{
    return p.value(key).toUInt();
}

// The 64-bit counterpart of uintOf, for identifiers and sizes that may pass 4294967295; a size of
// 5000000000 would not fit the 32-bit reader.
quint64 ulongOf(const QVariantMap &p, const QString &key)
{
    return p.value(key).toULongLong();
}

// Text values follow Qt's rule: an empty text, "0" and "false" in any case give false, other text
// gives true. A stored "no" therefore reads as true.
bool boolOf(const QVariantMap &p, const QString &key)
{
    return p.value(key, QVariant(false)).toBool();
}

// Numbers stored under the key come back as their decimal text, while a value with no text form,
// such as a map, gives an empty text.
QString textOf(const QVariantMap &p, const QString &key)
{
    return p.value(key).toString();
}

// A map without a sub type compares as type 0, so it matches a predicate only if that predicate's
// type number is 0.
bool subTypeIs(const QVariantMap &p, quint32 type)
{
    return filesetSubType(p) == type;
}

// Gives the bytes in the form the properties map stores. The result owns its own copy, because the
// local buffer ends with this call.
QByteArray serialised(const google::protobuf::MessageLite &message)
{
    std::string bytes;
    message.SerializeToString(&bytes);
    // The length is passed explicitly since serialised messages may contain zero bytes, at which a
    // plain C string would end.
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

} // namespace

quint32 filesetSubType(const QVariantMap &properties)
{
    return uintOf(properties, P::kSubType);
}

quint32 filesetIosApplicationId(const QVariantMap &properties)
{
    return uintOf(properties, K::kIosApplicationId);
}

// Signed, unlike the application ID beside it, so a negative type survives a round trip through
// setFilesetIosApplication.
qint32 filesetIosApplicationType(const QVariantMap &properties)
{
    return properties.value(K::kIosApplicationType).toInt();
}

// The setter stores this value as whatever variant it was given; the conversion to a number
// happens here, and an invalid variant reads as 0.
quint64 filesetIosApplicationITunesId(const QVariantMap &properties)
{
    return ulongOf(properties, K::kIosApplicationITunesId);
}

bool filesetInstallOnAppleSilicon(const QVariantMap &properties)
{
    return properties.value(P::kInstallOnAppleSilicon).toBool();
}

QString filesetAutomaticAppUpdates(const QVariantMap &properties)
{
    return properties.value(P::kAutomaticAppUpdates, kStoreSettingsDefault).toString();
}

QString filesetAllowDownloadsOverCellular(const QVariantMap &properties)
{
    return properties.value(P::kAllowDownloadsOverCellular, kStoreSettingsDefault).toString();
}

quint64 filesetEvid(const QVariantMap &properties)
{
    return ulongOf(properties, P::kEVID);
}

QString filesetName(const QVariantMap &properties)
{
    return textOf(properties, K::kName);
}

bool filesetIsCritical(const QVariantMap &properties)
{
    return boolOf(properties, P::kIsCritical);
}

// Depends on two keys: an update ID of "A1" gives true for an ordinary fileset but false once the
// sub type is 48, even though the ID is still readable.
bool filesetIsSoftwareUpdate(const QVariantMap &properties)
{
    return !filesetSoftwareUpdateId(properties).isEmpty() && !filesetSubTypeIs48(properties);
}

QString filesetPatchInstallerName(const QVariantMap &properties)
{
    return textOf(properties, P::kPatchInstallerName);
}

QString filesetSoftwareUpdateVersion(const QVariantMap &properties)
{
    return textOf(properties, P::kSoftwareUpdateVersion);
}

QString filesetSoftwareUpdateId(const QVariantMap &properties)
{
    return textOf(properties, P::kSoftwareUpdateID);
}

QString filesetSoftwareUpdateDescription(const QVariantMap &properties)
{
    return textOf(properties, P::kSoftwareUpdateDescription);
}

QString filesetSoftwareUpdateCategory(const QVariantMap &properties)
{
    return textOf(properties, P::kSoftwareUpdateCategory);
}

quint64 filesetSoftwareUpdateSize(const QVariantMap &properties)
{
    return ulongOf(properties, P::kSoftwareUpdateSize);
}

QString filesetSoftwareUpdateKb(const QVariantMap &properties)
{
    return textOf(properties, P::kSoftwareUpdateKB);
}

QString filesetSoftwareUpdateSupportUrls(const QVariantMap &properties)
{
    return textOf(properties, P::kSoftwareUpdateSupportURLs);
}

// Independent of filesetRebootOption: the two use different keys and neither reader looks at the
// other's value.
bool filesetRebootFlag(const QVariantMap &properties)
{
    return boolOf(properties, P::kReboot);
}

// QVariant has no accessor of its own for an 8-bit number, so the conversion is asked of QMetaType
// directly.
quint8 filesetRebootOption(const QVariantMap &properties)
{
    const QVariant value = properties.value(P::kRebootOption, QVariant(int(0)));
    quint8 option = 0;
    // The conversion reports failure separately from its output, so text that is no number ends in
    // a plain 0 whatever was left in option.
    if (!QMetaType::convert(value.metaType(), value.constData(), QMetaType::fromType<quint8>(), &option))
        return 0;
    return option;
}

bool filesetIsClientUpgrade(const QVariantMap &properties)
{
    return properties.value(P::kIsVTClientUpgrade).toBool();
}

QString filesetWingetPackageName(const QVariantMap &properties)
{
    return textOf(properties, P::kWingetPackageName);
}

QString filesetWingetPackageIdentifier(const QVariantMap &properties)
{
    return textOf(properties, P::kWingetPackageIdentifier);
}

QString filesetWingetPublisher(const QVariantMap &properties)
{
    return textOf(properties, P::kWingetPublisher);
}

QString filesetWingetPackageUrl(const QVariantMap &properties)
{
    return textOf(properties, P::kWingetPackageUrl);
}

QString filesetWingetDescription(const QVariantMap &properties)
{
    return textOf(properties, P::kWingetDescription);
}

bool filesetWingetUpgradeAutomatically(const QVariantMap &properties)
{
    return properties.value(P::kWingetUpgradeAutomatically).toBool();
}

bool filesetWingetUninstallWhenPassive(const QVariantMap &properties)
{
    return properties.value(P::kWingetUninstallWhenPassive).toBool();
}

bool filesetAutopkgUninstallWhenPassive(const QVariantMap &properties)
{
    return properties.value(P::kAutopkgUninstallWhenPassive).toBool();
}

QString filesetAutopkgPackageName(const QVariantMap &properties)
{
    return textOf(properties, P::kAutopkgPackageName);
}

QString filesetAutopkgPackageVersion(const QVariantMap &properties)
{
    return textOf(properties, P::kAutopkgPackageVersion);
}

QString filesetAutopkgPackageIdentifier(const QVariantMap &properties)
{
    return textOf(properties, P::kAutopkgPackageIdentifier);
}

QString filesetAutopkgPublisher(const QVariantMap &properties)
{
    return textOf(properties, P::kAutopkgPublisher);
}

QString filesetAutopkgPackageUrl(const QVariantMap &properties)
{
    return textOf(properties, P::kAutopkgPackageUrl);
}

QString filesetAutopkgDescription(const QVariantMap &properties)
{
    return textOf(properties, P::kAutopkgDescription);
}

bool filesetIsWin64BitReady(const QVariantMap &properties)
{
    return properties.value(P::kIsWin64BitReady).toBool();
}

bool filesetDisableWinRedirection(const QVariantMap &properties)
{
    return properties.value(P::kDisableWinRedirection).toBool();
}

bool filesetSubTypeIs22(const QVariantMap &properties)
{
    return subTypeIs(properties, kObjectTypeProfileFileset);
}

bool filesetSubTypeIs41(const QVariantMap &properties)
{
    return subTypeIs(properties, kObjectTypeWindowsProfileFileset);
}

// Differs from filesetSubTypeIs31Or42 only by the driver type 32. Use that one where driver
// filesets must be left out.
bool filesetSubTypeIs31Or32Or42(const QVariantMap &properties)
{
    const quint32 type = filesetSubType(properties);
    return type == kObjectTypeWinImageFileset || type == kObjectTypeWinDriverFileset
           || type == kObjectTypeWindowsCloudImageFileset;
}

bool filesetSubTypeIs31Or42(const QVariantMap &properties)
{
    const quint32 type = filesetSubType(properties);
    return type == kObjectTypeWinImageFileset || type == kObjectTypeWindowsCloudImageFileset;
}

bool filesetSubTypeIs32(const QVariantMap &properties)
{
    return subTypeIs(properties, kObjectTypeWinDriverFileset);
}

bool filesetSubTypeIs36(const QVariantMap &properties)
{
    return subTypeIs(properties, kObjectTypePolicyFileset);
}

bool filesetSubTypeIs47(const QVariantMap &properties)
{
    return subTypeIs(properties, kObjectTypeDdmAssetFileset);
}

bool filesetSubTypeIs46(const QVariantMap &properties)
{
    return subTypeIs(properties, kObjectTypeDdmConfigFileset);
}

bool filesetSubTypeIs37Or39(const QVariantMap &properties)
{
    const quint32 type = filesetSubType(properties);
    return type == kObjectTypeEmmPolicyFragmentFileset || type == kObjectTypePlayStoreFileset;
}

bool filesetSubTypeIs44(const QVariantMap &properties)
{
    return subTypeIs(properties, kObjectTypeWingetFileset);
}

bool filesetSubTypeIs45(const QVariantMap &properties)
{
    return subTypeIs(properties, kObjectTypeAutopkgFileset);
}

bool filesetSubTypeIs48(const QVariantMap &properties)
{
    return subTypeIs(properties, kObjectTypeWinUpdateFileset);
}

// The kind selects the key. A kind without a key changes nothing and reports nothing, so a caller
// must pass a known kind if the scripts are to be stored. readScriptArray uses the same key lookup
// to read them back.
void setFilesetScripts(QVariantMap &properties, int kind, const google::protobuf::MessageLite &scripts)
{
    const QString key = P::scriptTypeKey(kind);
    if (!key.isEmpty())
        properties.insert(key, serialised(scripts));
}

// Replaces the whole collection: a file missing from scripts loses its earlier entry, and an empty
// map is stored as an empty map rather than removing the key.
void setFilesetEmbeddedScripts(QVariantMap &properties, const QMap<quint32, QByteArray> &scripts)
{
    // QVariantMap takes only text keys, so file ID 7 is stored under "7". A reader has to convert
    // the keys back and must not expect numeric order, as "10" sorts before "7".
    QVariantMap byFile;
    for (auto it = scripts.cbegin(); it != scripts.cend(); ++it)
        byFile.insert(QString::number(it.key()), it.value());
    properties.insert(P::kEmbeddedScripts, byFile);
}

vt_rest_server::ProfileAttributes filesetProfileAttributes(const QVariantMap &properties)
{
    vt_rest_server::ProfileAttributes attributes;
    const QByteArray bytes = properties.value(P::kMobileconfigSettings).toByteArray();
    // A failed parse can leave the fields read up to that point, so the message is cleared to keep
    // half-read attributes from reaching the caller.
    if (!attributes.ParseFromArray(bytes.constData(), int(bytes.size())))
        attributes.Clear();
    return attributes;
}

void setFilesetMobileconfigSettings(QVariantMap &properties, const vt_rest_server::ProfileAttributes &attributes)
{
    properties.insert(P::kMobileconfigSettings, serialised(attributes));
}

// Sets the category by name only. The name matters to kioskCategoryIdFromProperties just when the
// kiosk information has category_id 0, and a later setFilesetKioskInfo with a category removes it.
void setFilesetKioskCategory(QVariantMap &properties, const QString &category)
{
    properties.insert(K::kKioskCategory, category);
}

// The three keys are written together, so one call cannot leave the ID of one application beside
// the type of another.
void setFilesetIosApplication(QVariantMap &properties, quint32 id, qint32 type, const QVariant &iTunesId)
{
    properties.insert(K::kIosApplicationId, id);
    properties.insert(K::kIosApplicationType, type);
    properties.insert(K::kIosApplicationITunesId, iTunesId);
}

void setFilesetName(QVariantMap &properties, const QString &value)
{
    properties.insert(K::kName, value);
}

void setFilesetPatchInstallerName(QVariantMap &properties, const QString &value)
{
    properties.insert(P::kPatchInstallerName, value);
}

void setFilesetSoftwareUpdateVersion(QVariantMap &properties, const QString &value)
{
    properties.insert(P::kSoftwareUpdateVersion, value);
}

// Also steers filesetIsSoftwareUpdate: a text that is not empty turns it on unless the sub type is
// 48, and storing an empty text turns it off although the key stays in the map.
void setFilesetSoftwareUpdateId(QVariantMap &properties, const QString &value)
{
    properties.insert(P::kSoftwareUpdateID, value);
}

void setFilesetSoftwareUpdateDescription(QVariantMap &properties, const QString &value)
{
    properties.insert(P::kSoftwareUpdateDescription, value);
}

void setFilesetSoftwareUpdateCategory(QVariantMap &properties, const QString &value)
{
    properties.insert(P::kSoftwareUpdateCategory, value);
}

void setFilesetSoftwareUpdateSize(QVariantMap &properties, quint64 value)
{
    properties.insert(P::kSoftwareUpdateSize, value);
}

void setFilesetSoftwareUpdateKb(QVariantMap &properties, const QString &value)
{
    properties.insert(P::kSoftwareUpdateKB, value);
}

void setFilesetSoftwareUpdateSupportUrls(QVariantMap &properties, const QString &value)
{
    properties.insert(P::kSoftwareUpdateSupportURLs, value);
}

void setFilesetIsClientUpgrade(QVariantMap &properties, bool value)
{
    properties.insert(P::kIsVTClientUpgrade, value);
}

void setFilesetWingetPackageName(QVariantMap &properties, const QString &value)
{
    properties.insert(P::kWingetPackageName, value);
}

void setFilesetWingetPackageIdentifier(QVariantMap &properties, const QString &value)
{
    properties.insert(P::kWingetPackageIdentifier, value);
}

void setFilesetWingetPublisher(QVariantMap &properties, const QString &value)
{
    properties.insert(P::kWingetPublisher, value);
}

void setFilesetWingetPackageUrl(QVariantMap &properties, const QString &value)
{
    properties.insert(P::kWingetPackageUrl, value);
}

void setFilesetWingetDescription(QVariantMap &properties, const QString &value)
{
    properties.insert(P::kWingetDescription, value);
}

void setFilesetWingetUpgradeAutomatically(QVariantMap &properties, bool value)
{
    properties.insert(P::kWingetUpgradeAutomatically, value);
}

void setFilesetWingetUninstallWhenPassive(QVariantMap &properties, bool value)
{
    properties.insert(P::kWingetUninstallWhenPassive, value);
}

void setFilesetAutopkgUninstallWhenPassive(QVariantMap &properties, bool value)
{
    properties.insert(P::kAutopkgUninstallWhenPassive, value);
}

void setFilesetAutopkgPackageName(QVariantMap &properties, const QString &value)
{
    properties.insert(P::kAutopkgPackageName, value);
}

void setFilesetAutopkgPackageVersion(QVariantMap &properties, const QString &value)
{
    properties.insert(P::kAutopkgPackageVersion, value);
}

void setFilesetAutopkgPackageIdentifier(QVariantMap &properties, const QString &value)
{
    properties.insert(P::kAutopkgPackageIdentifier, value);
}

void setFilesetAutopkgPublisher(QVariantMap &properties, const QString &value)
{
    properties.insert(P::kAutopkgPublisher, value);
}

void setFilesetAutopkgPackageUrl(QVariantMap &properties, const QString &value)
{
    properties.insert(P::kAutopkgPackageUrl, value);
}

void setFilesetAutopkgDescription(QVariantMap &properties, const QString &value)
{
    properties.insert(P::kAutopkgDescription, value);
}

void setFilesetIsWin64BitReady(QVariantMap &properties, bool value)
{
    properties.insert(P::kIsWin64BitReady, value);
}

void setFilesetDisableWinRedirection(QVariantMap &properties, bool value)
{
    properties.insert(P::kDisableWinRedirection, value);
}

// Writes the plain keys and the serialised message from one source, so both forms agree
// afterwards. Changing only a plain key later does not alter what kioskInfoFromProperties returns
// while the stored message still parses.
void setFilesetKioskInfo(QVariantMap &properties, const gpb_kiosk::KioskInfo &info)
{
    if (info.has_category_id()) {
        properties.insert(K::kKioskCategoryID, quint32(info.category_id()));
        // With an ID at hand the old category name goes, so it cannot contradict the ID.
        properties.remove(K::kKioskCategory);
    } else {
        // Only the ID is dropped here. An existing category name stays and remains available to
        // the lookup by name.
        properties.remove(K::kKioskCategoryID);
    }
    const QString title = QString::fromStdString(info.title());
    properties.insert(K::kKioskName, title);
    // An empty title means the fileset has no kiosk name of its own, so the override is switched
    // off.
    properties.insert(K::kKioskOverrideName, !title.isEmpty());
    // Tests whether a rating is present, not how high it is: a rating set to 1.0 also marks the
    // fileset as recommended.
    properties.insert(K::kKioskRecommended, info.has_rating());
    properties.insert(P::kKioskInfo, serialised(info));
}

// Starts from an empty message, so a category ID or rating set before is lost: "kioskCategoryID"
// is removed and "kioskRecommended" becomes false. To keep them, read the current information,
// change it and pass it to setFilesetKioskInfo.
void setKioskInfoTexts(QVariantMap &properties, const QString &title, const QString &description)
{
    gpb_kiosk::KioskInfo info;
    info.set_title(title.toStdString());
    info.set_description(description.toStdString());
    setFilesetKioskInfo(properties, info);
}

gpb_kiosk::KioskInfo kioskInfoFromProperties(const QVariantMap &properties)
{
    gpb_kiosk::KioskInfo info;
    const auto stored = properties.constFind(P::kKioskInfo);
    if (stored != properties.constEnd()) {
        if (parseMessageFromByteArray(info, stored->toByteArray()))
            return info;
        VT_LOG(Log::Warn, QStringLiteral("[%1] unreadable %2; using the plain kiosk properties")
                              .arg(QStringLiteral("kioskInfoFromProperties"), P::kKioskInfo));
        // Discards whatever the failed parse left behind before the message is rebuilt from the
        // plain keys.
        info.Clear();
    }
    info.set_title(textOf(properties, K::kKioskName).toStdString());
    if (properties.contains(K::kKioskCategoryID))
        info.set_category_id(uintOf(properties, K::kKioskCategoryID));
    // The plain flag holds no number, so a fixed rating stands in for it. Passing the result to
    // setFilesetKioskInfo sets the flag again.
    if (boolOf(properties, K::kKioskRecommended))
        info.set_rating(kRecommendedRating);
    return info;
}

quint32 kioskCategoryIdFromProperties(const QVariantMap &properties, const gpb_kiosk::KioskCategoryResponse &categories)
{
    // An absent category_id reads as 0, as does one stored as 0; both lead to the lookup by name.
    const quint32 id = kioskInfoFromProperties(properties).category_id();
    if (id != 0)
        return id;
    return kioskCategoryIdByName(textOf(properties, K::kKioskCategory), categories);
}

quint32 kioskCategoryId(const QVariantMap &properties, const gpb_kiosk::KioskCategoryResponse &categories)
{
    return kioskCategoryIdFromProperties(properties, categories);
}

// Removing a key that is not there does nothing, so the call may be repeated and works on a map
// with either key, both or none.
void removeFilesetExecutables(QVariantMap &properties)
{
    properties.remove(P::kFilesToExecute);
    properties.remove(P::kExec);
}

} // namespace VT
