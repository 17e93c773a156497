#pragma once

#include "vantrell/vt_gpb/VTClientMessages.pb.h"

#include <QMap>
#include <QtGlobal>

namespace VT {

// The fileset assignments of all manifests of one intake, merged: revision ID
// to its manifest record, in ascending revision order.
using ManifestRecordTable = QMap<quint32, gpb_client::UserManifestFileset>;

} // namespace VT
