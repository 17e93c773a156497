#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace VT::client {

// What the remote commands read of the local servers and the fileset
// containers, which the bus library cannot link; the daemon top provides it.
// Every call comes from the messaging thread, so an implementation reads
// only what is safe to read from there.
class RemoteCommandSources
{
public:
    virtual ~RemoteCommandSources() = default;

    // The status document of the status server, built in the caller's thread.
    virtual QVariantMap statusDocument() = 0;
    // The names of the users whose logins the kiosks reported: logged-in
    // users first by ascending login time, then the others by descending
    // logout time.
    virtual QStringList sortedUserLoginNames() = 0;
    // Where the log of a fileset script lies.
    virtual QString filesetScriptLogPath(quint32 filesetId, const QString &scriptName) = 0;
};

} // namespace VT::client
