#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace VT {

// The remote-support rollout information the server asks for.
struct TvRolloutReply {
    QString remotecontrolId;
    QString requestId;
    QString rolloutKey;
    QString status;

    static constexpr const char *kNoPermission = "error_no_permission";

    // Reads the first of the candidate files that opens: comma-separated
    // remote-control id, request id, rollout key and status. The status is
    // "error_no_permission" unless the preferences manage remote support
    // without prompting the user.
    static TvRolloutReply read(const QStringList &candidatePaths, bool vncManaged, bool vncPromptClient);

    // "remotecontrol_id", "request_id", "rollout_key" when not empty, and
    // "status" always.
    QVariantMap toVariantMap() const;
};

} // namespace VT
