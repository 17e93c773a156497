/*
 * Carries out one-shot command-line jobs and hands each result back as an exit code. Most entry
 * points are thin: they print a value or pass the work on to another unit. Clearing the
 * certificate is the long path: options are picked out of the argument list, host and port go into
 * the shared AuthRestClient, the trust store is started, a request is made with either a token or
 * the client's own certificate, and a report function turns the reply into text and a success
 * flag.
 */
#include "core/daemon/Tools.h"

#include "core/PrefManager.h"
#include "core/daemon/ClientStatusReport.h"
#include "core/daemon/CommandLine.h"
#include "core/daemon/CustomFieldTools.h"
#include "core/daemon/StartUp.h"
#include "core/daemon/UsersTool.h"
#include "network/AuthRestClient.h"
#include "network/NetworkManager.h"
#include "security/ClientFingerprint.h"
#include "security/ClientSecurity.h"

#include <QCoreApplication>

#include <iostream>

namespace VT::tools {

namespace {

constexpr int kDefaultServerPort = 20443;
constexpr int kMinPort = 1;
constexpr int kMaxPort = 65535;
constexpr int kStatusForbidden = 403;
constexpr int kStatusBadRequest = 400;

void printOut(const QString &text)
{
    // Flushed at once, so progress text such as the request line is out before the exchange that
    // follows it.
    std::cout << text.toLocal8Bit().constData() << std::flush;
}
void printErr(const QString &text)
{
    std::cerr << text.toLocal8Bit().constData() << std::flush;
}

bool failed(const NetworkReply &reply)
{
    // Either sign of trouble is enough. The HTTP status is not looked at here; callers read it
    // afterwards to tell a refusal from a server that could not be reached.
    return reply.networkError != 0 || !reply.errorString.isEmpty();
}

// The engine's thread must end while the application object exists, and a
// tool never runs the event loop whose end would stop it.
NetworkReply finishedExchange(const NetworkReply &reply)
{
    // The reply passed in is already complete, since the request call is evaluated as the argument
    // before this body runs. It goes back as a copy, so it does not depend on the caller's
    // temporary.
    NetworkManager::instance()->deleteWorkerThread();
    return reply;
}

// The element behind the first `option`: absent when the option is missing,
// missingValue set when it is the last element.
struct OptionValue
{
    // Stays true when the value is missing, so callers test missingValue first and only then read
    // value.
    bool present = false;
    bool missingValue = false;
    QString value;
};

OptionValue optionValue(const QStringList &arguments, const QString &option)
{
    OptionValue result;
    const qsizetype at = arguments.indexOf(option);
    if (at < 0)
        return result;
    result.present = true;
    // With "-serverPort 8443" the value is "8443"; with "-serverPort" as the last element there is
    // none. The next element is taken as it stands, even if it begins with a dash.
    if (at + 1 >= arguments.size())
        result.missingValue = true;
    else
        result.value = arguments.at(at + 1);
    return result;
}

// The answer to the revocation of the listed fingerprint; true when the
// certificate is cleared or was not there.
bool reportClearedByToken(const NetworkReply &reply, const QString &fingerprint)
{
    if (failed(reply)) {
        if (reply.statusCode == kStatusForbidden)
            printErr(QStringLiteral("The server rejected the request. Please check your token and that the "
                                    "corresponding admin has the rights to modify clients.\n"));
        else
            printErr(QStringLiteral("Could not contact the server: %1\n").arg(reply.errorMessage()));
        return false;
    }
    const QVariantMap result = reply.json.toMap();
    // An absent key converts to an empty list and so counts as not listed. The keys are tried in a
    // fixed order and the first that holds the fingerprint decides.
    const auto lists = [&](const char *key) {
        return result.value(QLatin1String(key)).toStringList().contains(fingerprint);
    };
    if (lists("SUCCESS")) {
        printOut(QStringLiteral("Cleared the certificate successfully.\n"));
        return true;
    }
    if (lists("NOT_FOUND")) {
        printOut(QStringLiteral("The certificate was not found for this device. This can mean that its certificate "
                                "is revoked already.\n"));
        return true;
    }
    if (lists("ERROR"))
        printErr(QStringLiteral("An error occurred when revoking the certificate.\n"));
    else
        printErr(QStringLiteral("The server returned an unexpected payload: %1\n").arg(QString::fromUtf8(reply.body)));
    return false;
}

// True when the certificate is cleared or the server holds it revoked
// already (400).
bool reportClearedByCertificate(const NetworkReply &reply)
{
    if (!failed(reply)) {
        printOut(QStringLiteral("Cleared the certificate successfully.\n"));
        return true;
    }
    // Goes to standard error yet counts as success: the certificate is treated as already
    // unusable, so the tool exits as if it had cleared it.
    if (reply.statusCode == kStatusBadRequest) {
        printErr(QStringLiteral("The corresponding certificate could not be revoked. Was it revoked already?\n"));
        return true;
    }
    printErr(QStringLiteral("Could not contact the server. It could be due to invalid client certificate.\n"));
    return false;
}

} // namespace

// The count is taken by reference because QCoreApplication keeps that reference for as long as it
// lives.
int printStatus(int &argc, char **argv)
{
    // A plain application object: the report goes out untranslated.
    QCoreApplication app(argc, argv);
    printClientStatus();
    return kExitSuccess;
}

int printFingerprint()
{
    printOut(ClientFingerprint::instance()->fingerprint() + QLatin1Char('\n'));
    return kExitSuccess;
}

int writeCustomField(int argc, char **argv)
{
    return runWriteCustomFieldTool(argc, argv);
}
int deleteCustomField(int argc, char **argv)
{
    return runDeleteCustomFieldTool(argc, argv);
}

int clearStoredFingerprint(int &argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (!ClientFingerprint::instance()->clearFingerprint()) {
        printErr(QStringLiteral("The stored fingerprint could not be removed: its settings file cannot be written.\n"));
        return kExitFailure;
    }
    printOut(QStringLiteral("fingerprint removed\n"));
    return kExitSuccess;
}

int listUsers()
{
    return runListUsersTool(PrefManager::instance()->clientName);
}

int clearCertificate(int &argc, char **argv, const QStringList &arguments, const QString &configurationPath)
{
    QCoreApplication app(argc, argv);
    AuthRestClient *auth = AuthRestClient::instance();

    const OptionValue host = optionValue(arguments, QStringLiteral("-serverHost"));
    if (host.missingValue) {
        printErr(QStringLiteral("You need to specify the server host after the serverHost parameter.\n"));
        return kExitFailure;
    }
    // A host on the command line wins, and the preferences are then not loaded here at all.
    if (host.present) {
        auth->setHost(host.value);
    } else {
        PrefManager *prefs = PrefManager::instance();
        prefs->load(configurationPath, true);
        auth->setHost(prefs->server.host);
    }

    const OptionValue port = optionValue(arguments, QStringLiteral("-serverPort"));
    if (port.missingValue) {
        printErr(QStringLiteral("You need to specify the server port after the serverPort parameter.\n"));
        return kExitFailure;
    }
    // Without the option this default applies even when the host came from the preferences; their
    // port is not consulted.
    int portNumber = kDefaultServerPort;
    if (port.present) {
        bool ok = false;
        portNumber = port.value.toInt(&ok, 10);
        // Text that is no decimal integer fails through ok; 0 and 65536 fail the range test, while
        // 1 and 65535 pass.
        if (!ok || portNumber < kMinPort || portNumber > kMaxPort) {
            printErr(QStringLiteral("Invalid port specified: %1\n").arg(port.value));
            return kExitFailure;
        }
    }
    auth->setPort(portNumber);

    // The certificate check that the trust store starts talks to the server
    // this tool was given, not to the one of the preferences.
    ClientSecurity::instance()->keepAuthorisationServerAddress();
    setupTrustStore();
    printOut(QStringLiteral("Making request to ") + auth->host() + QLatin1Char(':') + QString::number(auth->port())
             + QLatin1Char('\n'));

    // The token is a secret: it is never printed or logged.
    const OptionValue token = optionValue(arguments, QStringLiteral("-token"));
    if (token.missingValue) {
        printErr(QStringLiteral("You need to specify the token after the -token parameter.\n"));
        return kExitFailure;
    }
    // A token takes precedence: when one is given, the local certificate is never loaded in this
    // function.
    if (token.present) {
        printOut(QStringLiteral("Using token.\n"));
        auth->setSharedSecret(token.value);
        // Kept in a variable because the same string is sent in the request and then looked up in
        // the lists of the answer.
        const QString fingerprint = ClientFingerprint::instance()->fingerprint();
        return reportClearedByToken(finishedExchange(auth->clearCertificates({fingerprint})), fingerprint)
                   ? kExitSuccess
                   : kExitFailure;
    }

    const CertAndPKey current = ClientSecurity::instance()->loadCertAndPKey();
    // Authenticating with the certificate takes its private key as well, so a certificate without
    // one ends the tool before the clearing request is made.
    if (current.isNull() || current.key().isNull()) {
        printErr(QStringLiteral("Client could not get the local certificate.\n"));
        return kExitFailure;
    }
    printOut(QStringLiteral("Using client certificate.\n"));
    return reportClearedByCertificate(finishedExchange(auth->clearCertificate(current))) ? kExitSuccess : kExitFailure;
}

} // namespace VT::tools
