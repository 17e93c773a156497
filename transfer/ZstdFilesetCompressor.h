#pragma once

#include "transfer/AbstractZstdBufferProvider.h"
#include "vantrell/vt_gpb/HttpsFilesets.pb.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QIODevice;

namespace google::protobuf {
class Message;
}

// Writes HTTPS fileset data files: one independent zstd frame per file fork
// (level 3, four worker threads, the fork's size pledged), back to back in
// the order given. The daemon only reads such files; this is their writer.
class ZstdFilesetCompressor
{
public:
    static constexpr int kLevel = 3;
    static constexpr int kWorkers = 4;

    // The data and resource forks of the files in the store under
    // `storeRoot`, in the order of the IDs; the index entry of the written
    // file. A fork that does not exist has no frame and size 0.
    static gpb_https_filesets::DataIndexEntry compressFiles(std::unique_ptr<AbstractZstdBufferProvider> provider,
                                                            const std::vector<std::uint32_t> &fileIds,
                                                            std::uint32_t dataSuffix, const QString &storeRoot);

    using SizeCallback = std::function<void(const std::string &path, std::uint64_t compressedSize)>;
    // Each file that opens, as one frame; the callback gets its compressed
    // size (0 and no frame for an empty file). Finishes the provider.
    // Throws std::runtime_error.
    static void compressPaths(std::unique_ptr<AbstractZstdBufferProvider> provider,
                              const std::vector<std::string> &paths, const SizeCallback &callback);
};

// One length-framed message from the device (30 s wait); throws
// std::runtime_error unless it was read and parsed.
void readMessageOrThrow(QIODevice *device, google::protobuf::Message &message);
