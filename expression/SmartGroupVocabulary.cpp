/*
 * Holds the rule vocabulary as three constant tables and copies them, row by row, into the
 * registries for comparison operators, fields and logical operators. A row ties a type number to
 * its key, its English display name and a function that makes a new object.
 * ensureSmartGroupVocabulary is the one way in: a flag lets the copying run once, whether the call
 * comes from this unit's own start-up or from a registry look-up made earlier by another unit. The
 * tables hold nothing but constants, so they are ready even for such an early call.
 */
#include "expression/SmartGroupVocabulary.h"

#include "expression/ClientCommentField.h"
#include "expression/ClientIPAddressField.h"
#include "expression/ClientIPSubnetField.h"
#include "expression/ClientNameField.h"
#include "expression/ClientOSPlatformField.h"
#include "expression/ComparisonOperators.h"
#include "expression/ComputerFromUserField.h"
#include "expression/ExpressionFieldRegistry.h"
#include "expression/IOSDeviceTypeField.h"
#include "expression/IntegratedInventoryField.h"
#include "expression/Inventory9xField.h"
#include "expression/LDComputerField.h"
#include "expression/LogicalOperators.h"
#include "expression/RuleOperatorRegistry.h"

#include <QCoreApplication>

#include <mutex>

namespace {

// Returns the base pointer rather than T's, because the tables store plain function pointers and
// those don't convert between different return types. T must derive from Base and have a default
// constructor; the caller owns the new object.
template<typename Base, typename T>
Base *make()
{
    return new T();
}

struct ComparisonRow
{
    ExpressionOperator::Type type;
    // The word by which the JSON form of a definition names the operator, such as "contains".
    // Changing one would leave stored definitions with a word the registry no longer finds; the
    // display name has no such tie.
    const char *key;
    const char *displayName;
    ExpressionOperator *(*factory)();
};

// In registration order; 9 is not used.
const ComparisonRow kComparisonOperators[] = {
    {ExpressionOperator::In, "in", QT_TRANSLATE_NOOP("QObject", "in"), make<ExpressionOperator, OperatorInOperator>},
    {ExpressionOperator::Equal, "is", QT_TRANSLATE_NOOP("QObject", "equals"),
     make<ExpressionOperator, OperatorEqualOperator>},
    {ExpressionOperator::Contains, "contains", QT_TRANSLATE_NOOP("QObject", "contains"),
     make<ExpressionOperator, OperatorContainsOperator>},
    {ExpressionOperator::BeginsWith, "begins", QT_TRANSLATE_NOOP("QObject", "begins with"),
     make<ExpressionOperator, OperatorBeginsWithOperator>},
    {ExpressionOperator::EndsWith, "ends", QT_TRANSLATE_NOOP("QObject", "ends with"),
     make<ExpressionOperator, OperatorEndsWithOperator>},
    {ExpressionOperator::LessThan, "<", QT_TRANSLATE_NOOP("QObject", "less than"),
     make<ExpressionOperator, OperatorLessThanOperator>},
    {ExpressionOperator::GreaterThan, ">", QT_TRANSLATE_NOOP("QObject", "greater than"),
     make<ExpressionOperator, OperatorGreaterThanOperator>},
    {ExpressionOperator::LessThanOrEqual, "<=", QT_TRANSLATE_NOOP("QObject", "less than or equal"),
     make<ExpressionOperator, OperatorLessThanOrEqualOperator>},
    {ExpressionOperator::GreaterThanOrEqual, ">=", QT_TRANSLATE_NOOP("QObject", "greater than or equal"),
     make<ExpressionOperator, OperatorGreaterThanOrEqualOperator>},
    {ExpressionOperator::NotIn, "in_not", QT_TRANSLATE_NOOP("QObject", "not in"),
     make<ExpressionOperator, OperatorNotInOperator>},
};

struct FieldRow
{
    ExpressionField::Type type;
    const char *key;
    const char *displayName;
    ExpressionField *(*factory)();
    // Handed on to the field registry unchanged; among the rows below it is true for the old
    // inventory field alone.
    bool hidden;
};

// A new row needs a type number and a key not used by another row, since registering the same type
// again replaces the earlier entry without a message.
const FieldRow kFields[] = {
    {ExpressionField::ClientName, "client_name", QT_TRANSLATE_NOOP("QObject", "Client Name"),
     make<ExpressionField, ClientNameField>, false},
    {ExpressionField::ClientComment, "client_comment", QT_TRANSLATE_NOOP("QObject", "Client Comment"),
     make<ExpressionField, ClientCommentField>, false},
    {ExpressionField::ClientOSPlatform, "client_platform", QT_TRANSLATE_NOOP("QObject", "Client OS Platform"),
     make<ExpressionField, ClientOSPlatformField>, false},
    {ExpressionField::ClientIPAddress, "client_ip", QT_TRANSLATE_NOOP("QObject", "Client IP Address"),
     make<ExpressionField, ClientIPAddressField>, false},
    {ExpressionField::ClientIPSubnet, "client_subnet", QT_TRANSLATE_NOOP("QObject", "Client IP Subnet"),
     make<ExpressionField, ClientIPSubnetField>, false},
    {ExpressionField::ComputerFromUser, "ldap_user", QT_TRANSLATE_NOOP("QObject", "LDAP User"),
     make<ExpressionField, ComputerFromUserField>, false},
    {ExpressionField::Inventory9x, "legacy_inventory", QT_TRANSLATE_NOOP("QObject", "Old Inventory (9.x)"),
     make<ExpressionField, Inventory9xField>, true},
    {ExpressionField::LDComputer, "ldap_computer", QT_TRANSLATE_NOOP("QObject", "LDAP Computer"),
     make<ExpressionField, LDComputerField>, false},
    {ExpressionField::IOSDeviceType, "ios_device_type", QT_TRANSLATE_NOOP("QObject", "iOS Device Type"),
     make<ExpressionField, IOSDeviceTypeField>, false},
    {ExpressionField::IntegratedInventory, "inventory", QT_TRANSLATE_NOOP("QObject", "Report"),
     make<ExpressionField, IntegratedInventoryField>, false},
};

struct LogicalRow
{
    LogicalOperator::Type type;
    const char *key;
    const char *displayName;
    LogicalOperator *(*factory)();
};

// These keys fill the "logic" entry of the JSON form, so a definition with "logic":"all" leads to
// the And operator.
const LogicalRow kLogicalOperators[] = {
    {LogicalOperator::Or, "any", QT_TRANSLATE_NOOP("QObject", "Any"), make<LogicalOperator, OperatorOrOperator>},
    {LogicalOperator::And, "all", QT_TRANSLATE_NOOP("QObject", "All"), make<LogicalOperator, OperatorAndOperator>},
};

// Display names are translated at registration, before any translator is
// installed, so the registries hold the English texts.
QString tr(const char *text)
{
    return QCoreApplication::translate("QObject", text);
}

// Runs inside call_once, so nothing called from here may look up an entry through entriesByType()
// or entriesByKey(): those call ensureSmartGroupVocabulary() again and would wait for a run that
// can't finish. The operator registry's registerFactory avoids this by writing to its storage maps
// directly.
void registerVocabulary()
{
    for (const ComparisonRow &row : kComparisonOperators)
        RuleOperatorRegistry<ExpressionOperator>::registerFactory(row.type, QString::fromLatin1(row.key),
                                                                  tr(row.displayName), row.factory);
    for (const FieldRow &row : kFields)
        ExpressionFieldRegistry::registerFactory(row.type, QString::fromLatin1(row.key), tr(row.displayName),
                                                 row.hidden, row.factory);
    for (const LogicalRow &row : kLogicalOperators)
        RuleOperatorRegistry<LogicalOperator>::registerFactory(row.type, QString::fromLatin1(row.key),
                                                               tr(row.displayName), row.factory);
}

// Registers while the program is loaded, as every static registration does.
const bool kRegisteredAtLoad = (ensureSmartGroupVocabulary(), true);

} // namespace

void ensureSmartGroupVocabulary()
{
    static std::once_flag once;
    // A second thread arriving during registration waits until the maps are full. The operator
    // registry swallows a std::exception for a single row, so the run still counts as done and
    // that row is not tried again.
    std::call_once(once, registerVocabulary);
}
