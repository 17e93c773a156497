#pragma once

#include "model/FieldTypeNames.h"
#include "model/VTICustomFieldDefinition.h"

#include <QList>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <vector>

// The data type of a custom field: an inventory field type code (0 to 11,
// 12 for any other type). Only string, int, datetime and bool fields exist.
using CustomFieldDataType = VTIFieldType;

// Environment variables of a field's script: name to value.
using ScriptEnvironment = QMap<QString, QString>;

namespace VT {

// Whose script settings a call reads or writes: 0 the shell scripts that
// this platform runs ("macos" in the metadata), 1 the "windows" settings.
enum ScriptPlatform : int {
    ShellScriptPlatform = 0,
    WindowsScriptPlatform = 1,
};

// The kind of directory object an LDAP-provided field reads; stored as an
// integer, 1 when unset. Other numbers are kept as the server gives them.
enum LdapObjectClass : qint32 {
    DefaultLdapObjectClass = 1,
};

} // namespace VT

Q_DECLARE_METATYPE(VT::ScriptPlatform)
Q_DECLARE_METATYPE(VT::LdapObjectClass)
Q_DECLARE_METATYPE(VTICustomFieldDefinition::EProvider)

class CustomField;
using CustomFieldPtr = QSharedPointer<CustomField>;

// One custom-field definition with a typed interface: readers and change
// operations for every setting, per-platform script settings, conversion of
// values to the field's data type, the value check of uploaded values and
// the validation an editor shows. Every change operation that alters the
// definition emits its change signal synchronously.
//
// Threads: made on the main thread; after that the daemon only reads it, and
// the custom-field scanners read it from pool threads. The change operations
// must not run while another thread reads the object.
class CustomField : public QObject
{
    Q_OBJECT
public:
    enum ValidationError : uint {
        EmptyDisplayName = 0,
        EmptyFieldName = 1,
        FieldNameNotUnique = 2,    // in the same list, ignoring case
        FieldNameInSecondList = 3, // in the second list, exactly
        FieldNameEndsInUnderscore = 4,
        NoChoices = 5,
        DuplicateChoices = 6, // equal once converted to the data type
        EmptyLdapAttributeName = 7,
        EmptyIdpAttributePath = 8,
    };

    // A label offered for an identity-provider field, the user key it reads
    // and an extra text (empty in every entry).
    struct IdpAttributePreset
    {
        QString label;
        QString key;
        QString extra;
    };

    // A field named "Field" of provider 0 and type string, with the default
    // script settings of both platforms.
    CustomField();

    // Back to the state of a new field, in the order of the operations a new
    // field is made with (each emitting as it does).
    void reset();

    // The field of a stored definition, or null when its data type is not
    // string, int, datetime or bool. The map is taken whole.
    static CustomFieldPtr fromDefinition(const QVariantMap &definition);
    // All fields or none: ok is false and the result empty as soon as one
    // element is no map or gives no field.
    static std::vector<CustomFieldPtr> fromDefinitionList(const QVariantList &definitions, bool *ok = nullptr);
    // The definition, restriction and default flags and errors of the other
    // field; the usage flags and the state at creation are not copied.
    static CustomFieldPtr clone(const CustomField &field);

    // The value as the data type: a text, a 32-bit int, a bool or a
    // date-time when the value's type converts to it (a text that is no
    // number reads as 0); an invalid value otherwise.
    static QVariant convertToDataType(CustomFieldDataType type, const QVariant &value);
    // Checks an uploaded value and converts it in place: 0 accepted, 2 it
    // does not convert (made invalid), 3 empty while restricted, or not one
    // of the choices (made invalid).
    int checkValue(QVariant &value) const;

    void normalize();
    QVariant normalizeDefaultValue();
    QVariantList normalizeChoices();
    static void normalizeAll(const std::vector<CustomFieldPtr> &fields);
    // "default_value" = the value's text: null for an invalid value, "1" or
    // "0" for a bool. No signal.
    void storeDefaultValue(const QVariant &value);

    static QString scriptPlatformKey(VT::ScriptPlatform platform);
    bool supportsChoices() const;

    const VTICustomFieldDefinition &definition() const { return m_definition; }

    // Readers.
    QString displayName() const;
    QString fieldName() const;
    QString description() const;
    VTICustomFieldDefinition::EProvider provider() const;
    CustomFieldDataType dataType() const;
    bool possibleValuesRestricted() const { return m_possibleValuesRestricted; }
    bool useDefaultValue() const { return m_useDefaultValue; }
    QVariantList choices() const;
    QVariant storedDefaultValue() const;
    QVariant defaultValue() const;
    QString scriptExtension(VT::ScriptPlatform platform) const;
    QString scriptSource(VT::ScriptPlatform platform) const;
    QStringList scriptArguments(VT::ScriptPlatform platform) const;
    ScriptEnvironment scriptEnvironment(VT::ScriptPlatform platform) const;
    bool mustExitZero(VT::ScriptPlatform platform) const;
    bool replaceLineFeed(VT::ScriptPlatform platform) const;
    bool win64b() const;
    VT::LdapObjectClass ldapObjectClass() const;
    QString ldapAttributeName() const;
    QString idpAttributePath() const;
    int errorCount() const { return int(m_errors.size()); }
    const QSet<uint> &errors() const { return m_errors; }

    // The usage flags and the state at creation (no signals).
    bool usedInInventoryQueries() const { return m_usedInInventoryQueries; }
    void setUsedInInventoryQueries(bool used) { m_usedInInventoryQueries = used; }
    bool usedInSmartGroups() const { return m_usedInSmartGroups; }
    void setUsedInSmartGroups(bool used) { m_usedInSmartGroups = used; }
    bool usedInFilesets() const { return m_usedInFilesets; }
    void setUsedInFilesets(bool used) { m_usedInFilesets = used; }
    bool usedInLicenseDefinitions() const { return m_usedInLicenseDefinitions; }
    void setUsedInLicenseDefinitions(bool used) { m_usedInLicenseDefinitions = used; }
    bool usedInDepProfiles() const { return m_usedInDepProfiles; }
    void setUsedInDepProfiles(bool used) { m_usedInDepProfiles = used; }
    bool usedInDepRules() const { return m_usedInDepRules; }
    void setUsedInDepRules(bool used) { m_usedInDepRules = used; }
    bool isGlobalAtCreation() const { return m_isGlobalAtCreation; }
    QString receivedFieldName() const { return m_receivedFieldName; }

    // Change operations.
    void setDisplayName(const QString &displayName);
    void setFieldName(const QString &name);
    void setDisplayAndFieldName(const QString &displayName, const QString &fieldName);
    void setDescription(const QString &description);
    void setProvider(VTICustomFieldDefinition::EProvider provider);
    void setDataType(CustomFieldDataType type);
    void setPossibleValuesRestricted(bool restricted);
    void setChoices(const QVariantList &values, bool onlyIfDifferent = true);
    void setUseDefaultValue(bool use);
    void setDefaultValue(const QVariant &value);
    void setScriptExtension(const QString &extension, VT::ScriptPlatform platform);
    void setScriptSource(const QString &source, VT::ScriptPlatform platform);
    void setScriptArguments(const QStringList &arguments, VT::ScriptPlatform platform);
    void setScriptEnvironment(const ScriptEnvironment &environment, VT::ScriptPlatform platform);
    void setMustExitZero(bool must, VT::ScriptPlatform platform);
    void setReplaceLineFeed(bool replace, VT::ScriptPlatform platform);
    void setWin64b(bool is64Bit);
    void setLdapObjectClass(VT::LdapObjectClass objectClass);
    void setLdapAttributeName(const QString &attributeName);
    void setIdpAttributePath(const QString &attributePath);
    void setIsGlobal(bool global);
    void setToBeDeleted(bool toBeDeleted);
    void removeLdapSettings();
    void removeIdpSettings();

    // Validation for an editor: recomputes the error set against the other
    // fields of the same list (names compared ignoring case) and a second
    // list (names compared exactly); emits errorCountChanged when the count
    // changed.
    void validate(const std::vector<CustomFieldPtr> &sameList, const std::vector<CustomFieldPtr> &secondList);
    void setError(ValidationError code, bool on);

    QVariant exampleValue() const;
    // The definition without empty choices.
    QVariantMap definitionForSaving() const;
    static QVariantList definitionsForSaving(const std::vector<CustomFieldPtr> &fields);
    static bool lessByFieldName(const CustomFieldPtr &a, const CustomFieldPtr &b);

    // The text of a value status code; %1 of code 7 is the given text.
    static QString statusText(int code, const QString &text = QString());
    static QString serverErrorText(int code);

    static const std::vector<IdpAttributePreset> &idpAttributePresets();
    static int idpAttributePresetIndex(const QString &key);
    // The user's value of each preset key, in table order.
    static QVariantList idpAttributeValues(const QVariantMap &user);
    static QList<QVariantList> idpAttributeValueLists(const std::vector<QVariantMap> &users);

signals:
    void errorCountChanged(int count);
    void displayNameChanged(QString displayName);
    void fieldNameChanged(QString name);
    void descriptionChanged(QString description);
    void providerChanged(VTICustomFieldDefinition::EProvider provider);
    void dataTypeChanged(CustomFieldDataType type);
    void possibleValuesRestrictedChanged(bool restricted);
    void choicesChanged(QVariantList values);
    void useDefaultValueChanged(bool use);
    void defaultValueChanged(QVariant value);
    void scriptExtensionChanged(QString extension, VT::ScriptPlatform platform);
    void scriptSourceChanged(QString source, VT::ScriptPlatform platform);
    void mustExitZeroChanged(bool must, VT::ScriptPlatform platform);
    void replaceLineFeedChanged(bool replace, VT::ScriptPlatform platform);
    void scriptEnvironmentChanged(ScriptEnvironment env, VT::ScriptPlatform platform);
    void scriptArgumentsChanged(QStringList args, VT::ScriptPlatform platform);
    void ldapObjectClassChanged(VT::LdapObjectClass objectClass);
    void ldapAttributeNameChanged(QString attributeName);
    void idpAttributePathChanged(QString attributePath);
    void requiresValidation();
    void win64bChanged(bool is64Bit);

private:
    static CustomFieldPtr makeShared();
    QVariantMap metadataEntry(const QString &entry) const;
    QVariantMap scriptSettings(VT::ScriptPlatform platform) const;
    // Reads "metadata", lets change alter the named entry (absent: empty) and
    // stores the whole "metadata" again.
    template<typename Change>
    void changeMetadataEntry(const QString &entry, Change change);
    void setScriptSetting(VT::ScriptPlatform platform, const QString &key, const QVariant &value);
    // Whether the definition holds the key the class registry names for the
    // field (never while the registry has no metadata for the class).
    bool holdsRegisteredKey(const VTIFieldInfo &field) const;

    VTICustomFieldDefinition m_definition;
    bool m_possibleValuesRestricted = false;
    bool m_useDefaultValue = false;
    bool m_usedInInventoryQueries = false;
    bool m_usedInSmartGroups = false;
    bool m_usedInFilesets = false;
    bool m_usedInLicenseDefinitions = false;
    bool m_usedInDepProfiles = false;
    bool m_usedInDepRules = false;
    bool m_isGlobalAtCreation = false;
    QString m_receivedFieldName;
    QSet<uint> m_errors;
};
