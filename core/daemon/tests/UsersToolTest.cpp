/*
 * Runs the list-users tool inside the test process and compares its whole standard output. A fake
 * login manager supplies the sessions, and a substitute system root supplies the /etc/passwd that
 * decides who counts as local. User names still come from the real account database, so the
 * expected text is built from the name of user 0.
 */
#include "core/daemon/UsersTool.h"

#include "core/LoginManager.h"
#include "core/Sessions.h"

#include "testing/FakeLoginManager.h"
#include "testing/SystemRootFolder.h"
#include "testing/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <pwd.h>

namespace {

class UsersToolTest : public ::testing::Test
{
protected:
    void SetUp() override { root = getpwuid(0)->pw_name; }
    void accounts(const QByteArray &content) { ASSERT_TRUE(system.put(QStringLiteral("/etc/passwd"), content)); }
    std::string runTool(int *code, const QString &clientName = QString())
    {
        testing::internal::CaptureStdout();
        *code = VT::runListUsersTool(clientName);
        return testing::internal::GetCapturedStdout();
    }
    vttest::FakeLoginManager logins;
    vttest::SystemRootFolder system;
    std::string root;
};

TEST_F(UsersToolTest, ListsGraphicalUsersAndNonLocalIdentities)
{
    logins.setSessionTypes(0, {"x11", "tty", "wayland"});
    // This file does not name root, so root counts as non-local and gets an identity block.
    accounts("daemon:x:1:1::/:/usr/sbin/nologin\n");
    int code = 0;
    const std::string out = runTool(&code, QStringLiteral("desk-4"));
    EXPECT_EQ(code, 1);
    // Printed once for each graphical session, not once for each user: x11 and wayland give two
    // equal blocks, tty none.
    const std::string identity = "user details -->clientName: \"desk-4\"\nshortName: \"" + root + "\"\n\n";
    EXPECT_EQ(out, "Fetching GUI logins\n"
                   "GUI user details --> "
                       + root
                       + "\n"
                         "GUI user details --> "
                       + root
                       + "\n"
                         "Fetching current logged on non-local users (can take some time)...\n"
                       + identity + identity + "-- done --\n");
}

TEST_F(UsersToolTest, LocalUsersAndNoLoginManagerPrintOnlyWhatIsThere)
{
    logins.setSessionTypes(0, {"x11"});
    // Now root has an entry and counts as local, so its session is listed but no identity follows.
    accounts(QByteArray::fromStdString(root) + ":x:0:0::/root:/bin/sh\n");
    int code = 0;
    EXPECT_EQ(runTool(&code), "Fetching GUI logins\n"
                              "GUI user details --> "
                                  + root
                                  + "\n"
                                    "Fetching current logged on non-local users (can take some time)...\n"
                                    "-- done --\n");
    EXPECT_EQ(code, 1);

    // An unreachable login manager gives the same output as having no sessions, and the same exit
    // code.
    logins.reachable = false;
    EXPECT_EQ(runTool(&code), "Fetching GUI logins\n"
                              "Fetching current logged on non-local users (can take some time)...\n"
                              "-- done --\n");
    EXPECT_EQ(code, 1);
}

} // namespace
