#include "expression/SmartGroupVocabulary.h"

#include "expression/ComparisonOperators.h"
#include "expression/ExpressionFieldRegistry.h"
#include "expression/ExpressionFields.h"
#include "expression/LogicalOperators.h"
#include "expression/RuleOperatorRegistry.h"

#include <QCoreApplication>

#include <mutex>

namespace {

// Display names are translated at registration, before any translator is
// installed, so the registries hold these English texts.
QString tr(const char *text)
{
    return QCoreApplication::translate("QObject", text);
}

void registerVocabulary()
{
    using Ops = RuleOperatorRegistry<ExpressionOperator>;
    Ops::registerOperator<OperatorInOperator>(ExpressionOperator::In, QStringLiteral("in"), tr("in"));
    Ops::registerOperator<OperatorEqualOperator>(ExpressionOperator::Equal, QStringLiteral("is"), tr("equals"));
    Ops::registerOperator<OperatorContainsOperator>(ExpressionOperator::Contains, QStringLiteral("contains"),
                                                    tr("contains"));
    Ops::registerOperator<OperatorBeginsWithOperator>(ExpressionOperator::BeginsWith, QStringLiteral("begins"),
                                                      tr("begins with"));
    Ops::registerOperator<OperatorEndsWithOperator>(ExpressionOperator::EndsWith, QStringLiteral("ends"),
                                                    tr("ends with"));
    Ops::registerOperator<OperatorLessThanOperator>(ExpressionOperator::LessThan, QStringLiteral("<"),
                                                    tr("less than"));
    Ops::registerOperator<OperatorGreaterThanOperator>(ExpressionOperator::GreaterThan, QStringLiteral(">"),
                                                       tr("greater than"));
    Ops::registerOperator<OperatorLessThanOrEqualOperator>(ExpressionOperator::LessThanOrEqual,
                                                           QStringLiteral("<="), tr("less than or equal"));
    Ops::registerOperator<OperatorGreaterThanOrEqualOperator>(ExpressionOperator::GreaterThanOrEqual,
                                                              QStringLiteral(">="), tr("greater than or equal"));
    Ops::registerOperator<OperatorNotInOperator>(ExpressionOperator::NotIn, QStringLiteral("in_not"), tr("not in"));

    using Fields = ExpressionFieldRegistry;
    Fields::registerField<ClientNameField>(ExpressionField::ClientName, QStringLiteral("client_name"),
                                           tr("Client Name"), false);
    Fields::registerField<ClientCommentField>(ExpressionField::ClientComment, QStringLiteral("client_comment"),
                                              tr("Client Comment"), false);
    Fields::registerField<ClientOSPlatformField>(ExpressionField::ClientOSPlatform, QStringLiteral("client_platform"),
                                                 tr("Client OS Platform"), false);
    Fields::registerField<ClientIPAddressField>(ExpressionField::ClientIPAddress, QStringLiteral("client_ip"),
                                                tr("Client IP Address"), false);
    Fields::registerField<ClientIPSubnetField>(ExpressionField::ClientIPSubnet, QStringLiteral("client_subnet"),
                                               tr("Client IP Subnet"), false);
    Fields::registerField<ComputerFromUserField>(ExpressionField::ComputerFromUser, QStringLiteral("ldap_user"),
                                                 tr("LDAP User"), false);
    Fields::registerField<Inventory9xField>(ExpressionField::Inventory9x, QStringLiteral("legacy_inventory"),
                                            tr("Old Inventory (9.x)"), true);
    Fields::registerField<LDComputerField>(ExpressionField::LDComputer, QStringLiteral("ldap_computer"),
                                           tr("LDAP Computer"), false);
    Fields::registerField<IOSDeviceTypeField>(ExpressionField::IOSDeviceType, QStringLiteral("ios_device_type"),
                                              tr("iOS Device Type"), false);
    Fields::registerField<IntegratedInventoryField>(ExpressionField::IntegratedInventory, QStringLiteral("inventory"),
                                                    tr("Report"), false);

    using Logic = RuleOperatorRegistry<LogicalOperator>;
    Logic::registerOperator<OperatorOrOperator>(LogicalOperator::Or, QStringLiteral("any"), tr("Any"));
    Logic::registerOperator<OperatorAndOperator>(LogicalOperator::And, QStringLiteral("all"), tr("All"));
}

// Registers while the program is loaded, as every static registration does.
const bool kRegisteredAtLoad = (ensureSmartGroupVocabulary(), true);

} // namespace

void ensureSmartGroupVocabulary()
{
    static std::once_flag once;
    std::call_once(once, registerVocabulary);
}
