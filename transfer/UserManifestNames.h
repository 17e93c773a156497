#pragma once

#include <QHash>
#include <QString>

namespace gpb_client {
class UserManifest;
}

// Names that the catalog shows, filled into a user manifest's filesets from
// tables of ids (not the fileset data itself).
namespace VT {

// The fixed key of a user-manifest response: "vt_model_user_manifest_response".
QString userManifestResponseKey();

// Every entry of the manifest's filesets gets fileset_name from its id and
// fileset_revision_name from its revision_id; an id without a name gives the
// empty text.
void fillManifestNames(gpb_client::UserManifest &manifest, const QHash<quint32, QString> &filesetNames,
                       const QHash<quint32, QString> &revisionNames);
// Every entry with an allowed_timeslot_id that the table holds gets its text
// as allowed_timeslot; the other entries are left as they are.
void fillManifestTimeslots(gpb_client::UserManifest &manifest, const QHash<quint32, QString> &timeslots);

} // namespace VT
