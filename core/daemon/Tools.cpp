#include "core/daemon/Tools.h"

#include "core/daemon/ClientStatusReport.h"
#include "core/daemon/CustomFieldTools.h"
#include "core/daemon/UsersTool.h"

#include <QCoreApplication>

#include <iostream>

namespace VT::tools {

namespace {
constexpr int kToolUnavailable = 1;

int unavailable(const char *option)
{
    std::cerr << option << ": not available in this build" << std::endl;
    return kToolUnavailable;
}
} // namespace

int printStatus(int &argc, char **argv)
{
    // A plain application object: the report goes out untranslated.
    QCoreApplication app(argc, argv);
    printClientStatus();
    return 0;
}
int printFingerprint() { return unavailable("-fingerprint"); }
int writeCustomField(int argc, char **argv) { return runWriteCustomFieldTool(argc, argv); }
int deleteCustomField(int argc, char **argv) { return runDeleteCustomFieldTool(argc, argv); }
int clearStoredFingerprint(int &, char **) { return unavailable("-clearStoredFingerprint"); }
int listUsers() { return runListUsersTool(); }
int clearCertificate(int &, char **, const QStringList &, const QString &) { return unavailable("-clearCertificate"); }

} // namespace VT::tools
