// vtinv-probe metadata --inventory URL [--ca FILE] [--class TYPE] [--wait-ms N]
//   Points the inventory client at the host and port of URL (trusting the
//   PEM certificates of FILE besides the system's), lets its reachability
//   check start the metadata chain and, once the chain has finished, prints
//   {"classes": <registered classes>, "fieldTypes": <registered type codes>,
//    "class": TYPE, "allFields": [<columns of TYPE's allFields, in order>],
//    "subComponents": [<type names, sorted>]} for TYPE (default "Client").
//   A step that fails logs its FATAL line on standard error; when the chain
//   has not finished after N ms (default 60000) the status is 1.
// vtinv-probe text bytesize|hertz|timespan N
//   {"type": ..., "value": N, "text": <the value type's display text>}
#include "testing/vtinv-probe/MetadataCommand.h"

#include "core/Log.h"
#include "model/LXByteSize.h"
#include "model/LXHertz.h"
#include "model/TimespanField.h"
#include "model/VTIClassRegistry.h"
#include "model/VTIFieldTypeRegistry.h"
#include "network/InventoryClient.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QUrl>

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kDefaultWaitMs = 60000;

int fail(int status, const QString &message)
{
    QTextStream(stderr) << "vtinv-probe: " << message << Qt::endl;
    return status;
}

void print(const QJsonObject &answer)
{
    QTextStream(stdout) << QJsonDocument(answer).toJson(QJsonDocument::Compact) << Qt::endl;
}

QJsonObject describe(const QString &typeName)
{
    const VTIClassInfo info = VTIClassRegistry::classInfo(typeName);
    QJsonArray fields;
    for (const VTIFieldInfo &field : info.allFields())
        fields.append(field.column);
    QStringList subNames;
    for (const VTIClassInfo &sub : info.subComponents)
        subNames.append(sub.name);
    subNames.sort();
    return QJsonObject{{"classes", int(VTIClassRegistry::classes(true).size())},
                       {"fieldTypes", int(VTIFieldTypeRegistry::instance().size())},
                       {"class", typeName},
                       {"allFields", fields},
                       {"subComponents", QJsonArray::fromStringList(subNames)}};
}

} // namespace

int metadataCommand(const QStringList &args)
{
    QUrl inventory;
    QString caFile;
    QString typeName = QStringLiteral("Client");
    int waitMs = kDefaultWaitMs;
    for (int i = 0; i < args.size(); i += 2) {
        if (i + 1 >= args.size())
            return fail(kUsage, QStringLiteral("metadata: %1 needs a value").arg(args[i]));
        const QString &option = args[i];
        const QString &value = args[i + 1];
        bool ok = true;
        if (option == QLatin1String("--inventory"))
            inventory = QUrl(value, QUrl::StrictMode);
        else if (option == QLatin1String("--ca"))
            caFile = value;
        else if (option == QLatin1String("--class"))
            typeName = value;
        else if (option == QLatin1String("--wait-ms"))
            waitMs = value.toInt(&ok);
        else
            return fail(kUsage, QStringLiteral("metadata: unknown option %1").arg(option));
        if (!ok || waitMs <= 0)
            return fail(kUsage, QStringLiteral("metadata: bad %1 %2").arg(option, value));
    }
    if (!inventory.isValid() || inventory.host().isEmpty())
        return fail(kUsage, QStringLiteral("metadata: --inventory URL with a host is required"));

    if (!caFile.isEmpty()) {
        const QList<QSslCertificate> certificates = QSslCertificate::fromPath(caFile, QSsl::Pem);
        if (certificates.isEmpty())
            return fail(kFailed, QStringLiteral("metadata: no certificate in %1").arg(caFile));
        QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
        trusting.addCaCertificates(certificates);
        QSslConfiguration::setDefaultConfiguration(trusting);
    }

    QThread::currentThread()->setObjectName(QStringLiteral("main"));
    VT::Log::initialize(QString(), VT::Log::Fatal, true, "CLIENT");
    InventoryClient *client = InventoryClient::instance();
    int status = kFailed;
    QObject::connect(client, &InventoryClient::buildMetadataFinished, client, [&status, typeName] {
        print(describe(typeName));
        status = 0;
        QCoreApplication::quit();
    });
    QTimer::singleShot(waitMs, client, [] { QCoreApplication::quit(); });
    // Becoming reachable starts the chain.
    client->configure(inventory.host(), inventory.port(443), QString(), true);
    QCoreApplication::exec();
    if (status != 0)
        return fail(kFailed, QStringLiteral("metadata: the chain did not finish within %1 ms").arg(waitMs));
    return status;
}

int textCommand(const QStringList &args)
{
    if (args.size() != 2)
        return fail(kUsage, QStringLiteral("text: bytesize|hertz|timespan N"));
    bool ok = false;
    const quint64 value = args[1].toULongLong(&ok);
    if (!ok)
        return fail(kUsage, QStringLiteral("text: %1 is no unsigned 64-bit number").arg(args[1]));
    QString text;
    if (args[0] == QLatin1String("bytesize"))
        text = LXByteSize(value).toString();
    else if (args[0] == QLatin1String("hertz"))
        text = LXHertz(value).toString();
    else if (args[0] == QLatin1String("timespan"))
        text = TimespanField(value).toString();
    else
        return fail(kUsage, QStringLiteral("text: unknown type %1").arg(args[0]));
    print(QJsonObject{{"type", args[0]}, {"value", args[1]}, {"text", text}});
    return 0;
}
