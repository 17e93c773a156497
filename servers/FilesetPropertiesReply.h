#pragma once

#include "core/SharedPropertiesReply.h"
#include "servers/ServerWorkItem.h"

#include <QByteArray>
#include <QString>

namespace VT {

// The answer to a fileset-properties request of another client: the
// serialised gpb_server::FilesetPropertiesList with one FilesetProperty per
// requested (revision id, version) pair, in ascending pair order. Runs on a
// thread of its own, started by SharedPropertiesReply; it reads only files,
// never the caller's objects.
QByteArray buildFilesetPropertiesReply(const SharedPropertiesReply::Key &pairs, ServerWorkItem workItem);

// The computation a SharedPropertiesReply runs for a request: the reply
// above with a copy of the work item.
SharedPropertiesReply::Computation filesetPropertiesComputation(const ServerWorkItem &workItem);

// The computation that answers from the containers of the store at
// storeRoot: the properties of every pair whose container is there with its
// version, the rest not found.
SharedPropertiesReply::Computation storeFilesetPropertiesComputation(const ServerWorkItem &workItem,
                                                                     const QString &storeRoot);

} // namespace VT
