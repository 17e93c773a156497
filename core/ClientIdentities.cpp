#include "core/ClientIdentities.h"

#include "core/Sessions.h"

namespace VT {

gpb_server::ClientIdentitySet currentClientIdentities(const QString &clientName)
{
    const std::string name = clientName.toStdString();
    gpb_server::ClientIdentitySet identities;
    const QSet<QString> localAccounts = localAccountNames();
    const QStringList sessionUsers = graphicalSessionUsers();
    for (const QString &user : sessionUsers) {
        // An owner without an account entry has no name: no user to report.
        if (user.isEmpty() || localAccounts.contains(user))
            continue;
        gpb_server::ClientIdentity *identity = identities.add_client();
        identity->set_shortname(user.toStdString());
        identity->set_clientname(name);
    }
    return identities;
}

} // namespace VT
