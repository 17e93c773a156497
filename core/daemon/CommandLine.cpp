/*
 * Turns the command line into either a one-off tool run or the start of the service. runMain
 * prepares the process, has scanArguments sort the words into a CommandLineScan, and then acts on
 * it in a fixed order: tool, user list, certificate clearing, service. scanArguments merely
 * records what it finds, and the work is done by runTool, the tools functions and runService. A
 * tool option ends the scan, while the other options set a field and let it go on.
 */
#include "core/daemon/CommandLine.h"

#include "core/Log.h"
#include "core/PlatformHooks.h"
#include "core/ProcessFlags.h"
#include "core/TextHelpers.h"
#include "core/VersionInfo.h"
#include "core/daemon/StartUp.h"
#include "core/daemon/Tools.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <iostream>

namespace VT {

namespace {

// Files whose mode matters get it explicitly; everything else is created
// without write access for group and others.
constexpr mode_t kFileCreationMask = 022;

// One value per meaning, so that alternative spellings share a case in scanArguments. A new option
// needs a value here, a row in kOptionRows and a case in that switch.
enum class Option {
    Help,
    Console,
    ListUsers,
    Path,
    Version,
    DetailedVersion,
    Architecture,
    Status,
    Load,
    Verbose,
    Fingerprint,
    WriteCustomField,
    DeleteCustomField,
    ClearStoredFingerprint,
    Imaging,
    ClearCertificate,
    TestCrash,
    Verify,
};

struct OptionRow
{
    const char *word;
    // findOption tests this for nullptr before comparing.
    const char *alternative; // or nullptr
    Option option;
};

// Tried in this order; the first row with an equal word decides.
constexpr OptionRow kOptionRows[] = {
    {"-help", "-h", Option::Help},
    {"--console", "-console", Option::Console},
    {"-u", nullptr, Option::ListUsers},
    {"--path", "-c", Option::Path},
    {"-V", nullptr, Option::Version},
    {"-VV", nullptr, Option::DetailedVersion},
    {"-arch", nullptr, Option::Architecture},
    {"-s", nullptr, Option::Status},
    {"-load", nullptr, Option::Load},
    {"-v", nullptr, Option::Verbose},
    {"-fingerprint", nullptr, Option::Fingerprint},
    {"-custom_write", "-writecustomfield", Option::WriteCustomField},
    {"-deletecustomfield", nullptr, Option::DeleteCustomField},
    {"-clearStoredFingerprint", nullptr, Option::ClearStoredFingerprint},
    {"--imaging", nullptr, Option::Imaging},
    {"-clearCertificate", nullptr, Option::ClearCertificate},
    {"--test-crash", nullptr, Option::TestCrash},
    {"-verify", "--verify", Option::Verify},
};

// Words must match exactly, including case: "-v" is verbose and "-V" prints the version. Anything
// else gives nullptr, which scanArguments skips, so the program's name and option values normally
// pass unnoticed. The pointer refers to the constant table and stays valid.
const OptionRow *findOption(const QString &word)
{
    for (const OptionRow &row : kOptionRows)
        if (word == QLatin1String(row.word) || (row.alternative && word == QLatin1String(row.alternative)))
            return &row;
    return nullptr;
}

// Neighbouring literals without a comma between them join into one entry, which is how the long
// lines are split. A missing comma between two options would merge them into one line of help.
constexpr const char *kHelpLines[] = {
    "vtcld <params>:",
    "-help/-h, this help message",
    "-log, override the logging properties file settings (full pathname to .properties file required)",
    "-D, detaches the process into the background",
    "-V, print version information",
    "-VV, print detailed revision information",
    "-u, print out the list of non-local logged in users",
    "-s, print out status information",
    "-writecustomfield, set custom.ini key/values (e.g. -writecustomfield -key custom_string_16 -value my_new_value "
    "[-silent])",
    "-deletecustomfield, remove custom.ini key (e.g. -deletecustomfield -key custom_string_16 [-silent])",
    "--path/-c <path>, override the default configuration file path",
    "-clearStoredFingerprint, remove stored fingerprint from settings",
    "-clearCertificate, will connect to Vantrell Server to ask to revoke the machine's certificate",
    "    -serverHost, host name to use as a Vantrell Server (use with -clearCertificate)",
    "    -serverPort, port to use as a Vantrell Server (use with -clearCertificate)",
    "    -token, unencoded Administrator App token to use for authentication (use with -clearCertificate). For "
    "example {8b2a3b20-3d7e-6b44-f5f3-81d1a8d4c7f4}.",
    "-console, run in console aka not service mode (Windows)",
    "-verify/--verify, run client verify",
};

// Flushed at once, so the text is out before the process returns its exit code.
void print(const QString &text)
{
    std::cout << text.toLocal8Bit().constData() << std::flush;
}

int runTool(Tool tool, int &argc, char **argv)
{
    switch (tool) {
    case Tool::Help:
        print(helpText());
        // Asking for help ends with the failure code, unlike the version options.
        return kExitFailure;
    case Tool::Version:
        print(versionText());
        return kExitSuccess;
    case Tool::DetailedVersion:
        print(detailedVersionText());
        return kExitSuccess;
    case Tool::Architecture:
        print(QStringLiteral("64 bit\n"));
        // The architecture is also reported through an exit code of its own, so a caller can test
        // it without reading the output.
        return kExitArchitecture;
    case Tool::Status:
        return tools::printStatus(argc, argv);
    case Tool::Fingerprint:
        return tools::printFingerprint();
    case Tool::WriteCustomField:
        return tools::writeCustomField(argc, argv);
    case Tool::DeleteCustomField:
        return tools::deleteCustomField(argc, argv);
    case Tool::ClearStoredFingerprint:
        return tools::clearStoredFingerprint(argc, argv);
    // runMain does not call this function with None; the case keeps the switch complete.
    case Tool::None:
        break;
    }
    return kExitSuccess;
}

} // namespace

// The first tool option wins and hides whatever follows it: "-load -V" gives load mode and the
// version tool, "-V -load" just the version tool. The imaging argument is a starting value that
// "--imaging" can turn on but nothing turns off.
CommandLineScan scanArguments(const QStringList &arguments, bool imaging)
{
    CommandLineScan scan;
    scan.imaging = imaging;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const OptionRow *row = findOption(arguments.at(i));
        // Unknown words are skipped without an error, which leaves the options that a tool reads
        // for itself, such as "-key", to that tool.
        if (!row)
            continue;
        switch (row->option) {
        case Option::Help:
            scan.tool = Tool::Help;
            return scan;
        case Option::Console:
            break;
        case Option::ListUsers:
            scan.listUsers = true;
            break;
        // With "--path -V" the path becomes "-V" and the next round also selects the version tool.
        // As the last word "--path" changes nothing, and when it is repeated the later value wins.
        case Option::Path:
            // The value is still examined as an option in its own turn.
            if (i + 1 < arguments.size())
                scan.configurationPath = arguments.at(i + 1);
            break;
        case Option::Version:
            scan.tool = Tool::Version;
            return scan;
        case Option::DetailedVersion:
            scan.tool = Tool::DetailedVersion;
            return scan;
        case Option::Architecture:
            scan.tool = Tool::Architecture;
            return scan;
        case Option::Status:
            scan.tool = Tool::Status;
            return scan;
        case Option::Load:
            scan.loadMode = true;
            break;
        case Option::Verbose:
            scan.verbose = true;
            break;
        case Option::Fingerprint:
            scan.tool = Tool::Fingerprint;
            return scan;
        case Option::WriteCustomField:
            scan.tool = Tool::WriteCustomField;
            return scan;
        case Option::DeleteCustomField:
            scan.tool = Tool::DeleteCustomField;
            return scan;
        case Option::ClearStoredFingerprint:
            scan.tool = Tool::ClearStoredFingerprint;
            return scan;
        case Option::Imaging:
            scan.imaging = true;
            break;
        case Option::ClearCertificate:
            scan.clearCertificate = true;
            break;
        case Option::TestCrash:
            break;
        case Option::Verify:
            scan.verify = true;
            break;
        }
    }
    return scan;
}

QString helpText()
{
    QString text;
    for (const char *line : kHelpLines)
        text += QLatin1String(line) + QLatin1Char('\n');
    return text;
}

QString versionText()
{
    const VersionInfo version;
    // Gives "vtcld 16.4.2" for the present constants.
    return QStringLiteral("vtcld %1.%2.%3\n")
        .arg(version.component(0))
        .arg(version.component(1))
        .arg(version.component(2));
}

QString detailedVersionText()
{
    const VersionInfo version;
    // Prints the build tag and revision without the version numbers: "vtcld 1642_tc3 (94c72033)".
    return QStringLiteral("vtcld %1 (%2)\n").arg(version.buildTag, version.revision);
}

int runMain(int &argc, char **argv)
{
    // Before anything is created (log objects, preferences, the trust-store
    // folder, a tool's files): a caller's umask of 000 must not leave a
    // folder that others could write, such as one where a CA could be planted.
    setUmask(kFileCreationMask);

    // The log's objects are made first so that they are destroyed last, after
    // every singleton: the footer stays the file's final line.
    Log::createObjects();

    // Declared outside the try block because runService, called after it, needs the values.
    ServiceOptions service;
    // An exception during the set-up or in a tool ends here as a message on standard error and the
    // failure code. runService is called outside the block, so its exceptions do not pass through
    // this handler.
    try {
        QCoreApplication::setApplicationName(QStringLiteral("Vantrell Client"));
        QThread::currentThread()->setObjectName(QStringLiteral("main"));
        // The marker file's presence alone switches imaging on; its contents are not read here.
        const bool imaging = QFile::exists(QString::fromLatin1(kImagingMarkerFile));
        registerKeyResources();
        installPlistSignatureRemover();

        // The words are copied before any tool receives argc and argv, so the scan sees the full
        // command line.
        QStringList arguments;
        for (int i = 0; i < argc; ++i)
            arguments.append(QString::fromLocal8Bit(argv[i]));

        const CommandLineScan scan = scanArguments(arguments, imaging);
        // Set before the dispatch below so that a tool chosen on the same command line already
        // runs in load mode.
        if (scan.loadMode)
            setLoadMode(true);
        if (scan.tool != Tool::None)
            return runTool(scan.tool, argc, argv);
        if (scan.listUsers)
            return tools::listUsers();
        // Comes after the tools and the user list, which therefore run without this call, and
        // before certificate clearing and the service, which run with it.
        setImagingMode(scan.imaging);
        if (scan.clearCertificate)
            return tools::clearCertificate(argc, argv, arguments, scan.configurationPath);

        // Reached when no tool, user list or certificate clearing was asked for; these three
        // fields are what the service gets from the scan.
        service.configurationPath = scan.configurationPath;
        service.verbose = scan.verbose;
        service.verify = scan.verify;
    } catch (...) {
        std::cerr << "CATASTROPHIC ERROR: " << currentExceptionText().toLocal8Bit().constData() << '\n' << std::flush;
        return kExitFailure;
    }
    return runService(argc, argv, service);
}

} // namespace VT
