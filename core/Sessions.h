#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <sys/types.h>

// Who is logged in at this machine, from the login manager (VT::LoginManager)
// and the account database. Every failure means "no user": an empty text, an
// empty list or an empty set; nothing is logged or thrown. The functions keep
// no state and may be called from any thread.
namespace VT {

// Name of the account with that uid; empty when it has none.
QString accountName(uid_t uid);

// The environment variable USER of this process; empty when unset.
QString userFromEnvironment();

// Account name of the session's owner; empty when the session or the owner's
// account entry cannot be found.
QString sessionUserName(const QByteArray &session);

// True for the session types "x11" and "wayland" (exact, case-sensitive).
bool isGraphicalSession(const QByteArray &session);

// Owner of the active session of seat "seat0" when it is graphical, else empty.
QString activeGraphicalSessionUser();

// Owners of all graphical sessions in the login manager's order; a user with
// two graphical sessions appears twice.
QStringList graphicalSessionUsers();

// Names of the accounts listed in "/etc/passwd" (under VT::SystemRoot).
QSet<QString> localAccountNames();

// The active graphical user when that user has no local account, else empty.
QString activeNonLocalGraphicalUser();

} // namespace VT
