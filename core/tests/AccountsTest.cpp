// Accounts and groups of the system's databases, compared with what getent
// (another reader of the same databases) says.
#include "core/Accounts.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// "name:x:id:..." lines of getent for one database.
QList<VT::Account> getentAccounts(const char *database)
{
    QList<VT::Account> accounts;
    const QByteArray output = vttest::outputOrFail(QStringLiteral("getent"), {QString::fromLatin1(database)});
    for (const QByteArray &line : output.split('\n')) {
        const QList<QByteArray> fields = line.split(':');
        if (fields.size() >= 3)
            accounts.append(VT::Account{QString::fromLocal8Bit(fields[0]), fields[2].toUInt()});
    }
    return accounts;
}

} // namespace

TEST(Accounts, LookUpsByIdAndName)
{
    const QList<VT::Account> users = getentAccounts("passwd");
    ASSERT_FALSE(users.isEmpty());
    for (const VT::Account &user : users) {
        SCOPED_TRACE(qPrintable(user.name));
        EXPECT_EQ(VT::userIdForName(user.name.toLocal8Bit()), user.id);
    }
    const VT::Account root = VT::userForId(0);
    EXPECT_EQ(root, (VT::Account{QStringLiteral("root"), 0}));
    EXPECT_EQ(VT::groupForId(0).name, QStringLiteral("root"));

    // Unknown ids and names give the empty account and 0.
    const quint32 unused = 4294967290u;
    EXPECT_EQ(VT::userForId(unused), VT::Account());
    EXPECT_EQ(VT::groupForId(unused), VT::Account());
    EXPECT_EQ(VT::userIdForName("no-such-user-of-vtcld"), 0u);
    EXPECT_EQ(VT::userIdForName(QByteArray()), 0u);

    EXPECT_EQ(VT::isRunningAsRoot(), geteuid() == 0 || getuid() == 0);
}

TEST(Accounts, AllGroupsAreTheGroupDatabase)
{
    const QList<VT::Account> expected = getentAccounts("group");
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(VT::allGroups(), expected);
    for (const VT::Account &group : expected)
        EXPECT_EQ(VT::groupForId(group.id).id, group.id) << qPrintable(group.name);
}
