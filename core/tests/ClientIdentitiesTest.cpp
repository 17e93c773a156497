/*
 * Checks which logged-in users are reported to the server as client identities. A fake login
 * manager supplies the sessions, and a substitute /etc/passwd decides whether their owner counts
 * as a local account. A session yields an identity only when it is graphical, its owner has a name
 * and that name is not listed in the file. Both inputs have to be in place before the identities
 * are asked for.
 */
#include "core/ClientIdentities.h"
#include "core/LoginManager.h"
#include "core/Sessions.h"

#include "testing/FakeLoginManager.h"
#include "testing/SystemRootFolder.h"
#include "testing/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <pwd.h>

namespace {

class ClientIdentitiesTest : public ::testing::Test
{
protected:
    // Sessions in these tests belong to uid 0, so its name is looked up and not assumed to be
    // "root".
    void SetUp() override { root = QString::fromUtf8(getpwuid(0)->pw_name); }
    void accounts(const QByteArray &content) { ASSERT_TRUE(system.put(QStringLiteral("/etc/passwd"), content)); }
    vttest::FakeLoginManager logins;
    vttest::SystemRootFolder system;
    QString root;
};

TEST_F(ClientIdentitiesTest, NonLocalGraphicalUsersOncePerSession)
{
    logins.setSessionTypes(0, {"x11", "tty", "wayland"});
    accounts("daemon:x:1:1::/:/usr/sbin/nologin\n"); // the session owner is a directory account here

    const gpb_server::ClientIdentitySet set = VT::currentClientIdentities(QStringLiteral("lab-mac-12"));
    // The x11 and wayland sessions give one identity each and tty gives none. The same user
    // appears twice because sessions are not merged by owner.
    ASSERT_EQ(set.client_size(), 2);
    for (const gpb_server::ClientIdentity &identity : set.client()) {
        EXPECT_EQ(identity.shortname(), root.toStdString());
        EXPECT_EQ(identity.clientname(), "lab-mac-12");
        EXPECT_TRUE(identity.has_clientname());
        EXPECT_FALSE(identity.has_domainname());
        EXPECT_TRUE(identity.IsInitialized());
    }
    EXPECT_FALSE(set.has_ucgid());
}

TEST_F(ClientIdentitiesTest, LocalAccountsAndConsoleSessionsGiveNone)
{
    logins.setSessionTypes(0, {"x11", "tty"});
    accounts(root.toUtf8() + ":x:0:0::/root:/bin/sh\n");
    EXPECT_EQ(VT::currentClientIdentities(QStringLiteral("lab")).client_size(), 0);

    // Session types are matched with case: "X11" does not count as graphical, even though the
    // owner is no longer a local account.
    logins.setSessionTypes(0, {"tty", "X11"});
    accounts("daemon:x:1:1::/:/usr/sbin/nologin\n");
    EXPECT_EQ(VT::currentClientIdentities(QStringLiteral("lab")).client_size(), 0);
}

TEST_F(ClientIdentitiesTest, EmptyClientNameIsStillSet)
{
    logins.setSessionTypes(0, {"wayland"});
    accounts("");
    const gpb_server::ClientIdentitySet set = VT::currentClientIdentities(QString());
    ASSERT_EQ(set.client_size(), 1);
    EXPECT_TRUE(set.client(0).has_clientname());
    EXPECT_EQ(set.client(0).clientname(), "");
    EXPECT_TRUE(set.IsInitialized());
}

} // namespace

namespace {

TEST(ClientIdentitiesNameless, OwnerWithoutAccountEntryIsNoUser)
{
    uid_t unknown = 54321;
    // Search upwards for a uid that the system cannot name, since 54321 might be in use on some
    // machine.
    while (getpwuid(unknown))
        ++unknown;
    vttest::FakeLoginManager logins;
    logins.setSessionTypes(unknown, {"x11"});
    // The session is still listed, with an empty name; the step that builds identities is the one
    // that drops it.
    EXPECT_EQ(VT::graphicalSessionUsers(), QStringList{QString()});
    EXPECT_EQ(VT::currentClientIdentities(QStringLiteral("lab")).client_size(), 0);
}

} // namespace
