// The catalog's remote wipe.
#include "QtClient/Catalog/Catalog.h"

#include "core/Log.h"
#include "core/SystemActions.h"
#include "servers/StatusServer.h"

#include <QFileInfo>

namespace VT {

namespace {

constexpr quint32 kWipeRevisionId = 66;

// A manifest the client downloaded as its own user manifest, by file name.
bool isUserManifestPath(const QString &path)
{
    // The first name must match whole and the second is a prefix: VTEUM12 matches,
    // newUserManifest2 does not.
    const QString name = QFileInfo(path).fileName();
    return name == QLatin1String("newUserManifest") || name.startsWith(QLatin1String("VTEUM"));
}

} // namespace

bool Catalog::isRemoteWipeOrderAuthorised(const QString &manifestPath, quint64 manifestUserId) const
{
    // An own ID of 0 is ruled out separately, since a manifest that names user ID 0 would
    // otherwise equal it.
    return m_userId != 0 && manifestUserId == m_userId && isUserManifestPath(manifestPath);
}

// The result says whether the order was accepted, not how the removals went. A refused order
// changes nothing and leaves only the log entry.
bool Catalog::obeyRemoteWipeOrder(const QString &manifestPath, quint64 manifestUserId)
{
    if (!isRemoteWipeOrderAuthorised(manifestPath, manifestUserId)) {
        VT_LOG(Log::Fatal, QStringLiteral("[%1] Remote wipe order in %2 ignored: only the user manifest of this "
                                          "client (user ID %3) may order it, the manifest names user ID %4")
                               .arg(QStringLiteral("obeyRemoteWipeOrder"), manifestPath)
                               .arg(m_userId)
                               .arg(manifestUserId));
        return false;
    }
    executeRemoteWipe();
    return true;
}

// Runs without any check of its own; obeyRemoteWipeOrder makes the decision beforehand.
void Catalog::executeRemoteWipe()
{
    VT_LOG(Log::Fatal, QStringLiteral("Executing Remote Wipe..."));
    StatusServer *status = StatusServer::instance();
    status->setDetailText(tr("This computer will be shut down once its data is erased"));
    status->setStatusText(tr("Executing Remote Wipe"));
    // Before anything goes: the report is what the server keeps of it.
    sendFilesetStatus(kStatusRemoteWipeExecuted, kWipeRevisionId, 1, 0, 0, __FILE__, __LINE__);

    const QString root = rootPath();
    SystemActions &system = SystemActions::current();
    // The order matters: the user folders go first, under either of the names Windows has used for
    // them, and the root with all that remains goes last.
    for (const QString &path : {root + QStringLiteral("Users"), root + QStringLiteral("Documents and Settings"), root})
        system.removeRecursively(path);
    // False asks for a plain restart, in the place where processWorklist passes
    // m_authenticatedRestart.
    emit rebootRequested(false);
}

} // namespace VT
