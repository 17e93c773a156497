// The probe program answers from the generated readers and enumerations.
#include "model/ModelManifest.h"

#include "testing/InventoryServiceStandin.h"
#include "testing/TestSupport.h"

#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// Runs the program named by VTINV_PROBE with an argument list and judges it by the JSON object it
// prints. Where an answer is expected the tests go through probe(); where a refusal is expected
// they call runProgram() and look at the exit state and both outputs. Output that is no JSON
// object turns into an empty object here, so the checks on its members fail rather than the
// parsing. Most expected values are literals, while the walk over the classes and the metadata
// test take theirs from the manifest linked into the test.
QJsonObject probe(const QStringList &args)
{
    return QJsonDocument::fromJson(vttest::outputOrFail(QStringLiteral(VTINV_PROBE), args)).object();
}

// The first question asks MacOSClient for a field that VTIClient declares, so the answer names the
// declaring class and not the one asked for. With no state in the data the reader still gives an
// enumerator, number 3.
TEST(Probe, ReadsFieldsOfAClassAndItsBases)
{
    const QJsonObject state = probe({QStringLiteral("model"), QStringLiteral("read"), QStringLiteral("MacOSClient"),
                                     QStringLiteral("state"), QStringLiteral("{}")});
    EXPECT_EQ(state.value(QStringLiteral("class")).toString(), QStringLiteral("VTIClient"));
    EXPECT_EQ(state.value(QStringLiteral("value")).toInt(), 3);
    EXPECT_EQ(state.value(QStringLiteral("enumerator")).toString(), QStringLiteral("Tracked"));

    const QJsonObject id = probe({QStringLiteral("model"), QStringLiteral("read"), QStringLiteral("Client"),
                                  QStringLiteral("device_id"), QStringLiteral(R"({"device_id":null})")});
    // True only for a JSON null; a missing "value" member would be undefined and fail.
    EXPECT_TRUE(id.value(QStringLiteral("value")).isNull());
    // The default of true makes a missing or non-boolean member fail here, where false is
    // expected.
    EXPECT_FALSE(id.value(QStringLiteral("present")).toBool(true));
    EXPECT_EQ(id.value(QStringLiteral("reader")).toString(), QStringLiteral("deviceId"));

    const QJsonObject count = probe({QStringLiteral("model"), QStringLiteral("read"), QStringLiteral("Client"),
                                     QStringLiteral("cpu_count"), QStringLiteral(R"({"cpu_count":"12"})")});
    // The text "12" has to come back as a JSON number, because toInt() gives 0 for a JSON string.
    EXPECT_EQ(count.value(QStringLiteral("value")).toInt(), 12);
    EXPECT_TRUE(count.value(QStringLiteral("present")).toBool());
}

// Every class answers for the first field it reads, its own or a base's; the
// classes without fields refuse.
TEST(Probe, AnswersForEveryClass)
{
    for (const VTIManifest::ClassEntry &cls : VTIManifest::classes()) {
        const VTIManifest::FieldEntry *first = nullptr;
        // Climbs from the class to its bases until one has a field or classNamed() finds no row
        // for the base. The nearest class wins, and within it the first field in table order.
        for (const VTIManifest::ClassEntry *c = &cls; c && !first;
             c = VTIManifest::classNamed(QString::fromLatin1(c->baseName))) {
            for (const VTIManifest::FieldEntry &field : VTIManifest::fields()) {
                if (qstrcmp(field.className, c->className) == 0) {
                    first = &field;
                    break;
                }
            }
        }
        // A class without fields is asked for "name", a key it cannot have, to bring about the
        // refusal.
        const QStringList args{QStringLiteral("model"), QStringLiteral("read"), QString::fromLatin1(cls.typeName),
                               first ? QString::fromLatin1(first->key) : QStringLiteral("name"), QStringLiteral("{}")};
        if (!first) {
            // Uses runProgram() because a refusal leaves no JSON for probe() to parse.
            EXPECT_FALSE(vttest::runProgram(QStringLiteral(VTINV_PROBE), args).ok) << cls.className;
            continue;
        }
        const QJsonObject answer = probe(args);
        EXPECT_EQ(answer.value(QStringLiteral("class")).toString(), QLatin1String(first->className)) << cls.className;
        EXPECT_EQ(answer.value(QStringLiteral("reader")).toString(), QLatin1String(first->reader)) << cls.className;
    }
}

TEST(Probe, ConvertsEnumerations)
{
    // The last two arguments say what is converted: "code" takes a stored code, "string" a stored
    // text and "text" an enumerator number. Here "enumerator" is a number, whereas the answer to
    // "model read" gives the name under that key.
    const QJsonObject failed = probe({QStringLiteral("enum"), QStringLiteral("VTIAssociationStatus::EStatus"),
                                      QStringLiteral("code"), QStringLiteral("-149")});
    EXPECT_EQ(failed.value(QStringLiteral("enumerator")).toInt(), 17);
    EXPECT_EQ(failed.value(QStringLiteral("text")).toString(), QStringLiteral("Failed CRC validation"));
    EXPECT_EQ(failed.value(QStringLiteral("code")).toInt(), -149);

    const QJsonObject payload = probe({QStringLiteral("enum"), QStringLiteral("VTIPolicy::EPayload"),
                                       QStringLiteral("string"), QStringLiteral("Kiosk policy")});
    EXPECT_EQ(payload.value(QStringLiteral("name")).toString(), QStringLiteral("KioskPolicy"));
    EXPECT_EQ(payload.value(QStringLiteral("stored")).toString(), QStringLiteral("Kiosk policy"));

    // Number 3 has no row in this enumeration, so the name falls to Count, and the two texts are
    // JSON nulls rather than missing or empty.
    const QJsonObject unknown = probe(
        {QStringLiteral("enum"), QStringLiteral("VTIPolicy::EPayload"), QStringLiteral("text"), QStringLiteral("3")});
    EXPECT_EQ(unknown.value(QStringLiteral("name")).toString(), QStringLiteral("Count"));
    EXPECT_TRUE(unknown.value(QStringLiteral("text")).isNull());
    EXPECT_TRUE(unknown.value(QStringLiteral("stored")).isNull());
}

TEST(Probe, RefusesWhatItDoesNotKnow)
{
    // Splits at every single space, so no argument in these lines can contain one.
    const auto args = [](const char *line) { return QString::fromLatin1(line).split(QLatin1Char(' ')); };
    // Covers unknown classes, keys, enumerations and types, JSON that is not an object, a code
    // asked of an enumeration stored as text, numbers that do not parse or are out of range, and
    // options or values left out.
    const QStringList cases[] = {
        args("model read Nope k {}"),
        args("model read Client nope {}"),
        args("model read Client device_id [1]"),
        args("enum VTIPolicy::EPayload code 1"),
        args("enum VTIClient::EState code x"),
        args("enum VTIClient::ENope code 1"),
        args("model"),
        args("text bytesize -1"),
        args("text kelvin 5"),
        args("text timespan"),
        args("metadata --class Client"),
        args("metadata --inventory"),
        args("metadata --inventory https://127.0.0.1:1/ --wait-ms 0"),
    };
    for (const QStringList &args : cases) {
        // A refusal has three parts: the run fails, a message goes to the error output, and
        // standard output stays empty so that a caller cannot mistake part of it for an answer.
        const vttest::ProgramRun run = vttest::runProgram(QStringLiteral(VTINV_PROBE), args);
        EXPECT_FALSE(run.ok) << args.join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(run.errorOutput.isEmpty());
        EXPECT_TRUE(run.output.isEmpty());
    }
}

TEST(Probe, PrintsTheTextsOfTheValueTypes)
{
    // 90061 seconds are 86400 + 3600 + 60 + 1, and the last second is dropped. The largest
    // unsigned 64-bit value leaves 7 hours and 15 seconds after the days, so its zero minutes are
    // left out as well. 1048576 is 1024 * 1024, hence 1 MB.
    const struct
    {
        const char *type;
        const char *value;
        const char *text;
    } rows[] = {
        {"bytesize", "1048576", "1 MB"},
        {"hertz", "999", "999 Hz"},
        {"timespan", "90061", "1 days 1 hours 1 minutes"},
        {"timespan", "18446744073709551615", "213503982334601 days 7 hours"},
    };
    for (const auto &row : rows) {
        const QJsonObject answer = probe({QStringLiteral("text"), QLatin1String(row.type), QLatin1String(row.value)});
        EXPECT_EQ(answer.value(QStringLiteral("text")).toString(), QLatin1String(row.text)) << row.type;
    }
}

// The probe's inventory client loads the realistic metadata from the
// stand-in over TLS and describes a class three levels deep.
TEST(Probe, LoadsTheMetadataThroughTheInventoryClient)
{
    // Has to live until the probe run has ended, since the program connects to its port and reads
    // the certificate file at caPath().
    vttest::InventoryServiceStandin service;
    ASSERT_TRUE(service.isReady()) << qPrintable(service.errorString());
    service.serve(vttest::InventoryMetadata::realistic());

    const QJsonObject answer =
        probe({QStringLiteral("metadata"), QStringLiteral("--inventory"),
               QStringLiteral("https://127.0.0.1:%1/").arg(service.port()), QStringLiteral("--ca"), service.caPath(),
               QStringLiteral("--class"), QStringLiteral("MacOSClient")});
    // The metadata describes the model's own classes and 74 more.
    EXPECT_EQ(answer.value(QStringLiteral("classes")).toInt(), int(VTIManifest::classes().size + 74));
    EXPECT_EQ(answer.value(QStringLiteral("fieldTypes")).toInt(), 13);
    QStringList expected;
    // Derived class first, then its bases, each in table order; the lists are compared as a whole,
    // so order and repeats count.
    for (const char *cls : {"VTIMacOSClient", "VTIDesktopClient", "VTIClient"})
        for (const VTIManifest::FieldEntry &field : VTIManifest::fields())
            if (qstrcmp(field.className, cls) == 0)
                expected.append(QString::fromLatin1(field.key));
    QStringList allFields;
    for (const QJsonValue &v : answer.value(QStringLiteral("allFields")).toArray())
        allFields.append(v.toString());
    EXPECT_EQ(allFields, expected);
    // Made-up classes name MacOSClient and its bases as their parents.
    const QJsonArray subs = answer.value(QStringLiteral("subComponents")).toArray();
    EXPECT_TRUE(subs.contains(QStringLiteral("Extension02"))) << QJsonDocument(subs).toJson().constData();
    EXPECT_TRUE(subs.contains(QStringLiteral("Extension01")));
}

} // namespace
