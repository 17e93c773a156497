/*
 * Checks what happens when the field registry is extended beyond the built-in vocabulary. One test
 * registers a field whose factory yields nullptr and reads a rule naming it from both storage
 * formats; the other registers two classes under one number and looks at which one remains.
 * Entries can't be taken back, so the tests use separate numbers, 16 and 15, and don't disturb
 * each other.
 */
#include "expression/BinaryExpressionSerializer.h"
#include "expression/ClientNameField.h"
#include "expression/ExpressionFieldRegistry.h"
#include "expression/JsonExpressionSerializer.h"
#include "expression/LogicalRule.h"
#include "testing/LegacySmartGroupBytes.h"
#include "testing/LogCapture.h"
#include "testing/QtPrinters.h"

#include <gtest/gtest.h>

#include <memory>

namespace sg = vttest::legacysg;

namespace {

// Tests that add to the registries, in a program of their own: what they
// register stays for the rest of the process.

// A field whose factory makes nothing, registered under a number the
// vocabulary leaves free.
TEST(ExpressionSerializers, AFieldThatCannotBeMadeRejectsItsRule)
{
    const auto type = ExpressionField::Type(16);
    ExpressionFieldRegistry::registerFactory(type, QStringLiteral("unbuildable"), QStringLiteral("Unbuildable"), true,
                                             [] { return nullptr; });
    // One text serves both halves, because the binary and the JSON reader are expected to report
    // the same failure in the same words.
    const QString message =
        QStringLiteral("[deserializeExpressionRule] Could not construct field: 16. Invalid expression rule.");
    {
        // The inner scope ends this capture before the JSON half starts its own, so the two
        // messages are counted separately.
        vttest::LogCapture log;
        EXPECT_EQ(std::unique_ptr<Rule>(BinaryExpressionSerializer().deserialize(
                      sg::definition(sg::expressionRecord(16, 0, sg::stringValue("a"), 1)))),
                  nullptr);
        EXPECT_EQ(log.messages("FATAL"), QStringList{message});
    }
    vttest::LogCapture log;
    const std::unique_ptr<Rule> root(JsonExpressionSerializer().deserialize(
        "{\"criteria\":{\"expressions\":[{\"data_type\":\"string\",\"operator\":\"is\",\"qualifier\":\"a\","
        "\"source\":\"unbuildable\"}],\"logic\":\"all\"},\"type\":\"smart_group\",\"version\":2}"));
    // In the binary half the rule is the whole definition, so nothing is left. Here it sits in a
    // logical rule, which survives without it.
    ASSERT_NE(dynamic_cast<const LogicalRule *>(root.get()), nullptr);
    EXPECT_TRUE(dynamic_cast<const LogicalRule *>(root.get())->children().isEmpty());
    EXPECT_EQ(log.messages("FATAL"), QStringList{message});
}

// Adds nothing to its base; its distinct type lets the dynamic_cast below tell which factory ran.
class OtherField : public ClientNameField
{ };

TEST(SmartGroupVocabulary, RegisteringAgainReplaces)
{
    // A type the vocabulary does not use.
    const auto type = ExpressionField::Type(15);
    ExpressionFieldRegistry::registerField<ClientNameField>(type, QStringLiteral("x"), QStringLiteral("X"), true);
    ExpressionFieldRegistry::registerField<OtherField>(type, QStringLiteral("y"), QStringLiteral("Y"), true);
    std::unique_ptr<ExpressionField> field(ExpressionFieldRegistry::create(type));
    EXPECT_NE(dynamic_cast<OtherField *>(field.get()), nullptr);
    EXPECT_EQ(field->type(), 15);
    EXPECT_EQ(ExpressionFieldRegistry::key(type), QStringLiteral("y"));
}

} // namespace
