/*
 * Makes a stored device option and a client's device type comparable by expressing both as decimal
 * texts. The constructor fills the option list and the texts per option from one numbering;
 * rhsValue then only looks up the option, and lhsValue formats the client's number.
 */
#include "expression/IOSDeviceTypeField.h"

#include "expression/DecimalText_p.h"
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
    // Each single type covers its own text and is also added to the last entry: option 2 gives
    // "2", option 4 gives "1", "2", "3". Entry 0 stays empty.
    for (int value = 1; value < kAnyIOSDevice; ++value) {
        m_typeTexts[value] = QStringList{QString::number(value)};
        m_typeTexts[kAnyIOSDevice].append(QString::number(value));
    }
}

QVariant IOSDeviceTypeField::rhsValue(const QVariant &ruleValue, const ExpressionQueryResults *,
                                      const ExpressionClientInfo *) const
{
    const int value = ruleValue.toInt();
    // Keeps the index within the array; a value that is not a number converts to 0 and so ends in
    // the empty list.
    if (value >= 1 && value <= kAnyIOSDevice)
        return m_typeTexts[value];
    return QStringList();
}

QVariant IOSDeviceTypeField::lhsValue(const ExpressionClientInfo *client) const
{
    if (!client || !client->hasIOSDeviceType)
        return false;
    return VTExpressionPrivate::decimalText(client->iosDeviceType);
}
