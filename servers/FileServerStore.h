#pragma once

#include "QtClient/FilesetContainer/LocalContainerFile.h"

#include <QString>

namespace VT {

// The file-serving engine's store as the local container checks see it: a
// store root and no upstream (this engine caches no other server). A value;
// copies may live on any thread.
class FileServerStore : public LocalStoreEngine
{
public:
    explicit FileServerStore(const QString &storeRoot)
        : m_storeRoot(storeRoot)
    { }

    QString storeRoot() const override { return m_storeRoot; }
    bool hasUpstream() const override { return false; }
    bool isServedByUpstream(quint32, char) const override { return false; }
    void queueForkFetch(quint32, char) override { }
    bool forwardPropertiesRequest(quint32, quint32) override { return false; }
    bool forwardForkRequest(const ForkRequestItem &) override { return false; }

private:
    QString m_storeRoot;
};

} // namespace VT
