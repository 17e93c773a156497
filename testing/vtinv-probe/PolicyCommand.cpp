// vtinv-probe policy apply <plist> [--root DIR]
//     reads the property list's "payloads", hands them to a policy manager
//     as a delivered policy and prints the state records
// vtinv-probe policy states [--root DIR]
//     starts a policy manager (which applies the stored policy again) and
//     prints its state records
// vtinv-probe blocker [--force] [--root DIR]
//     starts a policy manager and runs the stored policy's blocker script;
//     prints "blocked=0" or "blocked=1"
//
// The policy files lie in DIR/var/Vantrell with --root, else in the
// machine's own folder; with --root the scripts also run from that folder
// and their logs go to DIR/var/log. Output of policy: {"policies":
// [record, ...]} with each record's fields. Exit status 0, 1 for a policy
// file that cannot be read, 2 for wrong usage.
#include "testing/vtinv-probe/PolicyCommand.h"

#include "QtClient/FilesetContainer/FilesetScripts.h"
#include "core/Paths.h"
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

// Takes "--root DIR" out of the arguments and moves the policy folder, the
// data root and the script logs below DIR for the rest of the run.
class ProbeRoot
{
public:
    // False when --root lacks its folder.
    bool take(QStringList &args)
    {
        const qsizetype at = args.indexOf(QStringLiteral("--root"));
        if (at < 0)
            return true;
        if (at + 1 >= args.size())
            return false;
        const QDir root(args.at(at + 1));
        args.remove(at, 2);
        const QString folder = root.absoluteFilePath(QStringLiteral("var/Vantrell"));
        QDir().mkpath(folder);
        m_folder.emplace(folder);
        VT::Paths::Settings paths = VT::Paths::settings();
        paths.dataRoot = folder;
        VT::Paths::configure(paths);
        VT::setScriptLogFolderOverride(root.absoluteFilePath(QStringLiteral("var/log")));
        return true;
    }

private:
    std::optional<FixedFolder::Override> m_folder;
};

} // namespace

int policyCommand(const QStringList &arguments)
{
    QStringList args = arguments;
    ProbeRoot root;
    if (!root.take(args))
        return fail(2, QStringLiteral("--root needs a folder"));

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

int blockerCommand(const QStringList &arguments)
{
    QStringList args = arguments;
    ProbeRoot root;
    if (!root.take(args))
        return fail(2, QStringLiteral("--root needs a folder"));
    const bool force = args.removeAll(QStringLiteral("--force")) > 0;
    if (!args.isEmpty())
        return fail(2, QStringLiteral("usage: vtinv-probe blocker [--force] [--root DIR]"));
    PolicyManager manager;
    QTextStream(stdout) << "blocked=" << (manager.executeBlockerScript(force) ? 1 : 0) << Qt::endl;
    return 0;
}
