// The list-users and custom-field tools of the real vtcld, run through the
// sandbox as an administrator would run them.
#include "testing/LoginManagerStandIn.h"
#include "testing/Sandbox.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <pwd.h>

namespace {

constexpr int kToolTimeoutMs = 60000;

// Runs the custom-field tools as separate processes over one set of folders, so each run sees what
// earlier runs stored. The member sandbox is not started itself; it supplies the folders, and the
// tests look at the resulting file from outside.
class CustomFieldProcessTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp() makes googletest skip the test body, so no tool runs on a broken
    // sandbox.
    void SetUp() override { ASSERT_TRUE(sandbox.isValid()); }
    // Each run gets a fresh sandbox process on the same folders.
    vttest::ToolRun run(const QStringList &arguments)
    {
        vttest::Sandbox once(sandbox);
        return vttest::finishRun(once, once.start(arguments), kToolTimeoutMs);
    }
    QString customFile() const { return sandbox.hostPath(QStringLiteral("/var/Vantrell/custom.ini")); }
    // Tells a missing key from one stored as null: a missing key gives the text "<absent>", which
    // is a valid QVariant, while a stored null gives an invalid one.
    QVariant stored(const QString &key) const
    {
        QSettings s(customFile(), QSettings::IniFormat);
        return s.value(key, QStringLiteral("<absent>"));
    }
    vttest::Sandbox sandbox;
};

TEST_F(CustomFieldProcessTest, WriteThenDelete)
{
    vttest::ToolRun r = run({"-writecustomfield", "-key", "custom_string_16", "-value", "my_new_value"});
    ASSERT_TRUE(r.finished) << r.err.constData();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "set key 'custom_string_16' to value 'my_new_value'\n");
    EXPECT_EQ(r.err, "");
    struct stat st
    { };
    ASSERT_EQ(stat(QFile::encodeName(customFile()).constData(), &st), 0);
    // The mask 07777 also covers the setuid, setgid and sticky bits, so the mode must be exactly
    // read and write for the owner.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(stored(QStringLiteral("custom_string_16")).toString(), QStringLiteral("my_new_value"));
    // Only custom_string_16 was written, yet these fields must exist too. A missing one would come
    // back as the valid text "<absent>" and fail here.
    for (const char *field : {"department", "building", "location", "monitor_id"})
        EXPECT_FALSE(stored(QLatin1String(field)).isValid()) << field; // present, null

    // The other spelling of the option behaves the same. A -value with nothing after it stores an
    // empty text, unlike leaving -value out, which is reported as NULL further down.
    r = run({"-custom_write", "-key", "building", "-value"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "set key 'building' to value ''\n");
    // -silent suppresses the confirmation, so the exit code is the only sign of success.
    r = run({"-writecustomfield", "-silent", "-key", "location"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    r = run({"-writecustomfield", "-key", "monitor_id"});
    EXPECT_EQ(r.out, "set key 'monitor_id' to value 'NULL'\n");

    // Deleting ignores -value; the output names just the key.
    r = run({"-deletecustomfield", "-key", "custom_string_16", "-value", "unused"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "remove key 'custom_string_16'\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(stored(QStringLiteral("custom_string_16")).toString(), QStringLiteral("<absent>"));
    // Checked again because a delete also changes the file and must not widen its mode.
    ASSERT_EQ(stat(QFile::encodeName(customFile()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(CustomFieldProcessTest, ErrorsGoToStandardErrorWithExitCode1)
{
    const QByteArray emptyKey = "the value of the -key parameter must be specified, and it must not be empty\n";
    // A missing -key, a -key with nothing after it, and a delete without -key must all give the
    // same message, with nothing on standard output.
    for (const QStringList &arguments :
         {QStringList{"-writecustomfield", "-value", "v"}, QStringList{"-writecustomfield", "-value", "v", "-key"},
          QStringList{"-deletecustomfield"}}) {
        const vttest::ToolRun r = run(arguments);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 1) << qPrintable(arguments.join(' '));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, emptyKey);
    }

    // A folder where the file should be: it cannot be written.
    ASSERT_TRUE(QFile::remove(customFile()));
    // A folder of that name stops the write even for root, whom permission bits would not hold
    // back. The file has to be gone first, or the folder could not take its name.
    ASSERT_TRUE(QDir().mkpath(customFile()));
    // The message names the path as the daemon sees it inside the sandbox, not the host path that
    // customFile() returns.
    const QByteArray notWritable = "the custom.ini file at '/var/Vantrell/custom.ini'' cannot be written to.\n";
    for (const QStringList &arguments : {QStringList{"-writecustomfield", "-key", "k", "-value", "v"},
                                         QStringList{"-deletecustomfield", "-key", "k"}}) {
        const vttest::ToolRun r = run(arguments);
        EXPECT_EQ(r.exitCode, 1) << qPrintable(arguments.join(' '));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, notWritable);
    }
}

class ListUsersProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sandbox.isValid());
        ASSERT_TRUE(logind.isValid());
        // getpwuid() returns static storage that a later call may overwrite, so the name is copied
        // here; one test calls it again in a loop.
        root = getpwuid(0)->pw_name;
    }
    // Starts the fixture's own sandbox rather than a copy, so each test calls this once.
    vttest::ToolRun runListUsers()
    {
        const bool started = sandbox.startProgram(QStringLiteral("sh"),
                                                  logind.shellArguments(vttest::vtcldBinary(), {QStringLiteral("-u")}));
        return vttest::finishRun(sandbox, started, kToolTimeoutMs);
    }
    vttest::Sandbox sandbox;
    vttest::LoginManagerStandIn logind;
    QByteArray root;
};

TEST_F(ListUsersProcessTest, NoSessionsPrintsTheFixedLines)
{
    const vttest::ToolRun r = runListUsers();
    ASSERT_TRUE(r.finished) << r.err.constData();
    // Exit code 1 is what this tool ends with even when nothing went wrong; standard error stays
    // empty.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "Fetching GUI logins\n"
                     "Fetching current logged on non-local users (can take some time)...\n"
                     "-- done --\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(ListUsersProcessTest, GraphicalSessionsOfLocalAccountsGiveNoIdentity)
{
    // Looks for a user id without an account on this machine, counting up from 54321 until
    // getpwuid() finds nothing.
    uid_t unknown = 54321;
    while (getpwuid(unknown))
        ++unknown;
    // Three of the four sessions are graphical: c1, 3 and 4. The tty session c2 must not be
    // listed.
    ASSERT_TRUE(logind.addSession(QStringLiteral("c1"), 0, QString::fromUtf8(root), QStringLiteral("x11")));
    ASSERT_TRUE(logind.addSession(QStringLiteral("c2"), 0, QString::fromUtf8(root), QStringLiteral("tty")));
    ASSERT_TRUE(logind.addSession(QStringLiteral("3"), 0, QString::fromUtf8(root), QStringLiteral("wayland")));
    ASSERT_TRUE(logind.addSession(QStringLiteral("4"), unknown, QStringLiteral("ghost"), QStringLiteral("x11")));
    ASSERT_TRUE(logind.setActiveSession(QStringLiteral("seat0"), QStringLiteral("3"), 0));

    const vttest::ToolRun r = runListUsers();
    ASSERT_TRUE(r.finished) << r.err.constData();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "");
    // The login manager lists sessions in its own order; compare the lines as a set.
    QList<QByteArray> lines = r.out.split('\n');
    ASSERT_GE(lines.size(), 6) << r.out.constData();
    EXPECT_EQ(lines.first(), "Fetching GUI logins");
    QList<QByteArray> users = lines.mid(1, 3);
    // The line without a name is a prefix of the others and so sorts first. It belongs to session
    // 4: the name comes from the account database, not from the "ghost" given by the session.
    std::sort(users.begin(), users.end());
    EXPECT_EQ(users, (QList<QByteArray>{"GUI user details --> ", "GUI user details --> " + root,
                                        "GUI user details --> " + root}));
    // Comparing the whole rest proves that no identity is printed between the two fixed lines. The
    // last, empty entry comes from the newline that ends the output.
    EXPECT_EQ(lines.mid(4), (QList<QByteArray>{"Fetching current logged on non-local users (can take some time)...",
                                               "-- done --", ""}));
}

} // namespace
