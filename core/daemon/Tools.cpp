#include "core/daemon/Tools.h"

#include "core/daemon/CustomFieldTools.h"
#include "core/daemon/UsersTool.h"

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

int printStatus(int &, char **) { return unavailable("-s"); }
int printFingerprint() { return unavailable("-fingerprint"); }
int writeCustomField(int argc, char **argv) { return runWriteCustomFieldTool(argc, argv); }
int deleteCustomField(int argc, char **argv) { return runDeleteCustomFieldTool(argc, argv); }
int clearStoredFingerprint(int &, char **) { return unavailable("-clearStoredFingerprint"); }
int listUsers() { return runListUsersTool(); }
int clearCertificate(int &, char **, const QStringList &, const QString &) { return unavailable("-clearCertificate"); }

} // namespace VT::tools
