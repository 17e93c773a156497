/*
 * Keeps one custom field as a definition map plus a few flags, and holds the two consistent while
 * the field is edited, checked and saved. Getters read the definition afresh, while most setters
 * return early without a signal when nothing would change. Received definitions enter through
 * fromDefinition, which derives the flags and normalizes the content, and leave through
 * definitionForSaving. Setters do not validate: several emit requiresValidation, and validate
 * records the errors when it is called. Static lookups for status texts, server errors and IDP
 * attributes complete the class.
 */
#include "inventory/CustomField.h"

#include "core/VariantUtils.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>

#include <algorithm>

namespace {

using Provider = VTICustomFieldDefinition::EProvider;

// Metadata is nested two levels deep: an entry for each script platform, for LDAP or for IDP, and
// the settings inside it. Received definitions are read with the same texts, so a changed key
// would no longer find their settings.
const QString kMetadata = QStringLiteral("metadata");
const QString kChoices = QStringLiteral("choices");
const QString kExtension = QStringLiteral("extension");
const QString kSource = QStringLiteral("source");
const QString kArguments = QStringLiteral("arguments");
const QString kEnvironment = QStringLiteral("environment");
const QString kMustExitZero = QStringLiteral("must_exit_zero");
const QString kReplaceLineFeed = QStringLiteral("replace_line_feed");
const QString kWin64b = QStringLiteral("win_64b");
const QString kLdap = QStringLiteral("LDAP");
const QString kLdapObjectClass = QStringLiteral("objectclass");
const QString kLdapAttributeName = QStringLiteral("attributename");
const QString kIdp = QStringLiteral("idp");
const QString kIdpFieldPath = QStringLiteral("field_path");
const QString kAccounts = QStringLiteral("accounts");

// fromDefinition rejects a definition of any other type, and convertToDataType has a conversion
// for these four only.
bool isSupportedDataType(CustomFieldDataType type)
{
    using namespace VTIFieldTypes;
    return type == kString || type == kInt || type == kDateTime || type == kBool;
}

bool listContains(const QVariantList &list, const QVariant &value)
{
    return std::any_of(list.cbegin(), list.cend(),
                       [&](const QVariant &entry) { return VT::variantsEqual(entry, value); });
}

bool listsEqual(const QVariantList &a, const QVariantList &b)
{
    return a.size() == b.size() && std::equal(a.cbegin(), a.cend(), b.cbegin(), VT::variantsEqual);
}

// The context has to match the one given to QT_TRANSLATE_NOOP in the tables below, otherwise the
// lookup finds no translation and returns the source text.
QString translated(const char *text)
{
    return QCoreApplication::translate("QObject", text);
}

void registerTypes()
{
    // A function-local static is initialized once, even with several threads constructing fields,
    // so later calls cost next to nothing. Registration by name lets queued signals carry these
    // types.
    static const bool registered = [] {
        qRegisterMetaType<CustomFieldDataType>("CustomFieldDataType");
        qRegisterMetaType<VTICustomFieldDefinition::EProvider>("VTICustomFieldDefinition::EProvider");
        qRegisterMetaType<VT::ScriptPlatform>("VT::ScriptPlatform");
        qRegisterMetaType<VT::LdapObjectClass>("VT::LdapObjectClass");
        // Registered under both spellings, because a signature may name either the map type or its
        // alias.
        qRegisterMetaType<ScriptEnvironment>("QMap<QString,QString>");
        qRegisterMetaType<ScriptEnvironment>("ScriptEnvironment");
        return true;
    }();
    Q_UNUSED(registered);
}

struct StatusTextRow
{
    int code;
    const char *text;
};
// Codes 0, 2 and 3 are the results of checkValue. Code 4 has no row, so statusText gives a null
// text for it; only the text of code 7 has a placeholder.
const StatusTextRow kStatusTexts[] = {
    {0, QT_TRANSLATE_NOOP("QObject", "Success")},
    {1, QT_TRANSLATE_NOOP("QObject", "Failure")},
    {2, QT_TRANSLATE_NOOP("QObject", "Conversion Error")},
    {3, QT_TRANSLATE_NOOP("QObject", "Value Not Acceptable")},
    {5, QT_TRANSLATE_NOOP("QObject", "Attribute Does Not Exist In LDAP Schema")},
    {6, QT_TRANSLATE_NOOP("QObject", "Matching LDAP User Not Found")},
    {7, QT_TRANSLATE_NOOP("QObject", "An Expected LDAP Computer '%1' Was Not Found For This Client")},
};

// The numbering has gaps. A code without a row is not an error here: serverErrorText then shows
// the number itself.
const StatusTextRow kServerErrorTexts[] = {
    {-1, QT_TRANSLATE_NOOP("QObject", "Illegal admin request.")},
    {-2, QT_TRANSLATE_NOOP("QObject", "Unknown admin session")},
    {-3, QT_TRANSLATE_NOOP("QObject", "Admin busy: action already in progress.")},
    {-4, QT_TRANSLATE_NOOP("QObject", "Permission denied.")},
    {-6, QT_TRANSLATE_NOOP("QObject", "Lock or unlock command failed.")},
    {-7, QT_TRANSLATE_NOOP("QObject", "Revert model occurred.")},
    {-8, QT_TRANSLATE_NOOP("QObject", "Invalid CRC.")},
    {-10, QT_TRANSLATE_NOOP("QObject", "Not enough disk space.")},
    {-12, QT_TRANSLATE_NOOP("QObject", "Model update running.")},
    {-101, QT_TRANSLATE_NOOP("QObject", "Unknown admin.")},
    {-104, QT_TRANSLATE_NOOP("QObject", "Invalid mobile association.")},
    {-105, QT_TRANSLATE_NOOP("QObject", "One of the parameters of the request is wrong.")},
    {-106, QT_TRANSLATE_NOOP("QObject", "The same item (or an item with the same name) already exists.")},
    {-107, QT_TRANSLATE_NOOP("QObject", "Item not found.")},
    {-109, QT_TRANSLATE_NOOP("QObject", "Fileset is not complete.")},
    {-110, QT_TRANSLATE_NOOP("QObject", "The group is not a smart group.")},
    {-111, QT_TRANSLATE_NOOP("QObject", "Invalid Fileset container")},
    {-118,
     QT_TRANSLATE_NOOP("QObject", "The smart group cannot be deleted/modified because is managed by a deployment.")},
    {-200, QT_TRANSLATE_NOOP("QObject", "Database Exception occurred.")},
    {-301, QT_TRANSLATE_NOOP("QObject", "Restarting apache timed out.")},
    {-302, QT_TRANSLATE_NOOP("QObject", "Inventory server seems to be offline.")},
    {-1000, QT_TRANSLATE_NOOP("QObject", "One of the parameters is invalid.")},
};

const StatusTextRow *findRow(const StatusTextRow *begin, const StatusTextRow *end, int code)
{
    const StatusTextRow *row = std::find_if(begin, end, [code](const StatusTextRow &r) { return r.code == code; });
    return row == end ? nullptr : row;
}

} // namespace

CustomField::CustomField()
{
    registerTypes();
    reset();
}

// Goes through the public setters, so listeners hear of each value that really changes. The field
// name, the usage flags and the recorded errors are not set here.
void CustomField::reset()
{
    using VT::ShellScriptPlatform;
    using VT::WindowsScriptPlatform;
    setDisplayName(tr("Field"));
    setProvider(Provider::Administrator);
    // The type comes before the default value and the choices, since a type change converts both
    // and setDefaultValue compares in the current type.
    setDataType(VTIFieldTypes::kString);
    setPossibleValuesRestricted(false);
    setChoices(QVariantList(), true);
    setUseDefaultValue(false);
    setDefaultValue(QVariant());
    // Script settings are filled in although the provider is Administrator; normalize drops the
    // metadata again if the provider is still one that has no use for it.
    setScriptExtension(QStringLiteral("sh"), ShellScriptPlatform);
    setScriptExtension(QStringLiteral("ps1"), WindowsScriptPlatform);
    setMustExitZero(true, ShellScriptPlatform);
    setMustExitZero(true, WindowsScriptPlatform);
    setReplaceLineFeed(true, ShellScriptPlatform);
    setReplaceLineFeed(true, WindowsScriptPlatform);
    setWin64b(true);
    setDescription(QString());
    setIsGlobal(false);
    setToBeDeleted(false);
    removeLdapSettings();
    removeIdpSettings();
}

CustomFieldPtr CustomField::makeShared()
{
    // The last holder may be a scanner's pool thread; the object is then
    // deleted by its own thread.
    return CustomFieldPtr(new CustomField, [](CustomField *field) {
        // deleteLater posts the deletion to the event loop of the field's own thread, so that loop
        // must still run for the object to be freed.
        if (field->thread() == QThread::currentThread())
            delete field;
        else
            field->deleteLater();
    });
}

// Returns null for an unsupported data type. Members are written directly instead of through
// setters, which would compare against the constructor's defaults and emit signals.
CustomFieldPtr CustomField::fromDefinition(const QVariantMap &definition)
{
    CustomFieldPtr field = makeShared();
    const auto flag = [&](const char *key) { return definition.value(QLatin1String(key)).toBool(); };
    // The usage flags are taken from the received map itself and kept outside m_definition as
    // members.
    field->m_usedInInventoryQueries = flag("used_in_inventory_queries");
    field->m_usedInSmartGroups = flag("used_in_smart_groups");
    field->m_usedInFilesets = flag("used_in_filesets");
    field->m_usedInLicenseDefinitions = flag("used_in_license_definitions");
    field->m_usedInDepProfiles = flag("used_in_dep_profiles");
    field->m_usedInDepRules = flag("used_in_dep_rules");
    field->m_definition.setData(definition);
    // Remembers the name as received, so that it stays known after setFieldName changes the
    // current one.
    field->m_receivedFieldName = field->fieldName();
    if (!isSupportedDataType(field->dataType()))
        return {};
    // The two flags are derived from the content: restricted means that there are choices, and a
    // default is in use if its text is not null. Both must be set before normalizing, because
    // normalize clears the choices of an unrestricted field and the default of a field that does
    // not use one.
    field->m_possibleValuesRestricted = field->supportsChoices() && !field->choices().isEmpty();
    field->m_useDefaultValue = !field->m_definition.defaultValue().isNull();
    field->m_isGlobalAtCreation = field->m_definition.isGlobal();
    field->normalizeDefaultValue();
    if (field->m_possibleValuesRestricted)
        field->normalizeChoices();
    field->normalize();
    return field;
}

// All or nothing: the first element that is no map or has an unsupported type discards the fields
// read so far. As an empty input also gives an empty vector, only ok tells the two apart.
std::vector<CustomFieldPtr> CustomField::fromDefinitionList(const QVariantList &definitions, bool *ok)
{
    if (ok)
        *ok = true;
    std::vector<CustomFieldPtr> fields;
    fields.reserve(size_t(definitions.size()));
    for (const QVariant &element : definitions) {
        CustomFieldPtr field;
        if (element.canConvert<QVariantMap>())
            field = fromDefinition(element.toMap());
        if (!field) {
            if (ok)
                *ok = false;
            return {};
        }
        fields.push_back(field);
    }
    return fields;
}

// Copies the definition, the two editing flags and the errors without normalizing or emitting. The
// usage flags, the received name and the creation-time global flag keep the values of a newly made
// field.
CustomFieldPtr CustomField::clone(const CustomField &other)
{
    CustomFieldPtr field = makeShared();
    field->m_definition = other.m_definition;
    field->m_possibleValuesRestricted = other.m_possibleValuesRestricted;
    field->m_useDefaultValue = other.m_useDefaultValue;
    field->m_errors = other.m_errors;
    return field;
}

// Returns an invalid variant when the value's type has no conversion to the data type, or the data
// type is unsupported. canConvert looks at the types, not the content, so for an int field the
// text "abc" passes and becomes 0; checkValue is stricter.
QVariant CustomField::convertToDataType(CustomFieldDataType type, const QVariant &value)
{
    switch (type) {
    case VTIFieldTypes::kString:
        if (value.canConvert<QString>())
            return value.toString();
        break;
    case VTIFieldTypes::kInt:
        if (value.canConvert<int>())
            return value.toInt();
        break;
    case VTIFieldTypes::kBool:
        if (value.canConvert<bool>())
            return value.toBool();
        break;
    case VTIFieldTypes::kDateTime:
        if (value.canConvert<QDateTime>())
            return value.toDateTime();
        break;
    default:
        break;
    }
    return QVariant();
}

// Converts the value in place and returns a code of kStatusTexts: 0 accepted, 2 not convertible, 3
// not among the choices. An empty value is left as it is, and is refused only where choices
// restrict the field. After any other refusal the value is invalid.
int CustomField::checkValue(QVariant &value) const
{
    const bool restricted = supportsChoices() && m_possibleValuesRestricted;
    if (VT::isEmptyVariant(value))
        return restricted ? 3 : 0;
    QMetaType target;
    switch (dataType()) {
    case VTIFieldTypes::kString:
        target = QMetaType::fromType<QString>();
        break;
    case VTIFieldTypes::kInt:
        target = QMetaType::fromType<int>();
        break;
    case VTIFieldTypes::kDateTime:
        target = QMetaType::fromType<QDateTime>();
        break;
    case VTIFieldTypes::kBool:
        target = QMetaType::fromType<bool>();
        break;
    default:
        break;
    }
    // convert reports failure for unsuitable content: "42" becomes the number 42 in an int field,
    // while "abc" is cleared and yields 2. An unsupported data type leaves target invalid and
    // skips the conversion.
    if (target.isValid() && !value.convert(target)) {
        value = QVariant();
        return 2;
    }
    if (!restricted)
        return 0;
    // Compared after the conversion, so the value already has the field's type when it meets the
    // choices.
    if (listContains(choices(), value))
        return 0;
    value = QVariant();
    return 3;
}

// Brings the stored definition in line with the provider, the type and the flags. Running it on an
// already consistent field keeps the content, though a restricted field still emits
// choicesChanged.
void CustomField::normalize()
{
    const Provider p = provider();
    // Only these three providers keep settings in the metadata. For the others, leftovers of an
    // earlier provider are removed as a whole.
    if (p != Provider::ClientScript && p != Provider::IDP && p != Provider::LDAP && !m_definition.metadata().isEmpty())
        m_definition.setMetadata(QVariantMap());
    const QVariant defaultValue = normalizeDefaultValue();
    if (supportsChoices() && m_possibleValuesRestricted) {
        // normalizeChoices runs here for its effect too, even without a default. A default that is
        // not among the converted choices is cleared from the definition, but m_useDefaultValue
        // stays as it was.
        if (!listContains(normalizeChoices(), defaultValue))
            storeDefaultValue(QVariant());
    } else {
        // Comparing first avoids a needless choicesChanged when the list is already empty. Bool
        // fields end up here as well, whatever their restriction flag says.
        setChoices(QVariantList(), true);
    }
}

// Rewrites the stored text in the form of the current type and returns the converted value. If the
// default is not in use, its text is erased, so switching it on again later does not bring the old
// one back. An empty result leaves the stored text alone.
QVariant CustomField::normalizeDefaultValue()
{
    if (!m_useDefaultValue) {
        storeDefaultValue(QVariant());
        return QVariant();
    }
    const QVariant value = convertToDataType(dataType(), defaultValue());
    if (!VT::isEmptyVariant(value))
        storeDefaultValue(value);
    return value;
}

// Drops choices that are empty or cannot be converted, and keeps the order of the rest. Duplicates
// stay in the list, as validate is what reports them.
QVariantList CustomField::normalizeChoices()
{
    const CustomFieldDataType type = dataType();
    QVariantList result;
    for (const QVariant &choice : choices()) {
        const QVariant converted = convertToDataType(type, choice);
        if (!VT::isEmptyVariant(converted))
            result.append(converted);
    }
    // Passing false means that choicesChanged and requiresValidation are emitted on each call,
    // even for an unchanged list.
    setChoices(result, false);
    return result;
}

// Each pointer is used without a check, so the list must not contain null.
void CustomField::normalizeAll(const std::vector<CustomFieldPtr> &fields)
{
    for (const CustomFieldPtr &field : fields)
        field->normalize();
}

// Writes to the definition without defaultValueChanged. An invalid value leaves the text null,
// which storedDefaultValue reads as no default.
void CustomField::storeDefaultValue(const QVariant &value)
{
    QString text;
    // QVariant would write a bool as "true" or "false"; the definition holds "1" or "0" instead,
    // which toBool reads back correctly.
    if (value.typeId() == QMetaType::Bool)
        text = value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    else if (value.isValid())
        text = value.toString();
    m_definition.setDefaultValue(text);
}

// Any platform other than the shell one maps to the Windows entry, so a further platform would
// need its own key here.
QString CustomField::scriptPlatformKey(VT::ScriptPlatform platform)
{
    return platform == VT::ShellScriptPlatform ? QStringLiteral("macos") : QStringLiteral("windows");
}

bool CustomField::supportsChoices() const
{
    return dataType() != VTIFieldTypes::kBool;
}

QString CustomField::displayName() const
{
    return m_definition.displayName();
}

QString CustomField::fieldName() const
{
    return m_definition.fieldName();
}

QString CustomField::description() const
{
    return m_definition.description();
}

VTICustomFieldDefinition::EProvider CustomField::provider() const
{
    return m_definition.provider();
}

CustomFieldDataType CustomField::dataType() const
{
    return fieldTypeFromName(m_definition.dataType());
}

QVariantList CustomField::choices() const
{
    return m_definition.choices();
}

// A null text means that no default is stored. An empty one that is not null is still converted to
// the data type.
QVariant CustomField::storedDefaultValue() const
{
    const QString text = m_definition.defaultValue();
    return text.isNull() ? QVariant() : convertToDataType(dataType(), text);
}

// Hides a stored default while it is not in use; setDefaultValue compares with storedDefaultValue
// instead, so a value can be set before it is switched on.
QVariant CustomField::defaultValue() const
{
    return m_useDefaultValue ? storedDefaultValue() : QVariant();
}

// A missing entry gives an empty map, so the getters built on it return empty texts and lists or
// false instead of failing.
QVariantMap CustomField::metadataEntry(const QString &entry) const
{
    return m_definition.metadata().value(entry).toMap();
}

QVariantMap CustomField::scriptSettings(VT::ScriptPlatform platform) const
{
    return metadataEntry(scriptPlatformKey(platform));
}

QString CustomField::scriptExtension(VT::ScriptPlatform platform) const
{
    return scriptSettings(platform).value(kExtension).toString();
}

QString CustomField::scriptSource(VT::ScriptPlatform platform) const
{
    return scriptSettings(platform).value(kSource).toString();
}

QStringList CustomField::scriptArguments(VT::ScriptPlatform platform) const
{
    return scriptSettings(platform).value(kArguments).toStringList();
}

// Metadata holds the variables as a map of variants, so each value is turned back into text.
ScriptEnvironment CustomField::scriptEnvironment(VT::ScriptPlatform platform) const
{
    ScriptEnvironment environment;
    const QVariantMap stored = scriptSettings(platform).value(kEnvironment).toMap();
    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
        environment.insert(it.key(), it.value().toString());
    return environment;
}

bool CustomField::mustExitZero(VT::ScriptPlatform platform) const
{
    return scriptSettings(platform).value(kMustExitZero).toBool();
}

bool CustomField::replaceLineFeed(VT::ScriptPlatform platform) const
{
    return scriptSettings(platform).value(kReplaceLineFeed).toBool();
}

bool CustomField::win64b() const
{
    return scriptSettings(VT::WindowsScriptPlatform).value(kWin64b).toBool();
}

VT::LdapObjectClass CustomField::ldapObjectClass() const
{
    // ok is false for a missing entry as well as for one that is no number; both give the default
    // class.
    bool ok = false;
    const int value = metadataEntry(kLdap).value(kLdapObjectClass).toInt(&ok);
    return ok ? VT::LdapObjectClass(value) : VT::DefaultLdapObjectClass;
}

QString CustomField::ldapAttributeName() const
{
    return metadataEntry(kLdap).value(kLdapAttributeName).toString();
}

QString CustomField::idpAttributePath() const
{
    return metadataEntry(kIdp).value(kIdpFieldPath).toString();
}

// Works on copies: takes the metadata out, lets change edit one entry and stores the whole map
// again. The other entries survive, and a missing entry is created even if change leaves it empty.
template<typename Change>
void CustomField::changeMetadataEntry(const QString &entry, Change change)
{
    QVariantMap metadata = m_definition.metadata();
    QVariantMap settings = metadata.value(entry).toMap();
    change(settings);
    metadata.insert(entry, settings);
    m_definition.setMetadata(metadata);
}

// An invalid value removes the key, which lets the callers express "not set" without storing an
// empty setting.
void CustomField::setScriptSetting(VT::ScriptPlatform platform, const QString &key, const QVariant &value)
{
    changeMetadataEntry(scriptPlatformKey(platform), [&](QVariantMap &settings) {
        if (value.isValid())
            settings.insert(key, value);
        else
            settings.remove(key);
    });
}

// Tells a key that is absent from one that holds the getter's fallback value. Without this test,
// setting such a value on an empty definition would look like no change and the key would never be
// written.
bool CustomField::holdsRegisteredKey(const VTIFieldInfo &field) const
{
    return !field.column.isEmpty() && m_definition.contains(field.column);
}

void CustomField::setDisplayName(const QString &displayName)
{
    if (this->displayName() == displayName)
        return;
    m_definition.setDisplayName(displayName);
    emit displayNameChanged(displayName);
    emit requiresValidation();
}

void CustomField::setFieldName(const QString &name)
{
    if (fieldName() == name)
        return;
    m_definition.setFieldName(name);
    emit fieldNameChanged(name);
    emit requiresValidation();
}

// An empty field name keeps the current one. If both names change, requiresValidation is emitted
// twice.
void CustomField::setDisplayAndFieldName(const QString &displayName, const QString &fieldName)
{
    setDisplayName(displayName);
    if (!fieldName.isEmpty())
        setFieldName(fieldName);
}

void CustomField::setDescription(const QString &description)
{
    if (holdsRegisteredKey(VTICustomFieldDefinition::descriptionField()) && this->description() == description)
        return;
    m_definition.setDescription(description);
    emit descriptionChanged(description);
}

// Repeating the current provider returns before the script settings are touched, so exit-code and
// line-feed choices made by the user are not overwritten.
void CustomField::setProvider(VTICustomFieldDefinition::EProvider provider)
{
    if (holdsRegisteredKey(VTICustomFieldDefinition::providerField()) && this->provider() == provider)
        return;
    m_definition.setProvider(provider);
    emit providerChanged(provider);
    // normalize may have removed the metadata under another provider, and a missing flag reads as
    // false. Switching to scripts therefore turns these flags on again for both platforms.
    if (provider == Provider::ClientScript) {
        setMustExitZero(true, VT::ShellScriptPlatform);
        setReplaceLineFeed(true, VT::ShellScriptPlatform);
        setMustExitZero(true, VT::WindowsScriptPlatform);
        setReplaceLineFeed(true, VT::WindowsScriptPlatform);
    }
}

void CustomField::setDataType(CustomFieldDataType type)
{
    if (dataType() == type)
        return;
    m_definition.setDataType(dataTypeName(type));
    // Emitted before the default and the choices are converted, so a directly connected slot still
    // sees them in their previous form.
    emit dataTypeChanged(type);
    normalizeDefaultValue();
    normalizeChoices();
}

void CustomField::setPossibleValuesRestricted(bool restricted)
{
    if (m_possibleValuesRestricted == restricted)
        return;
    m_possibleValuesRestricted = restricted;
    emit possibleValuesRestrictedChanged(restricted);
    emit requiresValidation();
}

// With onlyIfDifferent an equal list, same values in the same order, causes neither a write nor a
// signal. Otherwise both happen in any case.
void CustomField::setChoices(const QVariantList &values, bool onlyIfDifferent)
{
    if (onlyIfDifferent && listsEqual(values, choices()))
        return;
    m_definition.setChoices(values);
    emit choicesChanged(values);
    emit requiresValidation();
}

void CustomField::setUseDefaultValue(bool use)
{
    if (m_useDefaultValue == use)
        return;
    m_useDefaultValue = use;
    emit useDefaultValueChanged(use);
}

// Does not switch the default on: defaultValue stays invalid until setUseDefaultValue(true).
void CustomField::setDefaultValue(const QVariant &value)
{
    const QVariant converted = convertToDataType(dataType(), value);
    const QVariant current = storedDefaultValue();
    // Equality alone is not enough to skip the write; both sides must also agree on being empty.
    if (VT::variantsEqual(converted, current) && VT::isEmptyVariant(converted) == VT::isEmptyVariant(current))
        return;
    // Stores the text of the value as given, while the signal carries the converted one. For a
    // bool field true is stored as "true", and normalizing a default in use rewrites it as "1".
    m_definition.setDefaultValue(value.isValid() ? value.toString() : QString());
    emit defaultValueChanged(converted);
}

void CustomField::setScriptExtension(const QString &extension, VT::ScriptPlatform platform)
{
    if (scriptExtension(platform) == extension)
        return;
    // A null text removes the setting, whereas an empty one that is not null is stored.
    setScriptSetting(platform, kExtension, extension.isNull() ? QVariant() : QVariant(extension));
    emit scriptExtensionChanged(extension, platform);
}

void CustomField::setScriptSource(const QString &source, VT::ScriptPlatform platform)
{
    if (scriptSource(platform) == source)
        return;
    setScriptSetting(platform, kSource, source.isNull() ? QVariant() : QVariant(source));
    emit scriptSourceChanged(source, platform);
}

void CustomField::setScriptArguments(const QStringList &arguments, VT::ScriptPlatform platform)
{
    if (scriptArguments(platform) == arguments)
        return;
    // An empty list removes the key; the getter returns an empty list for a missing key, so
    // reading gives the same result.
    setScriptSetting(platform, kArguments, arguments.isEmpty() ? QVariant() : QVariant(arguments));
    emit scriptArgumentsChanged(arguments, platform);
}

void CustomField::setScriptEnvironment(const ScriptEnvironment &environment, VT::ScriptPlatform platform)
{
    if (scriptEnvironment(platform) == environment)
        return;
    // The typed map is copied into a QVariantMap, the form that scriptEnvironment reads back.
    QVariantMap stored;
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        stored.insert(it.key(), it.value());
    setScriptSetting(platform, kEnvironment, environment.isEmpty() ? QVariant() : QVariant(stored));
    emit scriptEnvironmentChanged(environment, platform);
}

void CustomField::setMustExitZero(bool must, VT::ScriptPlatform platform)
{
    // A missing key reads as false, so setting false on it returns here and stores nothing.
    if (mustExitZero(platform) == must)
        return;
    setScriptSetting(platform, kMustExitZero, must);
    emit mustExitZeroChanged(must, platform);
}

void CustomField::setReplaceLineFeed(bool replace, VT::ScriptPlatform platform)
{
    if (replaceLineFeed(platform) == replace)
        return;
    setScriptSetting(platform, kReplaceLineFeed, replace);
    emit replaceLineFeedChanged(replace, platform);
}

// Has no comparison, unlike the other script setters: each call writes and emits, which also makes
// an explicit false end up in the metadata.
void CustomField::setWin64b(bool is64Bit)
{
    setScriptSetting(VT::WindowsScriptPlatform, kWin64b, is64Bit);
    emit win64bChanged(is64Bit);
}

void CustomField::setLdapObjectClass(VT::LdapObjectClass objectClass)
{
    // The getter returns the default class for a missing key, so presence is tested too; otherwise
    // choosing the default would not be stored.
    if (ldapObjectClass() == objectClass && metadataEntry(kLdap).contains(kLdapObjectClass))
        return;
    changeMetadataEntry(kLdap, [&](QVariantMap &settings) { settings.insert(kLdapObjectClass, qint32(objectClass)); });
    emit ldapObjectClassChanged(objectClass);
}

void CustomField::setLdapAttributeName(const QString &attributeName)
{
    if (ldapAttributeName() == attributeName) {
        // An unchanged empty name still asks for validation, because whether it counts as an error
        // depends on the provider, which may have changed meanwhile.
        if (attributeName.isEmpty())
            emit requiresValidation();
        return;
    }
    changeMetadataEntry(kLdap, [&](QVariantMap &settings) { settings.insert(kLdapAttributeName, attributeName); });
    emit ldapAttributeNameChanged(attributeName);
    emit requiresValidation();
}

void CustomField::setIdpAttributePath(const QString &attributePath)
{
    if (idpAttributePath() == attributePath) {
        // Same rule as for the LDAP name: an empty path is an error only under the IDP provider,
        // so the check is requested again.
        if (attributePath.isEmpty())
            emit requiresValidation();
        return;
    }
    changeMetadataEntry(kIdp, [&](QVariantMap &settings) { settings.insert(kIdpFieldPath, attributePath); });
    emit idpAttributePathChanged(attributePath);
    emit requiresValidation();
}

// Emits no signal, so a view has to read the new state itself; setToBeDeleted behaves the same
// way.
void CustomField::setIsGlobal(bool global)
{
    if (holdsRegisteredKey(VTICustomFieldDefinition::isGlobalField()) && m_definition.isGlobal() == global)
        return;
    m_definition.setIsGlobal(global);
}

void CustomField::setToBeDeleted(bool toBeDeleted)
{
    if (holdsRegisteredKey(VTICustomFieldDefinition::toBeDeletedField()) && m_definition.toBeDeleted() == toBeDeleted)
        return;
    m_definition.setToBeDeleted(toBeDeleted);
}

// Removes the whole entry, after which the object class falls back to the default and the
// attribute name is empty.
void CustomField::removeLdapSettings()
{
    QVariantMap metadata = m_definition.metadata();
    metadata.remove(kLdap);
    m_definition.setMetadata(metadata);
}

void CustomField::removeIdpSettings()
{
    QVariantMap metadata = m_definition.metadata();
    metadata.remove(kIdp);
    m_definition.setMetadata(metadata);
}

void CustomField::setError(ValidationError code, bool on)
{
    if (on)
        m_errors.insert(uint(code));
    else
        m_errors.remove(uint(code));
}

// Recomputes each error from the current state, so the lists must hold the other fields' latest
// names. The field itself may be in either list, and null pointers are skipped.
void CustomField::validate(const std::vector<CustomFieldPtr> &sameList, const std::vector<CustomFieldPtr> &secondList)
{
    const int before = errorCount();
    const QString name = fieldName();
    setError(EmptyDisplayName, displayName().isEmpty());
    setError(EmptyFieldName, name.isEmpty());
    setError(FieldNameNotUnique, false);
    setError(FieldNameInSecondList, false);
    setError(FieldNameEndsInUnderscore, name.endsWith(QLatin1Char('_')));

    const auto other = [this](const CustomFieldPtr &field) { return field && field.data() != this; };
    // Within the same list names clash regardless of case: "Room" and "room" are not unique.
    const bool notUnique = std::any_of(sameList.cbegin(), sameList.cend(), [&](const CustomFieldPtr &field) {
        return other(field) && field->fieldName().compare(name, Qt::CaseInsensitive) == 0;
    });
    if (notUnique) {
        setError(FieldNameNotUnique, true);
    } else {
        // The second list is searched only if the first has no clash, so at most one of the two
        // errors is set. Here case counts, and "Room" does not clash with "room".
        setError(FieldNameInSecondList,
                 std::any_of(secondList.cbegin(), secondList.cend(),
                             [&](const CustomFieldPtr &field) { return other(field) && field->fieldName() == name; }));
    }

    if (!supportsChoices() || !m_possibleValuesRestricted) {
        setError(NoChoices, false);
        setError(DuplicateChoices, false);
    } else {
        const QVariantList list = choices();
        setError(NoChoices, list.isEmpty());
        bool duplicates = false;
        const CustomFieldDataType type = dataType();
        QVariantList converted;
        // Choices are compared in the field's type, not as entered: in an int field the texts "1"
        // and "01" both become 1 and count as duplicates.
        for (const QVariant &choice : list) {
            QVariant value;
            if (type == VTIFieldTypes::kInt)
                value = choice.toInt();
            else if (type == VTIFieldTypes::kDateTime)
                value = choice.toDateTime();
            else if (type == VTIFieldTypes::kString)
                value = choice.toString();
            else
                continue;
            duplicates = duplicates || listContains(converted, value);
            converted.append(value);
        }
        setError(DuplicateChoices, duplicates);
    }
    setError(EmptyLdapAttributeName, provider() == Provider::LDAP && ldapAttributeName().isEmpty());
    setError(EmptyIdpAttributePath, provider() == Provider::IDP && idpAttributePath().isEmpty());

    // Only the number is compared. If one error replaces another, the count stays the same and no
    // signal is sent.
    if (errorCount() != before)
        emit errorCountChanged(errorCount());
}

// A restricted field offers its first choice, as a fixed sample might not be allowed; with no
// choices the result is invalid.
QVariant CustomField::exampleValue() const
{
    if (supportsChoices() && m_possibleValuesRestricted) {
        const QVariantList list = choices();
        return list.isEmpty() ? QVariant() : list.first();
    }
    switch (dataType()) {
    case VTIFieldTypes::kString:
        return QStringLiteral("Foo");
    case VTIFieldTypes::kInt:
        return 123;
    case VTIFieldTypes::kDateTime:
        return QDateTime::currentDateTimeUtc();
    case VTIFieldTypes::kBool:
        return true;
    default:
        return QVariant();
    }
}

// Filters a copy, so empty choices still being edited stay in the field itself. A definition
// without a choices key does not gain one.
QVariantMap CustomField::definitionForSaving() const
{
    QVariantMap saved = m_definition.data();
    if (supportsChoices() && saved.contains(kChoices)) {
        QVariantList kept;
        for (const QVariant &choice : choices()) {
            const bool emptyText = choice.typeId() == QMetaType::QString && choice.toString().isEmpty();
            if (!VT::isEmptyVariant(choice) && !emptyText)
                kept.append(choice);
        }
        saved.insert(kChoices, kept);
    }
    return saved;
}

QVariantList CustomField::definitionsForSaving(const std::vector<CustomFieldPtr> &fields)
{
    QVariantList list;
    for (const CustomFieldPtr &field : fields)
        list.append(field->definitionForSaving());
    return list;
}

// Orders by the plain QString comparison, which is case-sensitive: "Zone" comes before "area".
// Both pointers must be set.
bool CustomField::lessByFieldName(const CustomFieldPtr &a, const CustomFieldPtr &b)
{
    return a->fieldName() < b->fieldName();
}

// An unknown code gives a null text. The text argument is used for code 7 only, where it replaces
// the placeholder.
QString CustomField::statusText(int code, const QString &text)
{
    const StatusTextRow *row = findRow(std::begin(kStatusTexts), std::end(kStatusTexts), code);
    if (!row)
        return QString();
    const QString translation = translated(row->text);
    return code == 7 ? translation.arg(text) : translation;
}

// Never returns an empty text for an unknown code: -5 has no row and gives "Internal error (-5)."
// in the current translation.
QString CustomField::serverErrorText(int code)
{
    const StatusTextRow *row = findRow(std::begin(kServerErrorTexts), std::end(kServerErrorTexts), code);
    return row ? translated(row->text) : translated(QT_TRANSLATE_NOOP("QObject", "Internal error (%1).")).arg(code);
}

const std::vector<CustomField::IdpAttributePreset> &CustomField::idpAttributePresets()
{
    // Built on the first call and kept, so the titles stay in the language that was active then;
    // translators have to be installed earlier.
    static const std::vector<IdpAttributePreset> presets = [] {
        const std::pair<const char *, const char *> rows[] = {
            {QT_TRANSLATE_NOOP("QObject", "Name"), "name"},
            {QT_TRANSLATE_NOOP("QObject", "UserName"), "short_name"},
            {QT_TRANSLATE_NOOP("QObject", "EMail"), "email"},
            {QT_TRANSLATE_NOOP("QObject", "First Name"), "first_name"},
            {QT_TRANSLATE_NOOP("QObject", "Last Name"), "last_name"},
            {QT_TRANSLATE_NOOP("QObject", "Full Name"), "full_name"},
        };
        std::vector<IdpAttributePreset> table;
        for (const auto &row : rows)
            table.push_back({translated(row.first), QLatin1String(row.second), QString()});
        // The accounts row has no title and comes last, at index 6. idpAttributeValues treats its
        // key specially.
        table.push_back({QString(), kAccounts, QString()});
        return table;
    }();
    return presets;
}

// The index is also the position of the value in idpAttributeValues: "email" gives 2. An unknown
// key gives -1, which callers must check before indexing.
int CustomField::idpAttributePresetIndex(const QString &key)
{
    const std::vector<IdpAttributePreset> &presets = idpAttributePresets();
    for (size_t i = 0; i < presets.size(); ++i) {
        if (presets[i].key == key)
            return int(i);
    }
    return -1;
}

// Returns one value for each preset, in preset order, so positions stay fixed even if the user
// lacks some keys. A user with only "email" gives seven values: the address at index 2, an empty
// list at index 6 and invalid variants elsewhere.
QVariantList CustomField::idpAttributeValues(const QVariantMap &user)
{
    QVariantList values;
    for (const IdpAttributePreset &preset : idpAttributePresets()) {
        if (user.contains(preset.key))
            values.append(user.value(preset.key));
        else
            values.append(preset.key == kAccounts ? QVariant(QVariantList()) : QVariant());
    }
    return values;
}

// Keeps the order of the users, so the list at index i belongs to users[i].
QList<QVariantList> CustomField::idpAttributeValueLists(const std::vector<QVariantMap> &users)
{
    QList<QVariantList> lists;
    for (const QVariantMap &user : users)
        lists.append(idpAttributeValues(user));
    return lists;
}
