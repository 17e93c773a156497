/*
 * Classifies a licence definition into one of nine platform kinds and looks up that kind's icon
 * and label in a table. The definition's platform text is tried first; failing that, the query's
 * criteria are searched for operating-system comparisons, and a single usable one decides. Icon
 * and label both go through licensePlatformKind, so they agree for the same definition. Nothing is
 * cached, so each call classifies again.
 */
#include "model/LicensePresentation.h"

#include "core/VariantUtils.h"
#include "model/VTIClassRegistry.h"
#include "model/VTIFieldTypeRegistry.h"
#include "model/VTILicenseDefinition.h"

#include <QHostAddress>
#include <QObject>

#include <algorithm>

namespace {

// Labels are translated with QObject::tr(label, disambiguation).
struct KindRow
{
    const char *icon;
    const char *label;
    const char *disambiguation;
};

// The row index is the kind number that licensePlatformKind returns, so rows must not be reordered
// or removed without changing its return values.
constexpr KindRow kKinds[] = {
    {":/IDI_ICON_FILESET_VIEW_MAC", "macOS", "macOS License"},
    {":/IDI_ICON_CLIENT_VIEW_ANDROID.svg", "Android", "Android License"},
    {":/IDI_ICON_FILESET_VIEW_WIN", "Windows", "Windows License"},
    {":/IDI_ICON_FILESET_VIEW_EMPTY", "Multi OS", "Multi OS License"},
    {":/IDI_ICON_FILESET_VIEW_MOBILE", "iOS (VPP)", "iOS License (VPP)"},
    {":/IDI_ICON_FILESET_VIEW_MAC", "macOS (VPP)", "macOS License (VPP)"},
    {":/IDI_ICON_FILESET_VIEW_IBOOK", "Book (VPP)", "Book License (VPP)"},
    {":/IDI_ICON_CLIENT_VIEW_CHROMEBOOK.svg", "ChromeOS", "Chromebook License"},
    {":/IDI_ICON_CLIENT_GENERIC.svg", "Universal Apple (VPP)", "Universal Apple License (VPP)"},
};

constexpr int kMultiOs = 3;

const QString kLogicKey = QStringLiteral("logic");
const QString kExpressionsKey = QStringLiteral("expressions");

bool isGroup(const QVariantMap &criterion)
{
    // The presence of the key alone marks a group, whatever its value; a criterion without it is
    // treated as a leaf.
    return criterion.contains(kLogicKey);
}

// Whether a leaf of a query's criteria is a usable comparison: its field is
// known to the class registry and its value suits the operator.
bool isValidExpression(const QVariantMap &expression)
{
    const QString op = expression.value(QStringLiteral("operator")).toString();
    const VTIFieldInfo field = VTIClassRegistry::fieldInfo(expression.value(QStringLiteral("component")).toString(),
                                                           expression.value(QStringLiteral("column")).toString());
    // A comparison without an operator, or on a field the registry reports as having no type,
    // cannot be judged and is dropped.
    if (op.isEmpty() || field.type == VTIFieldTypes::kNoField)
        return false;
    // Equality and inequality are accepted before the qualifier is looked at, so comparing with an
    // empty value is valid.
    if (op == VTIFieldTypeRegistry::equalOperator(field.type)
        || op == VTIFieldTypeRegistry::notEqualOperator(field.type))
        return true;
    const QVariant qualifier = expression.value(QStringLiteral("qualifier"));
    if (field.type == VTIFieldTypes::kIp) {
        const QString text = qualifier.toString();
        // parseSubnet takes a plain address as well as a subnet and gives a null address for text
        // it cannot parse.
        if (QHostAddress::parseSubnet(text).first.isNull())
            return false;
        if (op != QLatin1String("in_subnet") && text.contains(QLatin1Char('/')))
            return false;
    }
    const bool textual = field.type == VTIFieldTypes::kString || field.type == VTIFieldTypes::kIp;
    // Text-like values are judged by their text, others by VT::isEmptyVariant.
    const auto single = [textual](const QVariant &value) {
        return textual ? !value.toString().isEmpty() : !VT::isEmptyVariant(value);
    };
    if (op == QLatin1String("in")) {
        const QVariantList values = qualifier.toList();
        // The emptiness test is needed because all_of is true for an empty list.
        return !values.isEmpty() && std::all_of(values.begin(), values.end(), single);
    }
    return single(qualifier);
}

// The operating-system types a query targets: its criteria are a group of
// two whose second child is a group; that group's valid leaves on the
// "OperatingSystem" class give their values.
QStringList operatingSystemTypesOfQuery(const QVariantMap &query)
{
    QStringList types;
    const QVariantMap criteria = query.value(QStringLiteral("criteria")).toMap();
    const QVariantList children = criteria.value(kExpressionsKey).toList();
    // Any other shape gives an empty list, which the caller shows as the multi-system kind.
    if (!isGroup(criteria) || children.size() != 2)
        return types;
    const QVariantMap second = children.at(1).toMap();
    if (!isGroup(second))
        return types;
    for (const QVariant &element : second.value(kExpressionsKey).toList()) {
        const QVariantMap child = element.toMap();
        // Only direct leaves count; groups nested deeper are skipped, not searched. Repeated
        // values are kept, so two leaves that both say "OSX" give two entries.
        if (!isGroup(child) && isValidExpression(child)
            && child.value(QStringLiteral("component")).toString() == QLatin1String("OperatingSystem"))
            types.append(child.value(QStringLiteral("qualifier")).toString());
    }
    return types;
}

} // namespace

int licensePlatformKind(const VTILicenseDefinition &definition)
{
    const QString platform = definition.value(QStringLiteral("platform")).toString();
    if (platform == QLatin1String("OSX"))
        return 5;
    if (platform == QLatin1String("Book"))
        return 6;
    if (platform == QLatin1String("iOS"))
        return 4;
    if (platform == QLatin1String("Universal"))
        return 8;
    // Judging the query's leaves depends on field types and their operators, so before these are
    // loaded the answer is the neutral kind. The result can therefore change once they arrive, and
    // callers should not keep an early one.
    if (!VTIFieldTypeRegistry::hasTypes())
        return kMultiOs;
    const QStringList types = operatingSystemTypesOfQuery(definition.query());
    // No usable leaf and several leaves end alike: only exactly one value names a system.
    if (types.size() != 1)
        return kMultiOs;
    if (types.first() == QLatin1String("OSX"))
        return 0;
    if (types.first() == QLatin1String("AND"))
        return 1;
    if (types.first() == QLatin1String("CHR"))
        return 7;
    // A single value other than the three above gives the Windows kind.
    return 2;
}

QString licenseIconPath(const VTILicenseDefinition &definition)
{
    // The index needs no check as long as licensePlatformKind returns only 0 to 8, the rows of the
    // table.
    return QString::fromLatin1(kKinds[licensePlatformKind(definition)].icon);
}

QString licenseTypeLabel(const VTILicenseDefinition &definition)
{
    const KindRow &row = kKinds[licensePlatformKind(definition)];
    // Both texts form the translation lookup, so changing either one loses the existing
    // translation.
    return QObject::tr(row.label, row.disambiguation);
}
