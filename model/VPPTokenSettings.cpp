/*
 * Gives typed access to token settings held as named values in the VTIBaseClass base. The getters
 * supply a default for a missing entry, and the setters write back under the same keys.
 */
#include "model/VPPTokenSettings.h"

namespace {

const QString kTokenKey = QStringLiteral("token");
const QString kIdKey = QStringLiteral("id");
const QString kFilesetCountKey = QStringLiteral("fileset_count");
const QString kAutoCreateFilesetGroupKey = QStringLiteral("auto_create_fileset_group");
const QString kOrganizationIdKey = QStringLiteral("organization_id");
const QString kPricingParamKey = QStringLiteral("pricing_param");

// The largest 32-bit value marks a missing id, so a stored 0 can be told apart from none.
constexpr quint32 kNoId = 0xFFFFFFFFu;
constexpr quint32 kDefaultFilesetGroup = 99;

} // namespace

VPPTokenSettings::VPPTokenSettings(const QVariantMap &data)
{
    setData(data);
}

QString VPPTokenSettings::token() const
{
    return value(kTokenKey, QVariant(QString())).toString();
}

void VPPTokenSettings::setToken(const QString &token)
{
    // The qualified name calls the base version directly, bypassing any override of setValue.
    VTIBaseClass::setValue(kTokenKey, QVariant(token));
}

quint32 VPPTokenSettings::id() const
{
    return value(kIdKey, QVariant(kNoId)).toUInt();
}

void VPPTokenSettings::setId(quint32 id)
{
    VTIBaseClass::setValue(kIdKey, QVariant(id));
}

qint32 VPPTokenSettings::filesetCount() const
{
    return value(kFilesetCountKey, QVariant(qint32(0))).toInt();
}

void VPPTokenSettings::setFilesetCount(qint32 count)
{
    VTIBaseClass::setValue(kFilesetCountKey, QVariant(count));
}

quint32 VPPTokenSettings::autoCreateFilesetGroup() const
{
    // A missing entry and a stored 0 both read as 0 here, so both give group 99.
    const quint32 group = value(kAutoCreateFilesetGroupKey).toUInt();
    return group == 0 ? kDefaultFilesetGroup : group;
}

void VPPTokenSettings::setAutoCreateFilesetGroup(quint32 group)
{
    // Setting 0 removes the entry, so the getter then returns 99, not 0.
    if (group == 0)
        remove(kAutoCreateFilesetGroupKey);
    else
        VTIBaseClass::setValue(kAutoCreateFilesetGroupKey, QVariant(group));
}

qint32 VPPTokenSettings::organizationId() const
{
    return value(kOrganizationIdKey, QVariant(qint32(0))).toInt();
}

QString VPPTokenSettings::pricingParam() const
{
    // The numeric default makes a missing entry read as the text "0", not as an empty one.
    return value(kPricingParamKey, QVariant(0)).toString();
}
