// The inventory-service stand-in as a program of its own: answers from a
// scenario file, one JSON line per request, asked with curl over TLS.
#include "testing/TestPki.h"
#include "testing/TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The same request is sent twice, so the two different replies show that the scenario's answers
// are used up in order; the log is then checked for both requests.
TEST(InventoryStandinProgram, AnswersFromTheScenarioAndLogsEachRequest)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    vttest::TestPki pki(dir.filePath(QStringLiteral("pki")));
    ASSERT_TRUE(pki.createStandardSet()) << qPrintable(pki.errorString());
    const QString scenario = dir.filePath(QStringLiteral("scenario.json"));
    ASSERT_TRUE(vttest::writeFile(scenario, R"({"answers": [
        {"status": 503, "headers": {"Retry-After": "30"}},
        {"status": 200, "body": {"values": {"cf1": {"value": "blue"}}, "definitions": []}}]})"));
    const QString log = dir.filePath(QStringLiteral("requests.jsonl"));

    QProcess standin;
    standin.start(QStringLiteral(INVENTORY_STANDIN),
                  {QStringLiteral("--cert"), pki.certPath(QStringLiteral("server")), QStringLiteral("--key"),
                   pki.keyPath(QStringLiteral("server")), QStringLiteral("--scenario"), scenario,
                   QStringLiteral("--log"), log});
    QByteArray out;
    // The first output line may arrive in pieces, so the output is gathered until a newline. A
    // program that exits early ends the wait too, and the assertion below then prints its error
    // output instead of the test sitting out the 30 seconds.
    ASSERT_TRUE(vttest::waitUntil(
        [&] {
            standin.waitForReadyRead(50);
            out += standin.readAllStandardOutput();
            return out.contains('\n') || standin.state() == QProcess::NotRunning;
        },
        30000, 0));
    ASSERT_TRUE(out.startsWith("listening on ")) << out.toStdString() << standin.readAllStandardError().toStdString();
    // "listening on " is 13 characters long, so "listening on 4711\n" leaves 4711 once trimmed.
    const QString url = QStringLiteral("https://127.0.0.1:%1/inv/api/v1/client/FP-1").arg(out.mid(13).trimmed());

    // The -i option puts the status line and headers before the body, where the checks below look
    // for them. Without -f curl still exits with 0 on the 503.
    auto patch = [&] {
        return vttest::outputOrFail(QStringLiteral("curl"),
                                    {QStringLiteral("-s"), QStringLiteral("-i"), QStringLiteral("--cacert"),
                                     pki.certPath(QStringLiteral("ca")), QStringLiteral("-X"), QStringLiteral("PATCH"),
                                     QStringLiteral("-H"), QStringLiteral("Content-Type: application/json"),
                                     QStringLiteral("--data"), QStringLiteral(R"({"ram_size":8})"), url});
    };
    const QByteArray first = patch();
    EXPECT_TRUE(first.startsWith("HTTP/1.1 503")) << first.toStdString();
    EXPECT_TRUE(first.toLower().contains("retry-after: 30")) << first.toStdString();
    const QByteArray second = patch();
    EXPECT_TRUE(second.startsWith("HTTP/1.1 200")) << second.toStdString();
    // The scenario has spaces after its colons and this text has none: the body is expected as
    // compact JSON.
    EXPECT_TRUE(second.contains(R"("values":{"cf1":{"value":"blue"}})")) << second.toStdString();

    // Trimming drops the last newline, which would otherwise give a third, empty entry. The
    // program is still running here, so its lines must reach the file without waiting for its
    // exit.
    const QList<QByteArray> lines = vttest::readFile(log).trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2);
    for (const QByteArray &line : lines) {
        const QJsonObject request = QJsonDocument::fromJson(line).object();
        EXPECT_EQ(request.value("method").toString(), QStringLiteral("PATCH"));
        EXPECT_EQ(request.value("path").toString(), QStringLiteral("/inv/api/v1/client/FP-1"));
        EXPECT_EQ(request.value("body").toObject().value("ram_size").toInt(), 8);
        EXPECT_FALSE(request.value("time").toString().isEmpty());
        EXPECT_FALSE(request.value("headers").toObject().isEmpty());
    }
    // Waiting after the kill lets the process end before its folder is removed.
    standin.kill();
    standin.waitForFinished(10000);
}

} // namespace
