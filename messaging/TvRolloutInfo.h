#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace VT {

// The rollout information that the remote-support host program leaves on the
// machine, as the server asks for it with get_tv_rollout_key.
struct TvRolloutInfo
{
    QString remotecontrolId; // "r" + the file's first field
    QString requestId;       // the second field without enclosing braces
    QString rolloutKey;      // the third field, exactly as it stands
    QString status;          // "ok" or one of the error statuses below
};

inline constexpr const char *kTvRolloutOk = "ok";
inline constexpr const char *kTvRolloutNoPermission = "error_no_permission";
inline constexpr const char *kTvRolloutNoFile = "error_no_rollout_file";
inline constexpr const char *kTvRolloutInvalidFile = "error_invalid_rollout_file";

// The candidate rollout files, in the order they are tried.
QStringList tvRolloutFilePaths();

// Reads the rollout information with the permission that the preferences
// give: remote control is managed ("vncManaged") and the user is not asked
// first ("vncPromptClient" false).
TvRolloutInfo readTvRolloutInfo(bool vncManaged, bool vncPromptClient);

// Without permission no file is read. Otherwise the first candidate that
// opens is split at "," (empty fields kept, nothing trimmed); exactly three
// fields make a valid file. Problems become statuses, never failures.
TvRolloutInfo parseTvRolloutFile(bool permission, const QStringList &candidatePaths);

// The report: "remotecontrol_id", "request_id" and "rollout_key" when not
// empty, "status" always.
QVariantMap tvRolloutReply(const TvRolloutInfo &info);

} // namespace VT
