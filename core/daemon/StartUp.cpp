#include "core/daemon/StartUp.h"

#include "core/BusNames.h"
#include "core/Log.h"
#include "core/Monitoring.h"
#include "core/Paths.h"
#include "core/PidLock.h"
#include "core/PrefManager.h"
#include "core/TextHelpers.h"
#include "core/ProcessFlags.h"
#include "core/PropertyList.h"
#include "core/Termination.h"
#include "core/VersionInfo.h"
#include "core/AnalyticsManager.h"
#include "core/daemon/CommandLine.h"
#include "core/daemon/FilePageTrimmer.h"
#include "core/daemon/InventoryAnalyticsPoster.h"
#include "core/daemon/MainController.h"
#include "core/daemon/VTClientApplication.h"
#include "inventory/InventoryManager.h"
#include "messaging/Message.h"
#include "messaging/MessagingController.h"
#include "messaging/RevocationListSource.h"
#include "QtClient/Catalog/Catalog.h"
#include "model/HashTaggedJsonQuery.h"
#include "model/LXByteSize.h"
#include "model/LXHertz.h"
#include "model/TimespanField.h"
#include "model/Ucgid.h"
#include "security/ClientFingerprint.h"
#include "security/ClientKeyResources.h"
#include "security/ClientMessageSecurityHandler.h"
#include "security/ClientSecurity.h"
#include "security/CmsSignature.h"
#include "security/RevocationLists.h"
#include "security/SSLCertificateTrustStore.h"
#include "servers/KioskServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QNetworkProxyFactory>
#include <QSslConfiguration>
#include <QTimer>

#include <nats/nats.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>

namespace {

constexpr char kComponentName[] = "CLIENT";
constexpr char kDefaultPushGateway[] = "127.0.0.1:21091";
constexpr int kDefaultPushIntervalMs = 15000;

struct QtLevelRow
{
    QtMsgType type;
    int level;
};
constexpr QtLevelRow kQtLevels[] = {
    {QtDebugMsg, VT::Log::Debug}, {QtWarningMsg, VT::Log::Warn}, {QtCriticalMsg, VT::Log::Fatal},
    {QtFatalMsg, VT::Log::Fatal}, {QtInfoMsg, VT::Log::Info},
};

int logLevelOf(QtMsgType type)
{
    for (const auto &row : kQtLevels)
        if (row.type == type)
            return row.level;
    return VT::Log::Trace;
}

void registerConverters()
{
    static const bool once = [] {
        QMetaType::registerConverter<QList<ucgid_t>, QVariantList>([](const QList<ucgid_t> &ids) {
            QVariantList list;
            ucgidListToVariantList(ids, &list);
            return list;
        });
        QMetaType::registerConverter<LXByteSize, QString>(&LXByteSize::toString);
        QMetaType::registerConverter<LXHertz, QString>(&LXHertz::toString);
        QMetaType::registerConverter<TimespanField, QString>(&TimespanField::toString);
        return true;
    }();
    Q_UNUSED(once);
}

} // namespace

void registerKeyResources()
{
    VT::registerClientKeyResources();
}

namespace {

class CmsPlistSignatureRemover final : public VT::PlistSignatureRemover
{
public:
    QByteArray removeSignature(const QByteArray &data, bool *wasSigned) override
    {
        return VT::removeCMSIfSigned(data, wasSigned);
    }
};

} // namespace

void installPlistSignatureRemover()
{
    // Lives for the process, like the seam it is installed in.
    static CmsPlistSignatureRemover remover;
    VT::PlistSignatureRemover::install(&remover);
}

void initMetaTypesAndNetworkLayer(bool installMessageHandler, QSslSocket::PeerVerifyMode verifyMode)
{
    initMetaTypes(installMessageHandler);
    initNetworkLayer(verifyMode);
}

void initMetaTypes(bool installMessageHandler)
{
    if (installMessageHandler)
        qInstallMessageHandler(VT::qtMessageHandler);

    qRegisterMetaType<QList<ucgid_t>>("QList<ucgid_t>");
    qRegisterMetaType<HashTaggedJsonQuery>("HashTaggedJsonQuery");
    qRegisterMetaType<std::unordered_set<HashTaggedJsonQuery>>("UniqueJsonQueries");
    qRegisterMetaType<LXByteSize>("LXByteSize");
    qRegisterMetaType<LXHertz>("LXHertz");
    qRegisterMetaType<TimespanField>("TimespanField");
    qRegisterMetaType<std::function<void()>>("Action");
    qRegisterMetaType<msg::Message>("msg::Message");
    qRegisterMetaType<msg::Subject>("msg::Subject");
    qRegisterMetaType<ucgid_t>("ucgid_t");
    registerConverters();
}

void initNetworkLayer(QSslSocket::PeerVerifyMode verifyMode)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(verifyMode);
    tls.setSslOption(QSsl::SslOptionDisableEmptyFragments, true);
    tls.setSslOption(QSsl::SslOptionDisableCompression, true);
    QSslConfiguration::setDefaultConfiguration(tls);

    QNetworkProxyFactory::setUseSystemConfiguration(false);

    nats_Open(-1);
}

namespace VT {

namespace {
bool monitoringRequested()
{
    static const bool requested = qEnvironmentVariableIsSet("ENABLE_MONITORING");
    return requested;
}
} // namespace

void setUpMonitoringFromEnvironment()
{
    if (!monitoringRequested())
        return;
    VT_LOG(Log::Info, QStringLiteral("Monitoring is initialized successfully."));
    const QByteArray address =
        qEnvironmentVariableIsSet("PUSHGATEWAY_HOST") ? qgetenv("PUSHGATEWAY_HOST") : QByteArray(kDefaultPushGateway);
    int intervalMs = kDefaultPushIntervalMs;
    if (qEnvironmentVariableIsSet("PUSHGATEWAY_PUSHING_INTERVAL"))
        intervalMs = qgetenv("PUSHGATEWAY_PUSHING_INTERVAL").toInt(); // not a decimal int: 0
    Monitoring::initialize(address.toStdString(), "vtcld", intervalMs, "vantrell_client");
}

void qtMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("qt.network.ssl: Error receiving trust for a CA certificate")))
        return;
    const int level = logLevelOf(type);
    QString text = message;
    if (type == QtWarningMsg && context.category
        && QLatin1String(context.category).contains(QLatin1String("psql"), Qt::CaseInsensitive)
        && message.contains(QLatin1String("This version of PostgreSQL is not supported and may not work.")))
        text = QStringLiteral("Qt QPSQL warning while connecting to PostgreSQL. This may indicate pgbouncer accepted "
                              "the connection while the actual PostgreSQL db connection is unavailable.");
    if (Log::isEnabled(level))
        Log::write(level, QStringLiteral("Qt: %1").arg(text));
    if (type == QtFatalMsg)
        std::abort();
}

void setupTrustStore()
{
    auto *store = new SSLCertificateTrustStore(QCoreApplication::instance(), Paths::trustStoreFolder());
    ClientSecurity *security = ClientSecurity::instance();
    QObject::connect(store, &SSLCertificateTrustStore::updated, security, &Security::onTrustStoreUpdated);
    emit security->signalCheckCertificate();
}

namespace {

void printErrorLine(const QString &text)
{
    const QByteArray line = text.toLocal8Bit() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

// The revocation lists the bus connection trusts behind its CA: those of the
// client certificate's CAs that are still current.
class CurrentRevocationLists final : public msg::RevocationListSource
{
public:
    std::string revocationListsPem() const override { return VT::crlBundle().toStdString(); }
};

// Inside a catch handler of the service phase: what failed, at FATAL (the
// process then ends with code 1).
void logServiceEnd(const QString &failed)
{
    VT_LOG(Log::Fatal, QStringLiteral("[runService] %1 ended on an exception: %2").arg(failed, currentExceptionText()));
}

int startAndRun(VTClientApplication &app, const ServiceOptions &options)
{
    const bool echo = options.verbose || options.verify;
    initMetaTypes(true);
    setUpMonitoringFromEnvironment();

    PrefManager *prefs = PrefManager::instance();
    // Before the first load: loading may find that the host name changed.
    prefs->setFingerprintClearer([] { ClientFingerprint::instance()->clearFingerprint(); });
    if (!prefs->load(options.configurationPath, false)) {
        const QString text = QStringLiteral("Failed to start the client because preferences could not be read from: "
                                            "\"%1\"")
                                 .arg(prefs->preferencesPath);
        qDebug().noquote() << text;
        // No log is open yet: standard error is the only place a caller sees.
        printErrorLine(QStringLiteral("%1 (%2)").arg(text, prefs->readError()));
        return kExitBadPreferences;
    }
    // Not fatal: the daemon runs on with the values it read. Said here since
    // the log that the failed save wrote to is not open yet, and logged again
    // once it is.
    const QString writeError = prefs->writeError();
    if (!writeError.isEmpty())
        printErrorLine(writeError);
    Paths::configure({prefs->dataRoot, prefs->logFilePath});

    // Echoed lines reach a pipe (a caller reading the verify run) as they are
    // written, not when a buffer fills or at exit.
    if (echo)
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Log::initialize(options.verify ? QString() : prefs->logFilePath, prefs->debugLevel, echo, kComponentName);
    if (!writeError.isEmpty())
        VT_LOG(Log::Fatal, writeError);
    // Once the log is open: nothing before needs a connection, and loading
    // the TLS back-end and starting the bus library's threads would only
    // delay it.
    initNetworkLayer(QSslSocket::AutoVerifyPeer);

    if (options.verify) {
        prefs->verifyRequested = true;
        prefs->verifyOnlyRun = true;
    } else if (lockPidFile(prefs->pidFilePath) != 0) {
        VT_LOG(Log::Fatal, QStringLiteral("failed to start the client or lock the pid file, aborting..."));
        return kExitFailure;
    }

    VT_LOG(Log::Debug, QStringLiteral("Setting up signal handlers"));
    installSignalHandler(SIGINT, onTerminationSignal);
    installSignalHandler(SIGTERM, onTerminationSignal);
    QDir::setCurrent(QDir(QDir::rootPath()).absolutePath());

    VT_LOG(Log::Info, QStringLiteral("Vantrell Client %1").arg(VersionInfo().toString(4)));
    VT_LOG(Log::Info, QStringLiteral("Setting debug level to: %1").arg(prefs->debugLevel));
    Log::logPlatformBanner();

    auto *messaging = new msg::nats::MessagingController(&app);
    for (const char *subject : Bus::kEncryptedRequestSubjects)
        messaging->addEncryptedSubject(subject);
    messaging->setClientMessageSecurityHandler(std::make_unique<msg::nats::ClientMessageSecurityHandler>(messaging));
    messaging->setRevocationListSource(std::make_unique<CurrentRevocationLists>());
    QObject::connect(ClientSecurity::instance(), &Security::onMessagingConfigurationChanged, messaging,
                     &msg::nats::MessagingController::configureClientConnection);

    setupTrustStore();

    AnalyticsManager::instance()->setPoster(std::make_unique<InventoryAnalyticsPoster>());
    MainController *controller = MainController::instance();
    // The catalog exists from here on; a new identity makes it log on again.
    ClientSecurity::instance()->setIdentityChangedHandler([] { Catalog::instance()->setDisconnected(); });
    // The catalog made its kiosk server (none in a verify run); the kiosk
    // thread starts listening before the bus and the first cycle.
    if (KioskServer *kiosk = Catalog::instance()->kioskServer())
        kiosk->start();
    controller->setLoadMode(loadMode());
    controller->setup(messaging);
    if (options.verify && controller->inventoryManager())
        QObject::connect(controller->inventoryManager(), &InventoryManager::finishedRunningScanners, &app,
                         &QCoreApplication::quit);

    // Everything so far (loading and relocating the libraries, static
    // set-up, the preferences, the trust store, the objects and threads) was
    // start-up: once the event loop runs, after the first processing pass
    // queued above, the pages that only start-up touched are given back.
    if (!options.verify)
        QTimer::singleShot(0, &app, [] {
            QElapsedTimer clock;
            clock.start();
            const FilePageTrimmer::Result trimmed = FilePageTrimmer::trimSelf();
            VT_LOG(Log::Info, QStringLiteral("Start-up done: %1 kB of %2 read-only file mappings given back in %3 us")
                                   .arg(trimmed.residentKb)
                                   .arg(trimmed.mappings)
                                   .arg(clock.nsecsElapsed() / 1000));
        });
    return VTClientApplication::exec();
}

} // namespace

int runService(int &argc, char **argv, const ServiceOptions &options)
{
    int exitCode = kExitFailure;
    try {
        std::optional<VTClientApplication> app;
        app.emplace(argc, argv);
        try {
            exitCode = startAndRun(*app, options);
        } catch (...) {
            logServiceEnd(QStringLiteral("the service"));
            exitCode = kExitFailure;
        }
        app.reset();
    } catch (...) {
        logServiceEnd(QStringLiteral("the application object"));
        exitCode = kExitFailure;
    }
    installSignalHandler(SIGINT, SIG_IGN);
    installSignalHandler(SIGTERM, SIG_IGN);
    return exitCode;
}

} // namespace VT
