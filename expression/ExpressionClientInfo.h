#pragma once

#include "model/Ucgid.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>

// The client record that one evaluation of a smart group reads. Filled by
// whoever evaluates; a member left at its default means the client lacks it.
struct ExpressionClientInfo
{
    // Fills members with the names of the group's members; recursive asks
    // for the members of nested groups too. Called on the evaluating thread.
    using GroupResolver = void (*)(void *context, bool recursive, const QString &groupSpecifier, QStringList &members);

    ucgid_t id = 0; // 0: the client has no identifier
    QString name;
    QString comment;
    bool hasPlatform = false;
    char platform = 0; // a constant of the OS platform table
    QHostAddress address;
    bool hasIOSDeviceType = false;
    int iosDeviceType = 0; // 1 iPad, 2 iPod, 3 iPhone
    QStringList ldapUserNames;
    QStringList ldapComputerNames;
    GroupResolver resolveGroupMembers = nullptr;
    void *resolverContext = nullptr;
};
