/*
 * Reads a four-field rollout file and reports it as a map, with the status taken from the file or
 * replaced for lack of permission.
 */
#include "messaging/TvRolloutReply.h"

#include <QFile>

namespace VT {

TvRolloutReply TvRolloutReply::read(const QStringList &candidatePaths, bool vncManaged, bool vncPromptClient)
{
    TvRolloutReply reply;
    for (const QString &path : candidatePaths) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QStringList fields = QString::fromUtf8(file.readAll()).trimmed().split(QLatin1Char(','));
        // A short file is no error: for "12,ab" the key and the status come out empty.
        auto field = [&](int i) { return i < fields.size() ? fields.at(i).trimmed() : QString(); };
        reply = {field(0), field(1), field(2), field(3)};
        break;
    }
    // Comes after the file is read, so that this status wins over the file's fourth field.
    if (!vncManaged || vncPromptClient)
        reply.status = QLatin1String(kNoPermission);
    return reply;
}

QVariantMap TvRolloutReply::toVariantMap() const
{
    QVariantMap map;
    if (!remotecontrolId.isEmpty())
        map.insert(QStringLiteral("remotecontrol_id"), remotecontrolId);
    if (!requestId.isEmpty())
        map.insert(QStringLiteral("request_id"), requestId);
    if (!rolloutKey.isEmpty())
        map.insert(QStringLiteral("rollout_key"), rolloutKey);
    map.insert(QStringLiteral("status"), status);
    return map;
}

} // namespace VT
