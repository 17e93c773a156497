/*
 * Turns a comma-separated rollout file into a status and up to three values, and these into the
 * map that is reported. readTvRolloutInfo() derives the permission and supplies the standard
 * paths; parseTvRolloutFile() does the work and ends each failed step with its own status.
 */
#include "messaging/TvRolloutInfo.h"

#include "core/Log.h"

#include <QFile>

namespace VT {

QStringList tvRolloutFilePaths()
{
    return {QStringLiteral("/Library/Application Support/TeamViewer Host/rolloutfile.tv13"),
            QStringLiteral("/Library/Application Support/TeamViewer/rolloutfile.tv13")};
}

TvRolloutInfo readTvRolloutInfo(bool vncManaged, bool vncPromptClient)
{
    return parseTvRolloutFile(vncManaged && !vncPromptClient, tvRolloutFilePaths());
}

TvRolloutInfo parseTvRolloutFile(bool permission, const QStringList &candidatePaths)
{
    TvRolloutInfo info;
    if (!permission) {
        info.status = QLatin1String(kTvRolloutNoPermission);
        return info;
    }
    QFile file;
    bool opened = false;
    // A file that opens ends the search even if its content then proves invalid; later candidates
    // are not tried.
    for (const QString &path : candidatePaths) {
        if (path.isEmpty())
            continue;
        file.setFileName(path);
        if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            opened = true;
            break;
        }
        VT_LOG(Log::Fatal,
               QStringLiteral("[TV Rollout] Cannot open TV rollout file %1: %2").arg(path, file.errorString()));
    }
    if (!opened) {
        info.status = QLatin1String(kTvRolloutNoFile);
        return info;
    }
    // "123,{ab},key" gives "r123", "ab" and "key". An empty file splits into one empty field and
    // is therefore invalid.
    const QStringList fields = QString::fromUtf8(file.readAll()).split(QLatin1Char(','));
    if (fields.size() != 3) {
        VT_LOG(Log::Fatal, QStringLiteral("[TV Rollout] Invalid rollout file format"));
        info.status = QLatin1String(kTvRolloutInvalidFile);
        return info;
    }
    info.remotecontrolId = QStringLiteral("r%1").arg(fields.at(0));
    const QString &request = fields.at(1);
    // Braces go only as a pair: "{ab" stays as it is, while "{}" becomes empty and is left out of
    // the reply.
    info.requestId = request.startsWith(QLatin1Char('{')) && request.endsWith(QLatin1Char('}'))
                         ? request.mid(1, request.size() - 2)
                         : request;
    info.rolloutKey = fields.at(2);
    info.status = QLatin1String(kTvRolloutOk);
    return info;
}

QVariantMap tvRolloutReply(const TvRolloutInfo &info)
{
    QVariantMap map;
    if (!info.remotecontrolId.isEmpty())
        map.insert(QStringLiteral("remotecontrol_id"), info.remotecontrolId);
    if (!info.requestId.isEmpty())
        map.insert(QStringLiteral("request_id"), info.requestId);
    if (!info.rolloutKey.isEmpty())
        map.insert(QStringLiteral("rollout_key"), info.rolloutKey);
    map.insert(QStringLiteral("status"), info.status);
    return map;
}

} // namespace VT
