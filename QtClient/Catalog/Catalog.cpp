#include "QtClient/Catalog/Catalog.h"

#include "core/Log.h"
#include "core/Paths.h"
#include "core/PrefManager.h"
#include "core/Singleton.h"
#include "servers/KioskServer.h"
#include "transfer/ServerConnection.h"

#include <QSysInfo>

namespace VT {

Catalog *Catalog::instance()
{
    static Catalog catalog(!PrefManager::instance()->verifyOnlyRun);
    moveSingletonToMainThread(&catalog);
    return &catalog;
}

Catalog::Catalog()
    : Catalog(false)
{ }

Catalog::Catalog(bool startKioskServer)
    : connection(new ServerConnection(this))
{
    readCatalogFile();
    if (startKioskServer)
        kiosk = new KioskServer(this);
}

Catalog::~Catalog() = default;

void Catalog::readCatalogFile()
{
    // The catalog file is written by the worklist; until the first model
    // arrives there is none and the catalog starts empty.
    VT_LOG(Log::Trace, QStringLiteral("[Catalog] catalog file %1").arg(Paths::catalogFile()));
}

void Catalog::setDisconnected()
{
    connected = false;
    logonNeeded = true;
}

FilesetContainerPtr Catalog::container(quint32 revisionId) const
{
    for (const FilesetContainerPtr &c : revisions)
        if (c->revisionId() == revisionId)
            return c;
    return {};
}

void Catalog::checkForNewModel(bool forceCheck)
{
    PrefManager *prefs = PrefManager::instance();
    if (prefs->syncComputerName && QSysInfo::machineHostName() != prefs->clientName)
        prefs->readSettings(false, false);
    ++calls.modelChecks;
    calls.lastForce = forceCheck;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const bool due = !lastCheck.isValid() || lastCheck.secsTo(now) >= prefs->tickleInterval;
    if (!forceCheck && !due && !logonNeeded)
        return;
    lastCheck = now;
    if (logonNeeded) {
        ++calls.logons;
        logonNeeded = false;
    }
}

void Catalog::processWorklist()
{
    PrefManager::instance()->readSettings(true, true);
    ++calls.worklistRuns;
}

void Catalog::updatePendingActionCounts()
{
    ++calls.pendingCountUpdates;
}

void Catalog::checkAllFilesets(bool onlyCheckProfiles, bool, bool forceSend)
{
    if (onlyCheckProfiles)
        ++calls.profileChecks;
    else
        ++calls.fullChecks;
    calls.lastForceSend = forceSend;
}

void Catalog::sendFullStatus()
{
    ++calls.fullStatusSends;
}

void Catalog::updateProfilesInstallType() { }

} // namespace VT
