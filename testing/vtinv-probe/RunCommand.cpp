// vtinv-probe run --prefs FILE --fingerprint FP --inventory URL
//                 [--set-pref KEY=VALUE@T]... [--exit-after N]
//                 [--root DIR] [--log FILE --level N]
//
// Builds the real inventory manager over a real preference manager loaded
// from FILE (never saved back by the probe itself) and stand-ins of the
// catalog (connected, user id 1) and its server connection, which delivers
// the inventory service at URL once the event loop runs (a local host
// stands for the preferences' server, as in the daemon). Each --set-pref
// writes KEY=VALUE into FILE T seconds after the start and has the
// preferences re-read, as an edit of the file would. --exit-after N sends
// the pending inventory synchronously N seconds after the start, then quits.
// --root DIR puts the data folder and the fixed folder under DIR; --log and
// --level log in the daemon's format (component "CLIENT").
#include "testing/vtinv-probe/RunCommand.h"

#include "core/Log.h"
#include "core/Paths.h"
#include "core/PrefManager.h"
#include "inventory/FixedFolder.h"
#include "inventory/InventoryManager.h"
#include "inventory/InventorySources.h"
#include "network/InventoryClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QThread>
#include <QTextStream>
#include <QTimer>
#include <QUrl>

#include <optional>

namespace {

constexpr int kUsage = 2;
constexpr int kFailed = 1;

class ProbeSources : public InventorySources
{
public:
    bool isCatalogConnected() const override { return true; }
    quint64 userId() const override { return 1; }
};

struct PrefChange
{
    QString key;
    QString value;
    int atMs = 0;
};

struct Options
{
    QString prefs, fingerprint, root, log;
    QUrl inventory;
    int level = VT::Log::Debug;
    int exitAfterMs = -1;
    std::vector<PrefChange> changes;
};

int fail(int status, const QString &message)
{
    QTextStream(stderr) << "vtinv-probe run: " << message << Qt::endl;
    return status;
}

// Seconds as a non-negative number (fractions allowed).
bool readSeconds(const QString &text, int *ms)
{
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    if (!ok || seconds < 0 || seconds > 86400)
        return false;
    *ms = int(seconds * 1000);
    return true;
}

QString parse(const QStringList &args, Options *o)
{
    for (int i = 0; i < args.size(); ++i) {
        const QString &option = args[i];
        if (i + 1 >= args.size())
            return QStringLiteral("%1 needs a value").arg(option);
        const QString value = args[++i];
        if (option == QLatin1String("--prefs")) {
            o->prefs = value;
        } else if (option == QLatin1String("--fingerprint")) {
            o->fingerprint = value;
        } else if (option == QLatin1String("--inventory")) {
            o->inventory = QUrl(value, QUrl::StrictMode);
            if (!o->inventory.isValid() || o->inventory.host().isEmpty())
                return QStringLiteral("not a URL with a host: %1").arg(value);
        } else if (option == QLatin1String("--set-pref")) {
            const int eq = value.indexOf(QLatin1Char('='));
            const int at = value.lastIndexOf(QLatin1Char('@'));
            PrefChange change;
            if (eq <= 0 || at < eq || !readSeconds(value.mid(at + 1), &change.atMs))
                return QStringLiteral("--set-pref takes KEY=VALUE@SECONDS: %1").arg(value);
            change.key = value.left(eq);
            change.value = value.mid(eq + 1, at - eq - 1);
            o->changes.push_back(change);
        } else if (option == QLatin1String("--exit-after")) {
            if (!readSeconds(value, &o->exitAfterMs))
                return QStringLiteral("--exit-after takes seconds: %1").arg(value);
        } else if (option == QLatin1String("--root")) {
            o->root = value;
        } else if (option == QLatin1String("--log")) {
            o->log = value;
        } else if (option == QLatin1String("--level")) {
            bool ok = false;
            o->level = value.toInt(&ok);
            if (!ok)
                return QStringLiteral("--level takes a number: %1").arg(value);
        } else {
            return QStringLiteral("unknown option %1").arg(option);
        }
    }
    if (o->prefs.isEmpty() || o->fingerprint.isEmpty() || o->inventory.isEmpty())
        return QStringLiteral("--prefs, --fingerprint and --inventory are required");
    return QString();
}

} // namespace

int runCommand(const QStringList &args)
{
    Options options;
    const QString error = parse(args, &options);
    if (!error.isEmpty())
        return fail(kUsage, error);

    QThread::currentThread()->setObjectName(QStringLiteral("main"));
    std::optional<FixedFolder::Override> movedFolder; // for the whole command
    if (!options.root.isEmpty()) {
        const QString folder = QDir(options.root).absoluteFilePath(QStringLiteral("var/Vantrell"));
        VT::Paths::Settings paths = VT::Paths::settings();
        paths.dataRoot = folder;
        VT::Paths::configure(paths);
        movedFolder.emplace(folder);
    }

    VT::PrefManager *prefs = VT::PrefManager::instance();
    // Only the given file: no store of the machine is read.
    const QString none = QDir(options.root.isEmpty() ? QDir::tempPath() : options.root)
                             .absoluteFilePath(QStringLiteral(".vtinv-probe-no-store"));
    prefs->setStoreLocationsForTest(none, none);
    if (!prefs->load(options.prefs, true))
        return fail(kFailed, QStringLiteral("cannot read the preferences %1").arg(options.prefs));
    // After the preferences: each reading of them sets the level from their
    // "debugLevel", and --level wins over it. Connected before the manager,
    // so that the level is back before the manager hears of a change.
    VT::Log::initialize(options.log, options.level, options.log.isEmpty(), "CLIENT");
    const int level = options.level;
    QObject::connect(prefs, &VT::PrefManager::preferencesChanged, [level] { VT::Log::setLevel(level); });

    ProbeSources sources;
    InventoryManager::Links links;
    links.sources = &sources;
    links.prefs = prefs;
    links.inventoryClient = InventoryClient::instance();
    const QString fingerprint = options.fingerprint;
    links.fingerprint = [fingerprint] { return fingerprint; };
    links.customFile = VT::Paths::customFile();
    InventoryManager manager(links);

    gpb_server::DjangoServerData service;
    service.set_host(options.inventory.host().toStdString());
    service.set_server_ssl_port(options.inventory.port(443));
    QTimer::singleShot(0, &sources, [&sources, service] { emit sources.inventorySettingsChanged(service); });

    const QString prefsPath = options.prefs;
    for (const PrefChange &change : options.changes) {
        QTimer::singleShot(change.atMs, prefs, [prefs, prefsPath, change, level] {
            {
                QSettings file(prefsPath, QSettings::NativeFormat);
                file.setValue(change.key, change.value);
            }
            prefs->readSettings(true, true);
            VT::Log::setLevel(level);
        });
    }
    if (options.exitAfterMs >= 0) {
        QTimer::singleShot(options.exitAfterMs, &manager, [&manager] {
            manager.sendDataToInventory(true);
            QCoreApplication::quit();
        });
    }
    return QCoreApplication::exec();
}
