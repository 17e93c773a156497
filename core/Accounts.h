#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

namespace VT {

// A user or group of the system's account databases: its name and id. An
// unknown id reads as an empty name and id 0.
struct Account
{
    QString name;
    quint32 id = 0;

    bool operator==(const Account &other) const { return name == other.name && id == other.id; }
};

// The effective user id is 0, else the real one is.
bool isRunningAsRoot();

// Look-ups with the reentrant database calls (safe from any thread); they
// never throw and give the empty account on failure.
Account userForId(quint32 uid);
Account groupForId(quint32 gid);
// 0 when there is no such user.
quint32 userIdForName(const QByteArray &localName);
// The user's home folder from the account database; empty when there is no
// such user or it has none.
QString homeFolderForName(const QByteArray &localName);
// Every group of the database, in its order. The walk holds a process-wide
// mutex: the database cursor is shared by the whole process.
QList<Account> allGroups();

} // namespace VT
