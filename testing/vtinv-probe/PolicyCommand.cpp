// vtinv-probe policy apply <plist> [--root DIR]
//     reads the property list's "payloads", hands them to a policy manager
//     as a delivered policy and prints the state records
// vtinv-probe policy states [--root DIR]
//     starts a policy manager (which applies the stored policy again) and
//     prints its state records
//
// The policy files lie in DIR/var/Vantrell with --root, else in the
// machine's own folder. Output: {"policies": [record, ...]} with each
// record's fields. Exit status 0, 1 for a policy file that cannot be read,
// 2 for wrong usage.
#include "testing/vtinv-probe/PolicyCommand.h"

#include "core/PropertyList.h"
#include "inventory/FixedFolder.h"
#include "inventory/PolicyManager.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <optional>

namespace {

int fail(int status, const QString &message)
{
    QTextStream(stderr) << "vtinv-probe policy: " << message << Qt::endl;
    return status;
}

void printStates(const PolicyManager &manager)
{
    QJsonArray records;
    for (const VTIPolicy &record : manager.policies())
        records.append(QJsonObject::fromVariantMap(record.data()));
    QTextStream(stdout)
        << QJsonDocument(QJsonObject{{QStringLiteral("policies"), records}}).toJson(QJsonDocument::Compact) << Qt::endl;
}

} // namespace

int policyCommand(const QStringList &arguments)
{
    QStringList args = arguments;
    QString root;
    const qsizetype rootAt = args.indexOf(QStringLiteral("--root"));
    if (rootAt >= 0) {
        if (rootAt + 1 >= args.size())
            return fail(2, QStringLiteral("--root needs a folder"));
        root = args.at(rootAt + 1);
        args.remove(rootAt, 2);
    }
    std::optional<FixedFolder::Override> movedFolder;
    if (!root.isEmpty()) {
        const QString folder = QDir(root).absoluteFilePath(QStringLiteral("var/Vantrell"));
        QDir().mkpath(folder);
        movedFolder.emplace(folder);
    }

    if (args.size() == 1 && args[0] == QLatin1String("states")) {
        PolicyManager manager;
        printStates(manager);
        return 0;
    }
    if (args.size() == 2 && args[0] == QLatin1String("apply")) {
        bool ok = false;
        const VT::PlistDocument document = VT::readPlistFile(args[1], false, &ok);
        if (!ok)
            return fail(1, QStringLiteral("cannot read %1").arg(args[1]));
        PolicyManager manager;
        manager.newPolicy(policyFromVariantList(document.values.value(QStringLiteral("payloads")).toList()));
        printStates(manager);
        return 0;
    }
    return fail(2, QStringLiteral("usage: vtinv-probe policy apply <plist> [--root DIR]\n"
                                  "       vtinv-probe policy states [--root DIR]"));
}
