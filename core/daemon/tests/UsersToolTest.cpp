#include "core/daemon/UsersTool.h"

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
    bool reachable = true;
    bool sessions(QList<QByteArray> *ids) override
    {
        if (!reachable)
            return false;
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

class UsersToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        VT::LoginManager::setForTest(&logins);
        savedName = VT::PrefManager::instance()->clientName;
        root = getpwuid(0)->pw_name;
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
    std::string runTool(int *code)
    {
        testing::internal::CaptureStdout();
        *code = VT::runListUsersTool();
        return testing::internal::GetCapturedStdout();
    }
    QTemporaryDir dir;
    TypedSessions logins;
    QString savedName;
    std::string root;
};

TEST_F(UsersToolTest, ListsGraphicalUsersAndNonLocalIdentities)
{
    VT::PrefManager::instance()->clientName = QStringLiteral("desk-4");
    logins.types = { "x11", "tty", "wayland" };
    accounts("daemon:x:1:1::/:/usr/sbin/nologin\n");
    int code = 0;
    const std::string out = runTool(&code);
    EXPECT_EQ(code, 1);
    const std::string identity = "user details -->clientName: \"desk-4\"\nshortName: \"" + root + "\"\n\n";
    EXPECT_EQ(out, "Fetching GUI logins\n"
                   "GUI user details --> " + root + "\n"
                   "GUI user details --> " + root + "\n"
                   "Fetching current logged on non-local users (can take some time)...\n"
                   + identity + identity + "-- done --\n");
}

TEST_F(UsersToolTest, LocalUsersAndNoLoginManagerPrintOnlyWhatIsThere)
{
    logins.types = { "x11" };
    accounts(QByteArray::fromStdString(root) + ":x:0:0::/root:/bin/sh\n");
    int code = 0;
    EXPECT_EQ(runTool(&code), "Fetching GUI logins\n"
                              "GUI user details --> " + root + "\n"
                              "Fetching current logged on non-local users (can take some time)...\n"
                              "-- done --\n");
    EXPECT_EQ(code, 1);

    logins.reachable = false;
    EXPECT_EQ(runTool(&code), "Fetching GUI logins\n"
                              "Fetching current logged on non-local users (can take some time)...\n"
                              "-- done --\n");
    EXPECT_EQ(code, 1);
}

} // namespace
