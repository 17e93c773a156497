/*
 * Builds the login part of the inventory on the main thread. A scan copies the logins, sorts the
 * copy, takes the last user from that order and then asks for the list to be saved. A list change
 * or a permission change starts another scan.
 */
#include "inventory/LoginScanner.h"

#include "inventory/InventorySources.h"

#include <algorithm>

namespace {

const QString kSystemUser = QStringLiteral("SYSTEM");

} // namespace

LoginScanner::LoginScanner(InventorySources *sources, QObject *parent)
    : InventoryScanner(parent)
    , m_sources(sources)
{
    connect(sources, &InventorySources::loggedInUserDataChanged, this, &InventoryScanner::startScan);
}

void LoginScanner::sortLogins(std::vector<VTIUserLogin> &logins)
{
    std::sort(logins.begin(), logins.end(), [](const VTIUserLogin &a, const VTIUserLogin &b) {
        const bool aIn = a.currentlyLoggedIn();
        if (aIn != b.currentlyLoggedIn())
            return aIn;
        // Logins ascend and logouts descend: users in since 8:00 and 9:00 come in that order, then
        // those who left at 17:00 and 16:00.
        return aIn ? a.loginDate() < b.loginDate() : a.logoutDate() > b.logoutDate();
    });
}

QString LoginScanner::lastLoggedInUsername(const std::vector<VTIUserLogin> &sorted)
{
    for (const VTIUserLogin &login : sorted) {
        if (login.username() != kSystemUser)
            return login.username();
    }
    return QString();
}

VTIPlatformClient LoginScanner::runScanner()
{
    std::vector<VTIUserLogin> logins = m_sources->userLogins();
    sortLogins(logins);
    VTIPlatformClient record;
    record.setUserLogins(logins);
    record.setLastLoggedInUsername(lastLoggedInUsername(logins));
    m_sources->saveUserLogins();
    return record;
}

void LoginScanner::slotAllowedUserDataCollectionChanged(bool)
{
    startScan();
}
