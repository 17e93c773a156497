/*
 * Writes the owners of the graphical sessions and then the non-local identities to standard
 * output, each part under its own heading, which is printed and flushed before the lookup behind
 * it starts.
 */
#include "core/daemon/UsersTool.h"

#include "core/ClientIdentities.h"
#include "core/Sessions.h"

#include <QByteArray>

#include <cstdio>

namespace VT {

namespace {

constexpr int kListUsersExitCode = 1;

// The flush puts each piece out at once even when stdout is a pipe or a file, which stdio would
// otherwise buffer.
void print(const QByteArray &text)
{
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fflush(stdout);
}

} // namespace

int runListUsersTool(const QString &clientName)
{
    print("Fetching GUI logins\n");
    for (const QString &user : graphicalSessionUsers())
        print("GUI user details --> " + user.toLocal8Bit() + "\n");
    print("Fetching current logged on non-local users (can take some time)...\n");
    const gpb_server::ClientIdentitySet identities = currentClientIdentities(clientName);
    for (const gpb_server::ClientIdentity &identity : identities.client())
        print("user details -->" + QByteArray::fromStdString(identity.DebugString()) + "\n");
    print("-- done --\n");
    return kListUsersExitCode;
}

} // namespace VT
