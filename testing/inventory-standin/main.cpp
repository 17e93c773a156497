// The inventory service's upload on its own: an HTTPS server on 127.0.0.1
// that answers every PATCH of "/inv/api/v1/client/<id>" from a scenario file
// and writes one JSON line per request it receives.
//
// usage: inventory-standin --cert PEM --key PEM --scenario FILE --log FILE [--port-file FILE]
// The scenario is a JSON object {"answers": [{"status": 200, "headers":
// {"Retry-After": "30"}, "body": {...}}, ...]}: the uploads take the answers
// in order, the last one repeating; without answers every upload gets 200.
// Each log line is {"time", "method", "path", "headers", "body"} (the body as
// JSON when it is JSON, else as text). The port is printed as
// "listening on <port>" and written to the port file. Runs until killed.
#include "testing/StandinHttpsServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSaveFile>

#include <cstdio>

namespace {

vttest::ScriptedResponse answerOf(const QJsonObject &object)
{
    vttest::ScriptedResponse response;
    response.status = object.value(QStringLiteral("status")).toInt(200);
    const QJsonObject headers = object.value(QStringLiteral("headers")).toObject();
    for (auto it = headers.begin(); it != headers.end(); ++it)
        response.withHeader(it.key().toUtf8(), it.value().toString().toUtf8());
    const QJsonValue body = object.value(QStringLiteral("body"));
    if (body.isObject())
        response.body = QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
    else if (body.isArray())
        response.body = QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
    if (!response.body.isEmpty())
        response.withHeader("Content-Type", "application/json");
    return response;
}

QByteArray logLine(const vttest::RecordedRequest &request)
{
    QJsonObject headers;
    for (const auto &header : request.headers)
        headers.insert(QString::fromLatin1(header.first), QString::fromLatin1(header.second));
    QJsonObject line{{QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
                     {QStringLiteral("method"), QString::fromLatin1(request.method)},
                     {QStringLiteral("path"), QString::fromUtf8(request.path)},
                     {QStringLiteral("headers"), headers}};
    const QJsonDocument body = QJsonDocument::fromJson(request.body);
    if (body.isObject())
        line.insert(QStringLiteral("body"), body.object());
    else if (body.isArray())
        line.insert(QStringLiteral("body"), body.array());
    else
        line.insert(QStringLiteral("body"), QString::fromUtf8(request.body));
    return QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions(
        {{QStringLiteral("cert"), QStringLiteral("server certificate (PEM)"), QStringLiteral("path")},
         {QStringLiteral("key"), QStringLiteral("server key (PEM)"), QStringLiteral("path")},
         {QStringLiteral("scenario"), QStringLiteral("scenario file (JSON)"), QStringLiteral("path")},
         {QStringLiteral("log"), QStringLiteral("request log (JSON lines)"), QStringLiteral("path")},
         {QStringLiteral("port-file"), QStringLiteral("file to write the port to"), QStringLiteral("path")}});
    parser.process(app);
    for (const char *required : {"cert", "key", "scenario", "log"}) {
        if (!parser.isSet(QLatin1String(required))) {
            std::fprintf(stderr, "inventory-standin: --%s is required\n", required);
            return 2;
        }
    }

    QFile scenarioFile(parser.value(QStringLiteral("scenario")));
    if (!scenarioFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "inventory-standin: cannot read the scenario\n");
        return 2;
    }
    QJsonParseError error;
    const QJsonDocument scenario = QJsonDocument::fromJson(scenarioFile.readAll(), &error);
    if (!scenario.isObject()) {
        std::fprintf(stderr, "inventory-standin: the scenario is no JSON object: %s\n",
                     qPrintable(error.errorString()));
        return 2;
    }
    QList<vttest::ScriptedResponse> answers;
    for (const QJsonValue &value : scenario.object().value(QStringLiteral("answers")).toArray())
        answers << answerOf(value.toObject());
    if (answers.isEmpty())
        answers << vttest::ScriptedResponse::json(200, QByteArray());

    QFile log(parser.value(QStringLiteral("log")));
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append)) {
        std::fprintf(stderr, "inventory-standin: cannot open the log\n");
        return 2;
    }

    vttest::StandinHttpsServer::Options options;
    options.certificatePath = parser.value(QStringLiteral("cert"));
    options.keyPath = parser.value(QStringLiteral("key"));
    vttest::StandinHttpsServer server(options);
    if (!server.isListening()) {
        std::fprintf(stderr, "inventory-standin: cannot listen\n");
        return 1;
    }
    QMutex mutex; // the answers are built on the server's thread
    int next = 0;
    server.setFallbackHandler([&](const vttest::RecordedRequest &request) {
        QMutexLocker lock(&mutex);
        log.write(logLine(request));
        log.flush();
        if (request.method != "PATCH" || !request.path.startsWith("/inv/api/v1/client/"))
            return vttest::ScriptedResponse::text(404, "Not Found");
        const vttest::ScriptedResponse answer = answers.at(qMin(next, int(answers.size()) - 1));
        ++next;
        return answer;
    });

    const QByteArray port = QByteArray::number(server.port());
    if (parser.isSet(QStringLiteral("port-file"))) {
        QSaveFile portFile(parser.value(QStringLiteral("port-file")));
        if (!portFile.open(QIODevice::WriteOnly) || portFile.write(port + '\n') < 0 || !portFile.commit()) {
            std::fprintf(stderr, "inventory-standin: cannot write the port file\n");
            return 1;
        }
    }
    std::printf("listening on %s\n", port.constData());
    std::fflush(stdout);
    return app.exec();
}
