#include "core/LoginManager.h"
#include "core/Sessions.h"

#include "testing/EnvironmentOverride.h"
#include "testing/FakeLoginManager.h"
#include "testing/LoginManagerStandIn.h"
#include "testing/SystemRootFolder.h"
#include "testing/TestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <pwd.h>
#include <unistd.h>

namespace {

// getpwuid returns a pointer into static storage that the next call may overwrite, so the name is
// copied out at once.
QString nameOfUid(uid_t uid)
{
    passwd *p = getpwuid(uid);
    return p ? QString::fromUtf8(p->pw_name) : QString();
}

// A uid that has no account entry.
uid_t unknownUid()
{
    // An arbitrary start; the loop climbs until it meets a uid without an account.
    uid_t uid = 54321;
    while (getpwuid(uid))
        ++uid;
    return uid;
}

// The tests pass neither the fake nor the folder to the queries. Both only have to live as long as
// the test, and changing them changes what the next query sees.
class SessionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = nameOfUid(0);
        // An empty string stands for "no user" in the expectations, so an empty root name would
        // make them meaningless.
        ASSERT_FALSE(root.isEmpty());
    }
    void useAccounts(const QByteArray &content) { ASSERT_TRUE(system.put(QStringLiteral("/etc/passwd"), content)); }

    vttest::FakeLoginManager fake;
    vttest::SystemRootFolder system;
    QString root;
};

TEST_F(SessionsTest, OnlyX11AndWaylandAreGraphical)
{
    // The type must match exactly: other capitals or a trailing space make a session
    // non-graphical.
    const struct
    {
        const char *type;
        bool graphical;
    } cases[] = {
        {"x11", true},          {"wayland", true}, {"X11", false}, {"Wayland", false}, {"tty", false},
        {"unspecified", false}, {"mir", false},    {"", false},    {"x11 ", false},
    };
    for (const auto &c : cases) {
        fake.list = {{"c1", 0, c.type}};
        EXPECT_EQ(VT::isGraphicalSession("c1"), c.graphical) << c.type;
    }
    EXPECT_FALSE(VT::isGraphicalSession("gone"));
}

TEST_F(SessionsTest, SessionUserNameComesFromTheAccountDatabase)
{
    fake.list = {{"1", 0, "x11"}, {"2", unknownUid(), "x11"}};
    EXPECT_EQ(VT::sessionUserName("1"), root);
    // A session whose uid has no account and a session that doesn't exist give the same empty
    // name.
    EXPECT_EQ(VT::sessionUserName("2"), QString());
    EXPECT_EQ(VT::sessionUserName("gone"), QString());
}

TEST_F(SessionsTest, ActiveGraphicalSessionUserLooksAtSeat0Only)
{
    fake.list = {{"c1", 0, "tty"}, {"c2", 0, "wayland"}};

    EXPECT_EQ(VT::activeGraphicalSessionUser(), QString()); // no active session

    fake.activeBySeat = {{"seat0", "c1"}};
    EXPECT_EQ(VT::activeGraphicalSessionUser(), QString()); // console session

    fake.activeBySeat = {{"seat1", "c2"}};
    EXPECT_EQ(VT::activeGraphicalSessionUser(), QString()); // other seat

    fake.activeBySeat = {{"seat0", "c2"}};
    EXPECT_EQ(VT::activeGraphicalSessionUser(), root);

    // The seat names a session that is not in the list, as when it ends between the two queries.
    fake.activeBySeat = {{"seat0", "ended"}};
    EXPECT_EQ(VT::activeGraphicalSessionUser(), QString());
}

TEST_F(SessionsTest, GraphicalSessionUsersKeepsOrderAndDuplicates)
{
    const uid_t nobodyKnows = unknownUid();
    fake.list = {
        {"3", 0, "x11"},
        {"4", 0, "tty"},
        {"5", 0, "x11"},
        {"6", nobodyKnows, "wayland"},
    };
    fake.vanished = {"7"};
    // Sessions 3, 5 and 6 count, in list order. The tty session and the vanished one add nothing,
    // whereas the unknown uid keeps its place as an empty name, so callers must expect empty
    // entries.
    EXPECT_EQ(VT::graphicalSessionUsers(), (QStringList{root, root, QString()}));

    fake.reachable = false;
    EXPECT_TRUE(VT::graphicalSessionUsers().isEmpty());
}

TEST_F(SessionsTest, LocalAccountNamesAreTheFirstFieldOfLinesWithAColon)
{
    // The line without a colon and the blank one are skipped, a line that starts with a colon
    // gives an empty name, and the last line counts although no newline ends it. Names are decoded
    // as UTF-8.
    useAccounts("root:x:0:0::/root:/bin/sh\nno colon here\n\n:x:1:1::/:/bin/sh\nd\xc3\xa9sir\xc3\xa9:x:5:5::/:/bin/sh");
    EXPECT_EQ(VT::localAccountNames(),
              (QSet<QString>{QStringLiteral("root"), QString(), QString::fromUtf8("d\xc3\xa9sir\xc3\xa9")}));

    ASSERT_TRUE(system.remove(QStringLiteral("/etc/passwd")));
    EXPECT_TRUE(VT::localAccountNames().isEmpty());
}

TEST_F(SessionsTest, ActiveNonLocalGraphicalUserSkipsLocalAccounts)
{
    fake.list = {{"c2", 0, "wayland"}};
    fake.activeBySeat = {{"seat0", "c2"}};

    // The active user is listed in the local file, so there is no non-local user to report.
    useAccounts(root.toUtf8() + ":x:0:0::/root:/bin/sh\n");
    EXPECT_EQ(VT::activeNonLocalGraphicalUser(), QString());

    // The same user seen as a directory account: not in the local file.
    useAccounts("someoneelse:x:1000:1000::/home:/bin/sh\n");
    EXPECT_EQ(VT::activeNonLocalGraphicalUser(), root);

    fake.activeBySeat.clear();
    EXPECT_EQ(VT::activeNonLocalGraphicalUser(), QString());
}

TEST(SessionsSystemTest, UnreachableLoginManagerGivesNoUsersAndNoFailure)
{
    // Whatever this machine runs, the real queries must answer without failing;
    // without a login manager (containers, CI) they give no users.
    const QStringList users = VT::graphicalSessionUsers();
    const QString active = VT::activeGraphicalSessionUser();
    // Only a missing sessions folder fixes the answer. Where it exists, users may or may not be
    // logged in, and the calls just have to return.
    if (!QFile::exists(QStringLiteral("/run/systemd/sessions"))) {
        EXPECT_TRUE(users.isEmpty());
        EXPECT_TRUE(active.isEmpty());
    }
    EXPECT_FALSE(VT::localAccountNames().isEmpty());
}

TEST(SessionsSystemTest, UserFromEnvironment)
{
    vttest::EnvironmentOverride user("USER", QByteArray("alice"));
    EXPECT_EQ(VT::userFromEnvironment(), QStringLiteral("alice"));
    user.set(std::nullopt);
    EXPECT_EQ(VT::userFromEnvironment(), QString());
}

} // namespace

namespace {

// The real queries against the stand-in login manager's state, in a child
// process that sees that state as /run/systemd.
TEST(SessionsThroughLoginManager, RealQueriesReadTheLoginManagersState)
{
    // This test plays two parts. The parent sets the variable and runs this same test in a child,
    // which lands here, prints its answers and leaves before it could start children of its own.
    if (qEnvironmentVariableIsSet("VT_CHILD_SESSIONS")) {
        // The leading newline ends whatever the test framework has printed, so the parent can look
        // for whole lines.
        std::printf("\nGUI=%s\nACTIVE=%s\n", qPrintable(VT::graphicalSessionUsers().join(QLatin1Char(','))),
                    qPrintable(VT::activeGraphicalSessionUser()));
        // _Exit does not flush stdio buffers, so without this the answers could be lost on the way
        // to the pipe.
        std::fflush(stdout);
        std::_Exit(0);
    }
    const QStringList machineBefore = vttest::machineSystemListing();
    if (!vttest::LoginManagerStandIn::available())
        GTEST_SKIP() << "no private mount namespace on this machine";

    const QString root = nameOfUid(0);
    vttest::LoginManagerStandIn logind;
    ASSERT_TRUE(logind.isValid());
    ASSERT_TRUE(logind.addSession(QStringLiteral("c1"), 0, root, QStringLiteral("x11")));
    ASSERT_TRUE(logind.addSession(QStringLiteral("c2"), 0, root, QStringLiteral("tty")));
    ASSERT_TRUE(logind.addSession(QStringLiteral("7"), 0, root, QStringLiteral("wayland")));
    // The capital X keeps this session out, as in the fake's test. With the tty session also left
    // out, the child must print root exactly twice.
    ASSERT_TRUE(logind.addSession(QStringLiteral("8"), 0, root, QStringLiteral("X11")));
    ASSERT_TRUE(logind.setActiveSession(QStringLiteral("seat0"), QStringLiteral("7"), 0));

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VT_CHILD_SESSIONS"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    ASSERT_TRUE(logind.run(child, QCoreApplication::applicationFilePath(),
                           {QStringLiteral("--gtest_filter=SessionsThroughLoginManager.*")}));
    const QByteArray out = child.readAllStandardOutput();
    EXPECT_TRUE(out.contains("\nGUI=" + root.toUtf8() + "," + root.toUtf8() + "\n")) << out.constData();
    EXPECT_TRUE(out.contains("\nACTIVE=" + root.toUtf8() + "\n")) << out.constData();
    EXPECT_EQ(vttest::machineSystemListing(), machineBefore) << "the stand-in's mounts reached the machine";

    // A console session active on seat0 gives no active graphical user.
    ASSERT_TRUE(logind.setActiveSession(QStringLiteral("seat0"), QStringLiteral("c2"), 0));
    QProcess second;
    second.setProcessEnvironment(env);
    ASSERT_TRUE(logind.run(second, QCoreApplication::applicationFilePath(),
                           {QStringLiteral("--gtest_filter=SessionsThroughLoginManager.*")}));
    // The newline straight after the equals sign is what proves the name is empty.
    EXPECT_TRUE(second.readAllStandardOutput().contains("\nACTIVE=\n"));
}

} // namespace
