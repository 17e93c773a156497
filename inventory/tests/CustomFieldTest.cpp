// The custom-field definition object: its signals and their order, the state
// of a new field, creation from stored definitions, conversion and the value
// check, validation, and the text and preset tables.
#include "inventory/CustomField.h"

#include "core/JsonHelpers.h"
#include "core/VariantUtils.h"
#include "testing/QtPrinters.h"

#include <QMetaMethod>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

namespace {

using Provider = VTICustomFieldDefinition::EProvider;

// Records the names of the field's own signals in the order they come.
class SignalRecorder : public QObject
{
    Q_OBJECT
public:
    // Connects by index to the signals that the field's own class declares, so a signal added
    // there later is recorded without a change here. The slot takes no arguments, which lets
    // signals with any parameters connect to it.
    explicit SignalRecorder(CustomField &field)
    {
        const QMetaObject *meta = field.metaObject();
        // The unqualified metaObject() is the recorder's own. The lookup needs the exact
        // normalised signature and yields -1 if the slot is renamed without changing this text.
        const int slot = metaObject()->indexOfSlot("record()");
        // Starting at methodOffset() leaves out what QObject declares itself, such as destroyed
        // and objectNameChanged.
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            if (meta->method(i).methodType() == QMetaMethod::Signal)
                QMetaObject::connect(&field, i, this, slot);
        }
    }
    QStringList names;

public slots:
    // senderSignalIndex() is meaningful only inside a slot that a signal has called directly.
    // Field and recorder live in the same thread, so the default connection is direct and the
    // names arrive in the order of emission.
    void record() { names.append(QString::fromLatin1(sender()->metaObject()->method(senderSignalIndex()).name())); }
};

// Turns a value into text for failure messages; no expectation compares this text.
std::string json(const QVariant &value)
{
    return VT::variantToJsonBytes(value).toStdString();
}

// A missing section gives an empty map, so contains() on the result is false both when the key is
// absent and when the whole section is.
QVariantMap shellSettings(const QVariantMap &metadata)
{
    return metadata.value(QStringLiteral("macos")).toMap();
}

// The meta-object lists signals in the order the class declares them, so moving, adding or
// retyping a declaration in the header makes this test fail.
TEST(CustomFieldTest, SignalsInTheirOrderAndTheirTypesRegistered)
{
    CustomField field;
    const QMetaObject *meta = field.metaObject();
    QStringList signatures;
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        if (meta->method(i).methodType() == QMetaMethod::Signal)
            signatures.append(QString::fromLatin1(meta->method(i).methodSignature()));
    }
    // Signatures are in normalised form: a parameter taken by const reference shows up as the
    // plain type, and there are no spaces after commas.
    const QStringList expected = {
        "errorCountChanged(int)",
        "displayNameChanged(QString)",
        "fieldNameChanged(QString)",
        "descriptionChanged(QString)",
        "providerChanged(VTICustomFieldDefinition::EProvider)",
        "dataTypeChanged(CustomFieldDataType)",
        "possibleValuesRestrictedChanged(bool)",
        "choicesChanged(QVariantList)",
        "useDefaultValueChanged(bool)",
        "defaultValueChanged(QVariant)",
        "scriptExtensionChanged(QString,VT::ScriptPlatform)",
        "scriptSourceChanged(QString,VT::ScriptPlatform)",
        "mustExitZeroChanged(bool,VT::ScriptPlatform)",
        "replaceLineFeedChanged(bool,VT::ScriptPlatform)",
        "scriptEnvironmentChanged(ScriptEnvironment,VT::ScriptPlatform)",
        "scriptArgumentsChanged(QStringList,VT::ScriptPlatform)",
        "ldapObjectClassChanged(VT::LdapObjectClass)",
        "ldapAttributeNameChanged(QString)",
        "idpAttributePathChanged(QString)",
        "requiresValidation()",
        "win64bChanged(bool)",
    };
    EXPECT_EQ(signatures, expected);
    // propertyCount() includes inherited properties. Equality with the offset means that the class
    // declares no property of its own.
    EXPECT_EQ(meta->propertyCount(), meta->propertyOffset());
    // A lookup by name succeeds only for built-in or registered types, so this fails if a
    // registration is lost even though direct connections would go on working.
    for (const char *name : {"CustomFieldDataType", "VTICustomFieldDefinition::EProvider", "VT::ScriptPlatform",
                             "VT::LdapObjectClass", "QMap<QString,QString>"})
        EXPECT_TRUE(QMetaType::fromName(name).isValid()) << name;
}

TEST(CustomFieldTest, ANewFieldHoldsTheStateOfReset)
{
    CustomField field;
    // A new field has no field_name entry at all. The two platform sections differ in the script
    // extension and in win_64b, which only the windows one has.
    const QVariantMap expected = {
        {"display_name", QStringLiteral("Field")},
        {"provider", 0},
        {"data_type", QStringLiteral("string")},
        {"default_value", QVariant()},
        {"choices", QVariantList()},
        {"description", QString()},
        {"is_global", false},
        {"to_be_deleted", false},
        {"metadata",
         QVariantMap{{"macos", QVariantMap{{"extension", "sh"}, {"must_exit_zero", true}, {"replace_line_feed", true}}},
                     {"windows", QVariantMap{{"extension", "ps1"},
                                             {"must_exit_zero", true},
                                             {"replace_line_feed", true},
                                             {"win_64b", true}}}}},
    };
    EXPECT_TRUE(VT::variantsEqual(field.definition().data(), expected)) << json(field.definition().data());
    // The restriction and the use of a default have no key in the map above, so they can be seen
    // only through their getters.
    EXPECT_FALSE(field.possibleValuesRestricted());
    EXPECT_FALSE(field.useDefaultValue());
    EXPECT_FALSE(field.defaultValue().isValid());
    EXPECT_EQ(field.errorCount(), 0);
    // The getter answers with the default although the metadata holds no LDAP section yet. The
    // LDAP cases of the signal test depend on this difference between default and stored.
    EXPECT_EQ(field.ldapObjectClass(), VT::DefaultLdapObjectClass);
    EXPECT_EQ(field.scriptExtension(VT::ShellScriptPlatform), QStringLiteral("sh"));
    EXPECT_TRUE(field.win64b());
}

// Fixes which signals a setter emits, how often and in which order. Listeners may depend on the
// sequence, for example on the value being announced before requiresValidation asks for a new
// check.
TEST(CustomFieldTest, ChangeOperationsEmitTheirSignalsInOrder)
{
    using Step = std::function<void(CustomField &)>;
    struct Case
    {
        const char *what;
        // Brings the field into a starting state. It may be left empty, and its signals stay out
        // of the comparison.
        Step prepare; // not recorded
        Step change;
        // The full sequence with repeats; an empty list demands silence.
        QStringList signalNames;
    };
    // For setters that ask for validation without announcing a change, which happens when an empty
    // attribute is set over an empty one.
    const QStringList validated = {"requiresValidation"};
    // Setting an equal value is mostly silent, but not everywhere: setWin64b() emits regardless,
    // and setChoices() does so when its second argument is false. Setting both names gives
    // requiresValidation twice, once after each name, while an empty field name is skipped and
    // leaves just the display name's pair.
    const std::vector<Case> cases = {
        {"display name unchanged", {}, [](CustomField &f) { f.setDisplayName("Field"); }, {}},
        {"display name",
         {},
         [](CustomField &f) { f.setDisplayName("Asset"); },
         {"displayNameChanged", "requiresValidation"}},
        {"display and empty field name",
         {},
         [](CustomField &f) { f.setDisplayAndFieldName("Asset", QString()); },
         {"displayNameChanged", "requiresValidation"}},
        {"display and field name",
         {},
         [](CustomField &f) { f.setDisplayAndFieldName("Asset", "asset"); },
         {"displayNameChanged", "requiresValidation", "fieldNameChanged", "requiresValidation"}},
        // Without class metadata the presence test fails: always made.
        {"description without metadata",
         {},
         [](CustomField &f) { f.setDescription(QString()); },
         {"descriptionChanged"}},
        {"provider script",
         [](CustomField &f) {
             // Both flags start as true on both platforms. Turning off one on each leaves two
             // values that differ from the initial state, and the switch to ClientScript then
             // announces one change of each kind rather than four.
             f.setMustExitZero(false, VT::ShellScriptPlatform);
             f.setReplaceLineFeed(false, VT::WindowsScriptPlatform);
         },
         [](CustomField &f) { f.setProvider(Provider::ClientScript); },
         {"providerChanged", "mustExitZeroChanged", "replaceLineFeedChanged"}},
        {"data type",
         {},
         [](CustomField &f) { f.setDataType(VTIFieldTypes::kInt); },
         {"dataTypeChanged", "choicesChanged", "requiresValidation"}},
        {"data type unchanged", {}, [](CustomField &f) { f.setDataType(VTIFieldTypes::kString); }, {}},
        {"restriction",
         {},
         [](CustomField &f) { f.setPossibleValuesRestricted(true); },
         {"possibleValuesRestrictedChanged", "requiresValidation"}},
        {"same choices only if different", {}, [](CustomField &f) { f.setChoices({}, true); }, {}},
        {"same choices always",
         {},
         [](CustomField &f) { f.setChoices({}, false); },
         {"choicesChanged", "requiresValidation"}},
        {"use default", {}, [](CustomField &f) { f.setUseDefaultValue(true); }, {"useDefaultValueChanged"}},
        {"default unchanged", {}, [](CustomField &f) { f.setDefaultValue(QVariant()); }, {}},
        {"default", {}, [](CustomField &f) { f.setDefaultValue("x"); }, {"defaultValueChanged"}},
        {"extension unchanged", {}, [](CustomField &f) { f.setScriptExtension("sh", VT::ShellScriptPlatform); }, {}},
        {"extension",
         {},
         [](CustomField &f) { f.setScriptExtension("py", VT::ShellScriptPlatform); },
         {"scriptExtensionChanged"}},
        {"source",
         {},
         [](CustomField &f) { f.setScriptSource("echo", VT::ShellScriptPlatform); },
         {"scriptSourceChanged"}},
        {"arguments",
         {},
         [](CustomField &f) { f.setScriptArguments({"-a"}, VT::ShellScriptPlatform); },
         {"scriptArgumentsChanged"}},
        {"environment",
         {},
         [](CustomField &f) {
             f.setScriptEnvironment({{"A", "1"}}, VT::ShellScriptPlatform);
         },
         {"scriptEnvironmentChanged"}},
        {"win64b unchanged still emits", {}, [](CustomField &f) { f.setWin64b(true); }, {"win64bChanged"}},
        {"LDAP object class not stored yet",
         {},
         [](CustomField &f) { f.setLdapObjectClass(VT::DefaultLdapObjectClass); },
         {"ldapObjectClassChanged"}},
        {"LDAP object class stored",
         [](CustomField &f) { f.setLdapObjectClass(VT::DefaultLdapObjectClass); },
         [](CustomField &f) { f.setLdapObjectClass(VT::DefaultLdapObjectClass); },
         {}},
        {"empty LDAP attribute over empty", {}, [](CustomField &f) { f.setLdapAttributeName(QString()); }, validated},
        {"LDAP attribute",
         {},
         [](CustomField &f) { f.setLdapAttributeName("cn"); },
         {"ldapAttributeNameChanged", "requiresValidation"}},
        {"same LDAP attribute",
         [](CustomField &f) { f.setLdapAttributeName("cn"); },
         [](CustomField &f) { f.setLdapAttributeName("cn"); },
         {}},
        {"empty IdP path over empty", {}, [](CustomField &f) { f.setIdpAttributePath(QString()); }, validated},
        {"IdP path",
         {},
         [](CustomField &f) { f.setIdpAttributePath("email"); },
         {"idpAttributePathChanged", "requiresValidation"}},
        {"flags and removals emit nothing",
         {},
         [](CustomField &f) {
             // These four calls change the field without telling anyone, so code that displays
             // such values has to read them again by itself.
             f.setIsGlobal(true);
             f.setToBeDeleted(true);
             f.removeLdapSettings();
             f.removeIdpSettings();
         },
         {}},
    };
    for (const Case &c : cases) {
        // A new field for each case keeps the changes of one case from hiding or causing signals
        // in the next.
        CustomField field;
        // Calling an empty std::function would throw, so cases without preparation are skipped
        // here.
        if (c.prepare)
            c.prepare(field);
        // Created after the preparation so that only the change is recorded.
        SignalRecorder recorder(field);
        c.change(field);
        EXPECT_EQ(recorder.names, c.signalNames) << c.what;
    }
}

// Looks at what the setters store and what the signals carry; the steps share one field and build
// on each other.
TEST(CustomFieldTest, ChangesLandInTheDefinitionAndCarryTheirValues)
{
    CustomField field;
    QSignalSpy extension(&field, &CustomField::scriptExtensionChanged);
    field.setScriptExtension(QString(), VT::ShellScriptPlatform);
    // Stops the test here if nothing was emitted, because at(0) on an empty spy would be out of
    // range.
    ASSERT_EQ(extension.size(), 1);
    EXPECT_EQ(extension.at(0).at(1).value<VT::ScriptPlatform>(), VT::ShellScriptPlatform);
    EXPECT_FALSE(shellSettings(field.definition().metadata()).contains("extension")); // a null text removes it

    field.setScriptEnvironment({{"B", "2"}, {"A", "1"}}, VT::ShellScriptPlatform);
    // The pairs were given as B, A; the comparison is between maps, so their order does not
    // matter.
    EXPECT_EQ(shellSettings(field.definition().metadata()).value("environment").toMap(),
              (QVariantMap{{"A", "1"}, {"B", "2"}}));
    // An empty environment or argument list removes its key instead of storing an empty value. The
    // arguments are filled first so that there is something to remove; the environment still holds
    // A and B from above.
    field.setScriptEnvironment({}, VT::ShellScriptPlatform);
    field.setScriptArguments({"x"}, VT::ShellScriptPlatform);
    field.setScriptArguments({}, VT::ShellScriptPlatform);
    EXPECT_FALSE(shellSettings(field.definition().metadata()).contains("environment"));
    EXPECT_FALSE(shellSettings(field.definition().metadata()).contains("arguments"));

    // A bool default keeps the text given until it is normalised.
    QSignalSpy defaults(&field, &CustomField::defaultValueChanged);
    // The type is set before the default, since the stored form of the default depends on it.
    field.setDataType(VTIFieldTypes::kBool);
    field.setUseDefaultValue(true);
    field.setDefaultValue(true);
    // The definition holds the text "true" while the signal below carries the bool true, so
    // listeners and the stored data see different forms of the same value.
    EXPECT_EQ(field.definition().defaultValue(), QStringLiteral("true"));
    // One signal in all: neither the change of type nor switching the default on announces a new
    // default value.
    ASSERT_EQ(defaults.size(), 1);
    EXPECT_EQ(defaults.at(0).at(0), QVariant(true));
    // Replaces the stored text "true" by "1".
    field.normalizeDefaultValue();
    EXPECT_EQ(field.definition().defaultValue(), QStringLiteral("1"));

    field.setLdapAttributeName("cn");
    field.setIdpAttributePath("email");
    // The section holds the attribute name alone; setting it does not store the default object
    // class as well.
    EXPECT_EQ(field.definition().metadata().value("LDAP").toMap(), (QVariantMap{{"attributename", "cn"}}));
    // Drops the whole LDAP section and leaves the IdP path, which was set beside it, untouched.
    field.removeLdapSettings();
    EXPECT_FALSE(field.definition().metadata().contains("LDAP"));
    EXPECT_EQ(field.idpAttributePath(), QStringLiteral("email"));
}

// Builds a small stored definition for the tests below. The extra entries are inserted last and
// replace the basic ones with the same key, so {"field_name", "asset"} wins over "f".
QVariantMap definition(const char *type, std::initializer_list<std::pair<QString, QVariant>> more = {})
{
    QVariantMap map = {{"field_name", "f"}, {"display_name", "F"}, {"data_type", QString::fromLatin1(type)}};
    for (const auto &entry : more)
        map.insert(entry.first, entry.second);
    return map;
}

// Covers which stored types give a field and how choices and default are converted on the way in.
TEST(CustomFieldTest, FieldsFromStoredDefinitions)
{
    // In UTC, to match the stored text that ends in Z whatever the time zone of the machine.
    const QDateTime ten(QDate(2024, 1, 1), QTime(10, 0), Qt::UTC);
    struct Case
    {
        const char *what;
        QVariantMap definition;
        // False means that fromDefinition() returns a null pointer; the columns after it are then
        // not looked at.
        bool made;
        bool restricted;
        QVariantList choices;
        QVariant defaultValue;
    };
    // Choices that remain after conversion make the field restricted. A bad entry is treated by
    // type: for int, {1, "2", "x"} becomes {1, 2, 0}, so the unreadable text stays as 0, while
    // datetime drops it. The default is converted before it is looked up: "2" is found as 2 among
    // {1, 2}, but "5" is not, and the default becomes invalid.
    const std::vector<Case> cases = {
        {"float", definition("float"), false, false, {}, {}},
        {"date", definition("date"), false, false, {}, {}},
        {"no type", definition(""), false, false, {}, {}},
        {"bool drops its choices", definition("bool", {{"choices", QVariantList{true}}}), true, false, {}, {}},
        {"int choices by type", definition("int", {{"choices", QVariantList{1, "2", "x"}}}), true, true, {1, 2, 0}, {}},
        {"datetime drops a text that is no date-time",
         definition("datetime", {{"choices", QVariantList{"2024-01-01T10:00:00Z", "nope"}}}),
         true,
         true,
         {ten},
         {}},
        {"default among the choices",
         definition("int", {{"choices", QVariantList{1, 2}}, {"default_value", "2"}}),
         true,
         true,
         {1, 2},
         2},
        {"default not among the choices",
         definition("int", {{"choices", QVariantList{1, 2}}, {"default_value", "5"}}),
         true,
         true,
         {1, 2},
         {}},
        {"unrestricted default", definition("string", {{"default_value", "x"}}), true, false, {}, "x"},
    };
    for (const Case &c : cases) {
        const CustomFieldPtr field = CustomField::fromDefinition(c.definition);
        // Must stop the test on a mismatch, since the lines below dereference the pointer.
        ASSERT_EQ(bool(field), c.made) << c.what;
        if (!field)
            continue;
        EXPECT_EQ(field->possibleValuesRestricted(), c.restricted) << c.what;
        EXPECT_TRUE(VT::variantsEqual(field->choices(), c.choices)) << c.what << json(field->choices());
        EXPECT_TRUE(VT::variantsEqual(field->defaultValue(), c.defaultValue)) << c.what << json(field->defaultValue());
    }

    // Command-line fields lose script settings; script, IdP and LDAP fields
    // keep theirs (stored provider codes 2, 1, 4, 3).
    const QVariantMap metadata = {{"macos", QVariantMap{{"source", "echo 1"}}}};
    // Code 0, which is also the provider of a new field, loses the settings just as code 2 does.
    for (const auto &[code, kept] :
         std::vector<std::pair<int, bool>>{{0, false}, {2, false}, {1, true}, {4, true}, {3, true}}) {
        const CustomFieldPtr field =
            CustomField::fromDefinition(definition("string", {{"provider", code}, {"metadata", metadata}}));
        ASSERT_TRUE(field);
        EXPECT_EQ(field->definition().metadata().isEmpty(), !kept) << code;
    }
    const CustomFieldPtr script = CustomField::fromDefinition(definition("string", {{"provider", 1}}));
    EXPECT_EQ(script->provider(), Provider::ClientScript);
}

// One unusable entry, be it an unsupported type or something that is no map, discards the usable
// ones before it as well.
TEST(CustomFieldTest, ListsConvertWholeOrNotAtAll)
{
    bool ok = false;
    const auto two = CustomField::fromDefinitionList({definition("string"), definition("int")}, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(two.size(), 2u);
    for (const QVariantList &bad : {QVariantList{definition("string"), definition("float")},
                                    QVariantList{definition("string"), QStringLiteral("not a map")}}) {
        EXPECT_TRUE(CustomField::fromDefinitionList(bad, &ok).empty());
        EXPECT_FALSE(ok);
    }
    // An empty input is a success with an empty result, so callers have to look at the flag to
    // tell it from a failure.
    EXPECT_TRUE(CustomField::fromDefinitionList({}, &ok).empty());
    EXPECT_TRUE(ok);
}

TEST(CustomFieldTest, CreationKeepsTheReceivedStateAndCloneCopiesTheDefinitionOnly)
{
    const CustomFieldPtr field = CustomField::fromDefinition(definition("string", {{"field_name", "asset"},
                                                                                   {"is_global", true},
                                                                                   {"used_in_smart_groups", true},
                                                                                   {"used_in_dep_rules", true},
                                                                                   {"choices", QVariantList{"a"}}}));
    ASSERT_TRUE(field);
    EXPECT_TRUE(field->usedInSmartGroups());
    EXPECT_TRUE(field->usedInDepRules());
    // The definition has no key for this use, and a missing key counts as not used.
    EXPECT_FALSE(field->usedInFilesets());
    EXPECT_TRUE(field->isGlobalAtCreation());
    field->setFieldName("renamed");
    // The name as received survives renaming, so it still identifies the field under its old name.
    EXPECT_EQ(field->receivedFieldName(), QStringLiteral("asset"));
    // Leaves the field with one error, the empty field name, so that the comparison of the error
    // sets below has something to compare.
    field->setFieldName(QString());
    field->validate({}, {});
    ASSERT_EQ(field->errorCount(), 1);

    const CustomFieldPtr copy = CustomField::clone(*field);
    EXPECT_EQ(copy->definition(), field->definition());
    EXPECT_TRUE(copy->possibleValuesRestricted());
    // The copy has the same errors without validate() being called on it here.
    EXPECT_EQ(copy->errors(), field->errors());
    // What was known about the received field does not carry over: the copy counts as unused, not
    // global at creation and without a received name, even though its definition equals the
    // source's.
    EXPECT_FALSE(copy->usedInSmartGroups());
    EXPECT_FALSE(copy->isGlobalAtCreation());
    EXPECT_TRUE(copy->receivedFieldName().isEmpty());
}

// checkValue() takes the value by reference and leaves the converted form in it, or an invalid
// variant when it refuses. The statuses are those of statusText(): 0 success, 2 conversion error,
// 3 value not acceptable.
TEST(CustomFieldTest, ValueCheckConvertsInPlace)
{
    const QDateTime noon(QDate(2024, 5, 6), QTime(12, 0), Qt::UTC);
    struct Case
    {
        const char *what;
        QVariantMap definition;
        QVariant value;
        int status;
        QVariant after;
    };
    const QVariantMap restrictedInt = definition("int", {{"choices", QVariantList{1, 2}}});
    // Conversion comes before the look at the choices: "2" becomes 2 and is found in {1, 2}, "3"
    // converts as well but is refused with 3, and "abc" already fails with 2. An empty value
    // passes on an unrestricted field and is refused on a restricted one.
    const std::vector<Case> cases = {
        {"int text", definition("int"), "42", 0, 42},
        {"int not a number", definition("int"), "abc", 2, QVariant()},
        {"empty unrestricted", definition("int"), QVariant(), 0, QVariant()},
        {"empty restricted", restrictedInt, QVariant(), 3, QVariant()},
        {"a choice", restrictedInt, "2", 0, 2},
        {"not a choice", restrictedInt, "3", 3, QVariant()},
        {"string choices are exact", definition("string", {{"choices", QVariantList{"a"}}}), "A", 3, QVariant()},
        {"string number", definition("string"), 7, 0, "7"},
        {"datetime", definition("datetime"), "2024-05-06T12:00:00Z", 0, noon},
        {"datetime not a date", definition("datetime"), "soon", 2, QVariant()},
        {"bool", definition("bool"), "true", 0, true},
    };
    for (const Case &c : cases) {
        const CustomFieldPtr field = CustomField::fromDefinition(c.definition);
        ASSERT_TRUE(field) << c.what;
        // A copy, because the call overwrites its argument and the case is const.
        QVariant value = c.value;
        EXPECT_EQ(field->checkValue(value), c.status) << c.what;
        EXPECT_TRUE(VT::variantsEqual(value, c.after)) << c.what << json(value);
        // Types are compared on their own, so the number 7 has to come back as the text "7" and
        // not merely as an equal value.
        EXPECT_EQ(value.typeId(), c.after.typeId()) << c.what;
    }
}

TEST(CustomFieldTest, ValidationAgainstBothLists)
{
    // The name is inserted last, so it wins over a field_name among the extra entries.
    const auto make = [](const char *name, std::initializer_list<std::pair<QString, QVariant>> more = {}) {
        QVariantMap map = definition("string", more);
        map.insert("field_name", QString::fromLatin1(name));
        return CustomField::fromDefinition(map);
    };
    const CustomFieldPtr abc = make("abc");
    const CustomFieldPtr upper = make("ABC");
    const CustomFieldPtr other = make("other");
    // Has the same name as abc but is another object, which makes it a real duplicate; abc itself
    // in a list is not one.
    const CustomFieldPtr second = make("abc");

    struct Case
    {
        const char *what;
        CustomFieldPtr field;
        std::vector<CustomFieldPtr> same, secondList;
        QSet<uint> errors;
    };
    QVariantMap ints = definition("int", {{"choices", QVariantList{"1", "01"}}});
    // The codes are: 0 empty display name, 1 empty field name, 2 name taken in the first list, 3
    // name taken in the second, 4 trailing underscore, 5 restricted without choices, 6 equal
    // choices, 7 no LDAP attribute, 8 no IdP path. "ABC" clashes with "abc" in the first list but
    // not in the second. A hit in the first list ends the search, so 2 and 3 do not come together
    // there.
    const std::vector<Case> cases = {
        {"clean", abc, {abc, other}, {other}, {}},
        {"itself only", abc, {abc}, {abc}, {}},
        {"same list ignoring case, second list not looked at", abc, {abc, upper}, {second}, {2}},
        {"second list exactly", abc, {abc}, {second}, {3}},
        {"second list is case-sensitive", upper, {upper}, {second}, {}},
        {"trailing underscore", make("abc_"), {}, {}, {4}},
        {"empty names", make("", {{"display_name", ""}}), {}, {}, {0, 1}},
        {"restricted without choices",
         [&] {
             // A definition without choices gives an unrestricted field, so the restriction has to
             // be switched on by hand.
             CustomFieldPtr f = make("r");
             f->setPossibleValuesRestricted(true);
             return f;
         }(),
         {},
         {},
         {5}},
        {"int choices equal once converted",
         [&] {
             // The choices are set again as texts because creation has already converted them to
             // numbers. "1" and "01" differ as texts and both become 1 as int, which is what the
             // check has to notice.
             CustomFieldPtr f = CustomField::fromDefinition(ints);
             f->setChoices({"1", "01"});
             return f;
         }(),
         {},
         {},
         {6}},
        {"string choices differing in case", make("s", {{"choices", QVariantList{"a", "A"}}}), {}, {}, {}},
        {"LDAP without attribute", make("l", {{"provider", 3}}), {}, {}, {7}},
        {"IdP without path", make("i", {{"provider", 4}}), {}, {}, {8}},
    };
    for (const Case &c : cases) {
        // Several cases share the field abc. Its errors go from {2} to {3} between two of them, so
        // validate() has to build the set anew and not add to it.
        c.field->validate(c.same, c.secondList);
        EXPECT_EQ(c.field->errors(), c.errors) << c.what;
    }

    // Only a change of the count is signalled.
    const CustomFieldPtr field = make("x_");
    // Attached before the first validation, so the step from zero to one error is counted.
    QSignalSpy counts(field.data(), &CustomField::errorCountChanged);
    field->validate({}, {});
    ASSERT_EQ(counts.size(), 1);
    EXPECT_EQ(counts.at(0).at(0).toInt(), 1);
    field->setFieldName("x");
    field->setDisplayName(QString());
    field->validate({}, {}); // error 4 gone, error 0 come: still one
    EXPECT_EQ(field->errors(), QSet<uint>{0});
    EXPECT_EQ(counts.size(), 1);
}

TEST(CustomFieldTest, ExampleValuesSavingAndOrder)
{
    EXPECT_EQ(CustomField::fromDefinition(definition("string"))->exampleValue(), QVariant("Foo"));
    EXPECT_EQ(CustomField::fromDefinition(definition("int"))->exampleValue(), QVariant(123));
    EXPECT_EQ(CustomField::fromDefinition(definition("bool"))->exampleValue(), QVariant(true));
    // Only the type is fixed for a date-time example, not its value.
    EXPECT_EQ(CustomField::fromDefinition(definition("datetime"))->exampleValue().typeId(), QMetaType::QDateTime);
    // With choices present the first one serves as the example instead of the general 123, so the
    // example is a value the field accepts.
    EXPECT_EQ(CustomField::fromDefinition(definition("int", {{"choices", QVariantList{5, 6}}}))->exampleValue(),
              QVariant(5));

    CustomField field;
    // The empty text and the invalid value are left out when the definition is prepared for
    // saving; the order of the others is kept.
    field.setChoices({"a", "", QVariant(), "b"});
    EXPECT_EQ(field.definitionForSaving().value("choices").toList(), (QVariantList{"a", "b"}));
    EXPECT_EQ(CustomField::definitionsForSaving({CustomField::clone(field)}).size(), 1);

    const CustomFieldPtr upperB = CustomField::fromDefinition(definition("string", {{"field_name", "B"}}));
    const CustomFieldPtr lowerA = CustomField::fromDefinition(definition("string", {{"field_name", "a"}}));
    EXPECT_TRUE(CustomField::lessByFieldName(upperB, lowerA)); // by code unit: 'B' < 'a'
    EXPECT_FALSE(CustomField::lessByFieldName(lowerA, upperB));

    EXPECT_EQ(dataTypeName(VTIFieldTypes::kDateTime), QStringLiteral("datetime"));
    // A code without a name gives an empty string.
    EXPECT_EQ(dataTypeName(12), QString());
    EXPECT_EQ(dataTypeName(13), QString());
}

TEST(CustomFieldTest, StatusAndServerErrorTexts)
{
    // Codes 4 and 8 have no text and give an empty string, not a general message.
    const std::vector<std::pair<int, QString>> statuses = {
        {0, "Success"},
        {1, "Failure"},
        {2, "Conversion Error"},
        {3, "Value Not Acceptable"},
        {4, ""},
        {5, "Attribute Does Not Exist In LDAP Schema"},
        {6, "Matching LDAP User Not Found"},
        {7, "An Expected LDAP Computer 'pc-1' Was Not Found For This Client"},
        {8, ""},
    };
    // The computer name is passed for all codes but appears in the text of code 7 alone.
    for (const auto &[code, text] : statuses)
        EXPECT_EQ(CustomField::statusText(code, "pc-1"), text) << code;

    // Unlike the statuses, a code without its own text still gives a message that contains the
    // number, as 0 does with "Internal error (0).".
    const std::vector<std::pair<int, QString>> errors = {
        {-1, "Illegal admin request."},
        {-2, "Unknown admin session"},
        {-3, "Admin busy: action already in progress."},
        {-4, "Permission denied."},
        {-5, "Internal error (-5)."},
        {-6, "Lock or unlock command failed."},
        {-7, "Revert model occurred."},
        {-8, "Invalid CRC."},
        {-10, "Not enough disk space."},
        {-12, "Model update running."},
        {-101, "Unknown admin."},
        {-104, "Invalid mobile association."},
        {-105, "One of the parameters of the request is wrong."},
        {-106, "The same item (or an item with the same name) already exists."},
        {-107, "Item not found."},
        {-109, "Fileset is not complete."},
        {-110, "The group is not a smart group."},
        {-111, "Invalid Fileset container"},
        {-118, "The smart group cannot be deleted/modified because is managed by a deployment."},
        {-200, "Database Exception occurred."},
        {-301, "Restarting apache timed out."},
        {-302, "Inventory server seems to be offline."},
        {-1000, "One of the parameters is invalid."},
        {0, "Internal error (0)."},
    };
    for (const auto &[code, text] : errors)
        EXPECT_EQ(CustomField::serverErrorText(code), text) << code;
}

// The position in the preset table ties these functions together: the preset index and the places
// in the value lists both follow it, so reordering the table shifts them all.
TEST(CustomFieldTest, IdentityProviderPresets)
{
    QStringList labels, keys;
    for (const CustomField::IdpAttributePreset &preset : CustomField::idpAttributePresets()) {
        labels.append(preset.label);
        keys.append(preset.key);
        EXPECT_TRUE(preset.extra.isEmpty());
    }
    // The last preset has a key but an empty label.
    EXPECT_EQ(labels, (QStringList{"Name", "UserName", "EMail", "First Name", "Last Name", "Full Name", ""}));
    EXPECT_EQ(keys, (QStringList{"name", "short_name", "email", "first_name", "last_name", "full_name", "accounts"}));
    EXPECT_EQ(CustomField::idpAttributePresetIndex("accounts"), 6);
    EXPECT_EQ(CustomField::idpAttributePresetIndex("email"), 2);
    // An unknown key gives -1, which must not be used as a position.
    EXPECT_EQ(CustomField::idpAttributePresetIndex("phone"), -1);

    const QVariantMap user = {{"name", "ann"}, {"email", "ann@example.test"}};
    const QVariantList values = CustomField::idpAttributeValues(user);
    // One value for each preset, in table order. What the user lacks is an invalid variant, except
    // for accounts, where it is an empty list.
    const QVariantList expected = {"ann",      QVariant(), "ann@example.test", QVariant(),
                                   QVariant(), QVariant(), QVariantList()};
    EXPECT_TRUE(VT::variantsEqual(values, expected)) << json(values);
    // Checks by type that the missing accounts entry is really a list, so that readers can treat
    // it as one.
    EXPECT_EQ(values.at(6).typeId(), QMetaType::QVariantList);
    // Gives one list per user in the order of the input. The second user has nothing but accounts,
    // which therefore stands at position 6.
    const QList<QVariantList> lists = CustomField::idpAttributeValueLists({user, {{"accounts", QVariantList{"a"}}}});
    ASSERT_EQ(lists.size(), 2);
    EXPECT_EQ(lists.at(1).at(6), QVariant(QVariantList{"a"}));
}

} // namespace

#include "CustomFieldTest.moc"
