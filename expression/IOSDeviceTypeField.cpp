#include "expression/IOSDeviceTypeField.h"

#include "expression/ExpressionClientInfo.h"

#include <QObject>

namespace {

constexpr int kAnyIOSDevice = 4;
// The display texts are translated in the context "QObject" with this
// disambiguation.
constexpr char kDisambiguation[] = "IOSDeviceTypeField";

struct DeviceTypeRow
{
    int value;
    const char *name;
    const char *displayText;
};

const DeviceTypeRow kDeviceTypes[] = {
    {1, "ipad", QT_TRANSLATE_NOOP("QObject", "iPad")},
    {2, "ipod", QT_TRANSLATE_NOOP("QObject", "iPod")},
    {3, "iphone", QT_TRANSLATE_NOOP("QObject", "iPhone")},
    {kAnyIOSDevice, "any_ios", QT_TRANSLATE_NOOP("QObject", "Any iOS Device")},
};

} // namespace

IOSDeviceTypeField::IOSDeviceTypeField()
{
    for (const DeviceTypeRow &row : kDeviceTypes)
        addOption(row.value, QString::fromLatin1(row.name), QObject::tr(row.displayText, kDisambiguation), false);
}

QVariant IOSDeviceTypeField::rhsValue(const QVariant &ruleValue, const ExpressionQueryResults *,
                                      const ExpressionClientInfo *) const
{
    const int value = ruleValue.toInt();
    QStringList types;
    if (value >= 1 && value <= 3)
        types.append(QString::number(value));
    else if (value == kAnyIOSDevice)
        types = QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")};
    return types;
}

QVariant IOSDeviceTypeField::lhsValue(const ExpressionClientInfo *client) const
{
    if (!client || !client->hasIOSDeviceType)
        return false;
    return QString::number(client->iosDeviceType);
}
