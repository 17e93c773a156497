/*
 * Puts display texts into a manifest's filesets in place, looking them up by the ids the filesets
 * already carry. The two fill functions set different fields, so they can run in either order.
 */
#include "transfer/UserManifestNames.h"

#include "vantrell/vt_gpb/VTClientMessages.pb.h"

namespace VT {

QString userManifestResponseKey()
{
    return QStringLiteral("vt_model_user_manifest_response");
}

void fillManifestNames(gpb_client::UserManifest &manifest, const QHash<quint32, QString> &filesetNames,
                       const QHash<quint32, QString> &revisionNames)
{
    for (gpb_client::UserManifestFileset &fileset : *manifest.mutable_filesets()) {
        // A missing id makes value() return an empty QString, so a name set earlier is
        // overwritten.
        fileset.set_fileset_name(filesetNames.value(fileset.id()).toStdString());
        fileset.set_fileset_revision_name(revisionNames.value(fileset.revision_id()).toStdString());
    }
}

void fillManifestTimeslots(gpb_client::UserManifest &manifest, const QHash<quint32, QString> &timeslots)
{
    for (gpb_client::UserManifestFileset &fileset : *manifest.mutable_filesets()) {
        if (!fileset.has_allowed_timeslot_id())
            continue;
        // One lookup tells a missing id from an empty text.
        const auto it = timeslots.constFind(fileset.allowed_timeslot_id());
        if (it != timeslots.constEnd())
            fileset.set_allowed_timeslot(it->toStdString());
    }
}

} // namespace VT
