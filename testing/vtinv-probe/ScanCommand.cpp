// vtinv-probe scan <ScannerClass> | all [--root DIR]
//
// <ScannerClass> (SystemInfoScanner, NetworkScanner, ...): runs one scan of
// that scanner of the real inventory manager on this machine and prints its
// record. all: runs one full run of the manager over its listed scanners,
// waits for the last of them and prints the merged pending record. Nothing
// is sent: the manager is given no inventory service, and preferences of
// their initial values (no file is read). --root DIR puts the data folder
// and the fixed folder under DIR.
//
// Exit status: 0 printed, 1 unknown scanner or no report in time, 2 usage.
#include "testing/vtinv-probe/ScanCommand.h"

#include "core/Paths.h"
#include "core/PrefManager.h"
#include "core/TextHelpers.h"
#include "inventory/CustomFieldCmdLineScanner.h"
#include "inventory/CustomFieldScriptScanner.h"
#include "inventory/FixedFolder.h"
#include "inventory/InventoryManager.h"
#include "inventory/InventoryScanner.h"
#include "inventory/InventorySources.h"
#include "network/InventoryClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <optional>

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kScanTimeoutMs = 300000;

class ProbeSources : public InventorySources
{
public:
    bool isCatalogConnected() const override { return false; }
    quint64 userId() const override { return 0; }
};

int fail(int status, const QString &message)
{
    QTextStream(stderr) << "vtinv-probe scan: " << message << Qt::endl;
    return status;
}

void printRecord(const VTIPlatformClient &record)
{
    QTextStream(stdout) << QJsonDocument::fromVariant(QVariant(record.data())).toJson(QJsonDocument::Compact)
                        << Qt::endl;
}

QStringList scannerNames(const InventoryManager &manager)
{
    QStringList names;
    for (const InventoryScanner *scanner : manager.scanners())
        names << VT::demangledClassName(scanner);
    names << VT::demangledClassName(manager.customFieldCmdLineScanner())
          << VT::demangledClassName(manager.customFieldScriptScanner());
    return names;
}

InventoryScanner *scannerNamed(const InventoryManager &manager, const QString &name)
{
    std::vector<InventoryScanner *> all = manager.scanners();
    all.push_back(manager.customFieldCmdLineScanner());
    all.push_back(manager.customFieldScriptScanner());
    for (InventoryScanner *scanner : all) {
        if (VT::demangledClassName(scanner) == name)
            return scanner;
    }
    return nullptr;
}

} // namespace

int scanCommand(const QStringList &args)
{
    if (args.isEmpty())
        return fail(kUsage, QStringLiteral("scan needs a scanner class or all"));
    const QString target = args.first();
    QString root;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--root") && i + 1 < args.size())
            root = args[++i];
        else
            return fail(kUsage, QStringLiteral("unknown option %1").arg(args[i]));
    }

    QThread::currentThread()->setObjectName(QStringLiteral("main"));
    std::optional<FixedFolder::Override> movedFolder; // for the whole command
    if (!root.isEmpty()) {
        const QString folder = QDir(root).absoluteFilePath(QStringLiteral("var/Vantrell"));
        VT::Paths::Settings paths = VT::Paths::settings();
        paths.dataRoot = folder;
        VT::Paths::configure(paths);
        movedFolder.emplace(folder);
    }

    const std::unique_ptr<VT::PrefManager> prefs = VT::PrefManager::createForTest();
    ProbeSources sources;
    InventoryManager::Links links;
    links.sources = &sources;
    links.prefs = prefs.get();
    links.inventoryClient = InventoryClient::instance();
    links.customFile = VT::Paths::customFile();
    InventoryManager manager(links);

    int status = kFailed;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, [&] {
        status = fail(kFailed, QStringLiteral("no report within %1 s").arg(kScanTimeoutMs / 1000));
        QCoreApplication::quit();
    });

    if (target == QLatin1String("all")) {
        QObject::connect(&manager, &InventoryManager::finishedRunningScanners, [&] {
            printRecord(manager.pendingRecordForTest());
            status = 0;
            QCoreApplication::quit();
        });
        QTimer::singleShot(0, &manager, &InventoryManager::resetAndRunScanners);
    } else {
        InventoryScanner *scanner = scannerNamed(manager, target);
        if (!scanner)
            return fail(kFailed, QStringLiteral("no scanner %1; the scanners are: %2, all")
                                     .arg(target, scannerNames(manager).join(QStringLiteral(", "))));
        QObject::connect(scanner, &InventoryScanner::dataScanned, [&](InventoryScanner *done) {
            printRecord(done->lastResult());
            status = 0;
            QCoreApplication::quit();
        });
        QTimer::singleShot(0, scanner, [scanner] { scanner->startScan(); });
    }
    timeout.start(kScanTimeoutMs);
    QCoreApplication::exec();
    return status;
}
