#pragma once

#include "QtClient/FilesetContainer/FilesetContainer.h"
#include "vantrell/vt_gpb/VTClientMessages.pb.h"

#include <QList>
#include <QSet>
#include <QtGlobal>

namespace VT {

// What the server connection asks of the catalog that owns it: the model
// number it works for, the restrictions download when the server reports a
// new model, and the reinstall requests of a tickle reply. The catalog
// implements it; the server connection holds it without owning it, so that
// the transfer code needs no link to the catalog. Main thread.
class CatalogLink
{
public:
    virtual ~CatalogLink() = default;

    virtual quint64 modelNumber() const = 0;
    // Downloads and applies the restrictions payload; true when it arrived.
    virtual bool checkRestrictions() = 0;
    // A fileset to install again, with the filesets it depends on.
    virtual void requestReinstall(quint32 topFilesetId, const QSet<quint32> &dependencies) = 0;

    // What fileset downloads and status reports read of the catalog; a
    // catalog that keeps no revisions has none to give.
    // The catalog's container of the revision, or null.
    virtual FilesetContainerPtr containerForRevision(quint32) const { return {}; }
    // 0, 1 or 2.
    virtual qint32 installTypeOfRevision(quint32) const { return 0; }
    virtual bool isSelectedByDefault(quint32) const { return false; }
    // The script results of the revision, in the catalog's order.
    virtual QList<gpb_client::FilesetScriptStatus> scriptStatusesOfRevision(quint32) const { return {}; }
};

} // namespace VT
