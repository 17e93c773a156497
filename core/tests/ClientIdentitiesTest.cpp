#include "core/ClientIdentities.h"
#include "core/LoginManager.h"
#include "core/PrefManager.h"
#include "core/Sessions.h"

#include "testing/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <pwd.h>

namespace {

// Sessions of uid 0 of the given types, in order.
class TypedSessions : public VT::LoginManager {
public:
    QList<QByteArray> types;
    bool sessions(QList<QByteArray> *ids) override
    {
        ids->clear();
        for (int i = 0; i < types.size(); ++i)
            ids->append(QByteArray::number(i));
        return true;
    }
    bool sessionUid(const QByteArray &, uid_t *uid) override
    {
        *uid = 0;
        return true;
    }
    bool sessionType(const QByteArray &id, QByteArray *type) override
    {
        *type = types.value(id.toInt());
        return true;
    }
    bool activeSession(const QByteArray &, QByteArray *) override { return false; }
};

class ClientIdentitiesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        VT::LoginManager::setForTest(&logins);
        savedName = VT::PrefManager::instance()->clientName;
        root = QString::fromUtf8(getpwuid(0)->pw_name);
    }
    void TearDown() override
    {
        VT::LoginManager::setForTest(nullptr);
        VT::setAccountsFileForTest(QString());
        VT::PrefManager::instance()->clientName = savedName;
    }
    void accounts(const QByteArray &content)
    {
        const QString path = dir.filePath(QStringLiteral("passwd"));
        ASSERT_TRUE(vttest::writeFile(path, content));
        VT::setAccountsFileForTest(path);
    }
    QTemporaryDir dir;
    TypedSessions logins;
    QString savedName;
    QString root;
};

TEST_F(ClientIdentitiesTest, NonLocalGraphicalUsersOncePerSession)
{
    VT::PrefManager::instance()->clientName = QStringLiteral("lab-mac-12");
    logins.types = { "x11", "tty", "wayland" };
    accounts("daemon:x:1:1::/:/usr/sbin/nologin\n"); // the session owner is a directory account here

    const gpb_server::ClientIdentitySet set = VT::currentClientIdentities();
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
    logins.types = { "x11", "tty" };
    accounts(root.toUtf8() + ":x:0:0::/root:/bin/sh\n");
    EXPECT_EQ(VT::currentClientIdentities().client_size(), 0);

    logins.types = { "tty", "X11" };
    accounts("daemon:x:1:1::/:/usr/sbin/nologin\n");
    EXPECT_EQ(VT::currentClientIdentities().client_size(), 0);
}

TEST_F(ClientIdentitiesTest, EmptyClientNameIsStillSet)
{
    VT::PrefManager::instance()->clientName.clear();
    logins.types = { "wayland" };
    accounts("");
    const gpb_server::ClientIdentitySet set = VT::currentClientIdentities();
    ASSERT_EQ(set.client_size(), 1);
    EXPECT_TRUE(set.client(0).has_clientname());
    EXPECT_EQ(set.client(0).clientname(), "");
    EXPECT_TRUE(set.IsInitialized());
}

} // namespace

namespace {

// Sessions whose owner has no account entry.
class NamelessSessions : public VT::LoginManager {
public:
    bool sessions(QList<QByteArray> *ids) override
    {
        *ids = { "1" };
        return true;
    }
    bool sessionUid(const QByteArray &, uid_t *uid) override
    {
        uid_t candidate = 54321;
        while (getpwuid(candidate))
            ++candidate;
        *uid = candidate;
        return true;
    }
    bool sessionType(const QByteArray &, QByteArray *type) override
    {
        *type = "x11";
        return true;
    }
    bool activeSession(const QByteArray &, QByteArray *) override { return false; }
};

TEST(ClientIdentitiesNameless, OwnerWithoutAccountEntryIsNoUser)
{
    NamelessSessions logins;
    VT::LoginManager::setForTest(&logins);
    EXPECT_EQ(VT::graphicalSessionUsers(), QStringList { QString() });
    EXPECT_EQ(VT::currentClientIdentities().client_size(), 0);
    VT::LoginManager::setForTest(nullptr);
}

} // namespace
