/*
 * Feeds word lists to scanArguments and checks which tool it picks, which flags it records and
 * which preferences path it settles on, then pins the help and version texts. Two kinds of word
 * matter here: tool words, which end the scan, and flags such as "-u", which are recorded while
 * the scan goes on.
 */
#include "core/daemon/CommandLine.h"

#include <gtest/gtest.h>

using VT::CommandLineScan;
using VT::Tool;

namespace {

// Puts a program path in front, so that words holds just what a user types after the program name.
CommandLineScan scan(const QStringList &words, bool imaging = false)
{
    return VT::scanArguments(QStringList{QStringLiteral("/usr/local/bin/vtcld")} + words, imaging);
}

TEST(CommandLine, FirstToolEndsTheScan)
{
    struct Case
    {
        QStringList words;
        Tool tool;
    };
    // "-help" wins over a later "-V" because it ends the scan, whereas "-V" wins on either side of
    // "-u", which is a mere flag. Matching is case-sensitive, so "-HELP" selects nothing.
    const Case cases[] = {
        {{"-h"}, Tool::Help},
        {{"-help", "-V"}, Tool::Help},
        {{"-u", "-V"}, Tool::Version},
        {{"-V", "-u"}, Tool::Version},
        {{"-VV"}, Tool::DetailedVersion},
        {{"-arch", "-V"}, Tool::Architecture},
        {{"-s"}, Tool::Status},
        {{"-fingerprint"}, Tool::Fingerprint},
        {{"-custom_write"}, Tool::WriteCustomField},
        {{"-writecustomfield", "-key", "k"}, Tool::WriteCustomField},
        {{"-deletecustomfield"}, Tool::DeleteCustomField},
        {{"-clearStoredFingerprint"}, Tool::ClearStoredFingerprint},
        {{"-log", "/tmp/x.properties", "-D", "-V"}, Tool::Version},
        {{"-HELP"}, Tool::None},
        {{"--console", "-console", "--test-crash"}, Tool::None},
        {{"-log", "-D", "whatever"}, Tool::None},
    };
    for (const Case &c : cases)
        EXPECT_EQ(scan(c.words).tool, c.tool) << c.words.join(' ').toStdString();
}

TEST(CommandLine, PathValueIsAlsoExaminedAsAnOption)
{
    // "-c" takes the next word as its path without consuming it, so "-V" becomes the path and also
    // selects the version tool.
    const CommandLineScan s = scan({"-c", "-V"});
    EXPECT_EQ(s.tool, Tool::Version);
    EXPECT_EQ(s.configurationPath, "-V");

    EXPECT_EQ(scan({"--path", "/tmp/p.plist"}).configurationPath, "/tmp/p.plist");
    // With no word after "-c" the default path stays.
    EXPECT_EQ(scan({"-c"}).configurationPath, "/usr/local/etc/vtcld.plist");
    EXPECT_EQ(scan({}).configurationPath, "/usr/local/etc/vtcld.plist");
}

TEST(CommandLine, FlagsAreRecordedAndTheScanGoesOn)
{
    const CommandLineScan s = scan({"-u", "-v", "-load", "--imaging", "-clearCertificate", "--verify"});
    EXPECT_EQ(s.tool, Tool::None);
    EXPECT_TRUE(s.listUsers);
    EXPECT_TRUE(s.verbose);
    EXPECT_TRUE(s.loadMode);
    EXPECT_TRUE(s.imaging);
    EXPECT_TRUE(s.clearCertificate);
    EXPECT_TRUE(s.verify);

    // Wrong case leaves the flags unset.
    const CommandLineScan none = scan({"-Verify", "-U"});
    EXPECT_FALSE(none.verify || none.listUsers || none.verbose || none.loadMode || none.imaging);
    // The caller's imaging argument is enough by itself, without the option.
    EXPECT_TRUE(scan({}, true).imaging);
    EXPECT_TRUE(scan({"-verify"}).verify);
}

TEST(CommandLine, HelpAndVersionTexts)
{
    const QStringList lines = VT::helpText().split('\n');
    ASSERT_EQ(lines.size(), 19); // 18 lines, each ending with a line feed
    EXPECT_EQ(lines.first(), "vtcld <params>:");
    EXPECT_EQ(lines.at(13), "    -serverHost, host name to use as a Vantrell Server (use with -clearCertificate)");
    EXPECT_EQ(lines.at(17), "-verify/--verify, run client verify");
    EXPECT_EQ(lines.last(), "");
    EXPECT_EQ(VT::versionText(), "vtcld 16.4.2\n");
    EXPECT_EQ(VT::detailedVersionText(), "vtcld 1642_tc3 (94c72033)\n");
}

} // namespace
