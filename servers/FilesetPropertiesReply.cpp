#include "servers/FilesetPropertiesReply.h"

#include "servers/FileServerStore.h"
#include "vantrell/vt_gpb/VTServerMessages.pb.h"

#include <stdexcept>
#include <string>

namespace VT {

QByteArray buildFilesetPropertiesReply(const SharedPropertiesReply::Key &pairs, ServerWorkItem)
{
    gpb_server::FilesetPropertiesList reply;
    for (const auto &pair : pairs) {
        gpb_server::FilesetProperty *property = reply.add_fs_property();
        property->set_id(pair.first);
        property->set_version(pair.second);
        // The properties of a container on disk come with the container
        // reader; until then every revision is reported as not found here,
        // so that the asking client fetches it from its upstream.
        property->set_found(false);
    }
    std::string bytes;
    if (!reply.SerializeToString(&bytes))
        throw std::runtime_error("buildFilesetPropertiesReply: the reply could not be serialised");
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

SharedPropertiesReply::Computation filesetPropertiesComputation(const ServerWorkItem &workItem)
{
    return [workItem](const SharedPropertiesReply::Key &pairs) { return buildFilesetPropertiesReply(pairs, workItem); };
}

SharedPropertiesReply::Computation storeFilesetPropertiesComputation(const ServerWorkItem &, const QString &storeRoot)
{
    return [storeRoot](const SharedPropertiesReply::Key &pairs) {
        QList<QPair<quint32, quint32>> asked;
        for (const auto &pair : pairs)
            asked.append({pair.first, pair.second});
        FileServerStore store(storeRoot);
        return answerFilesetPropertiesRequest(asked, store);
    };
}

} // namespace VT
