#pragma once

#include <QString>
#include <QStringList>

// The one-shot tools of the command line whose work lies in other
// subsystems. Each returns the process exit code. They run on the main thread
// before any other thread of the program exists; none opens the log.
namespace VT::tools {

// "-s": the client status report.
int printStatus(int &argc, char **argv);
// "-fingerprint": the machine fingerprint.
int printFingerprint();
// "-custom_write", "-writecustomfield" and "-deletecustomfield".
int writeCustomField(int argc, char **argv);
int deleteCustomField(int argc, char **argv);
// "-clearStoredFingerprint".
int clearStoredFingerprint(int &argc, char **argv);
// "-u": the logged-in users; exit code 1 also when it did its work.
int listUsers();
// "-clearCertificate": asks the server to revoke the machine's certificate.
// Exit code 0 when it was cleared or was not there any more, 1 for bad
// arguments and when the server refused, failed or could not be reached.
// arguments is main's argument list; configurationPath the preferences used
// when no "-serverHost" is given.
int clearCertificate(int &argc, char **argv, const QStringList &arguments, const QString &configurationPath);

} // namespace VT::tools
