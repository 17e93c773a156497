#pragma once

#include <QString>
#include <QStringList>

namespace VT {

// The exit codes of vtcld.
enum ExitCode : int {
    kExitSuccess = 0,        // tools that did their work, normal service end
    kExitFailure = 1,        // help, "-u", argument errors, PID lock, service exception
    kExitBadPreferences = 2, // the preferences file cannot be read
    kExitArchitecture = 64,  // "-arch": the word size
};

constexpr char kDefaultConfigurationPath[] = "/usr/local/etc/vtcld.plist";
constexpr char kImagingMarkerFile[] = "/imaging/server/vantrell_imaging_server";

// The one-shot tools that end the scan at once.
enum class Tool {
    None,
    Help,
    Version,
    DetailedVersion,
    Architecture,
    Status,
    Fingerprint,
    WriteCustomField,
    DeleteCustomField,
    ClearStoredFingerprint,
};

// What the scan of the argument list found.
struct CommandLineScan
{
    Tool tool = Tool::None; // the first tool met; nothing after it was looked at
    QString configurationPath = QString::fromLatin1(kDefaultConfigurationPath);
    bool listUsers = false;
    bool verbose = false;
    bool verify = false;
    bool imaging = false;
    bool clearCertificate = false;
    bool loadMode = false;
};

// Compares every element (the program path included) with the option words,
// case-sensitively, in the order of the option table; unknown words and
// option values are passed over. imaging is the initial imaging flag.
CommandLineScan scanArguments(const QStringList &arguments, bool imaging);

QString helpText();
QString versionText();         // "vtcld 16.4.2\n"
QString detailedVersionText(); // "vtcld <build tag> (<revision>)\n"

// The whole entry point: shared preparations, the scan, the tools and the
// service. Returns the process exit code.
int runMain(int &argc, char **argv);

} // namespace VT
