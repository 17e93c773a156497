#pragma once

#include <QSslConfiguration>
#include <QSslSocket>
#include <QString>
#include <QtGlobal>

// Registers the embedded resource tree with the client key files
// (":/vtcld_privatekey.der", ":/vtcld_symmetrickey.aes"). Harmless to call
// more than once.
void registerKeyResources();

// Lets the property-list reader take signed property lists and profiles
// (CMS signed-data) as their content, through VT::removeCMSIfSigned. The
// signature is not checked: "signed" never means "from a trusted sender".
void installPlistSignatureRemover();

// The process-wide set-up of the service: the Qt message handler (when
// installMessageHandler), the cross-thread meta-types and their converters,
// the default TLS configuration, no system proxy, the NATS library.
void initMetaTypesAndNetworkLayer(bool installMessageHandler, QSslSocket::PeerVerifyMode verifyMode);
// Its two halves: what must exist before the preferences are read, and what
// must before the first connection (it loads the TLS back-end and starts the
// NATS library's threads).
void initMetaTypes(bool installMessageHandler);
void initNetworkLayer(QSslSocket::PeerVerifyMode verifyMode);

namespace VT {

// Routes Qt's diagnostics into the log as "Qt: %1"; a fatal message aborts
// the process after it was logged. Callable on any thread.
void qtMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

// Metrics, when the environment holds ENABLE_MONITORING (any value): the push
// gateway PUSHGATEWAY_HOST (default "127.0.0.1:21091") every
// PUSHGATEWAY_PUSHING_INTERVAL ms (default 15000; not a decimal int: 0). The
// environment is read once per process.
void setUpMonitoringFromEnvironment();

// Starts the trust store on the trust-store folder (a child of the
// application object, which must exist), feeds its updates to the client
// security and asks for a certificate check.
void setupTrustStore();

struct ServiceOptions
{
    QString configurationPath;
    bool verbose = false;
    bool verify = false;
};

// The service from the application object to the end of the event loop.
// Returns the process exit code: the event loop's result, 2 when the
// preferences cannot be read, 1 when the PID file cannot be locked or an
// exception leaves start-up or the event loop.
int runService(int &argc, char **argv, const ServiceOptions &options);

} // namespace VT
