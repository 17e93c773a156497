/*
 * Compresses files into zstd frames laid back to back in a provider's buffers. compressFiles()
 * lists the fork paths with their index entries and lets compressPaths() do the work, taking each
 * compressed size back through the callback. One output buffer runs on across the frames, so a
 * frame may begin or end anywhere in a buffer. readMessageOrThrow() stands apart and only reads a
 * framed message.
 */
#include "transfer/ZstdFilesetCompressor.h"

#include "QtClient/FilesetContainer/FilesetStorePaths.h"
#include "core/ProtobufFraming.h"

#include <zstd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <stdexcept>

namespace {

constexpr std::size_t kReadBufferBytes = 262144;
constexpr int kReadMessageWaitMs = 30000;

struct CCtxDeleter
{
    void operator()(ZSTD_CCtx *context) const { ZSTD_freeCCtx(context); }
};

void check(size_t result)
{
    if (ZSTD_isError(result))
        throw std::runtime_error(std::string("Error during compression:") + ZSTD_getErrorName(result));
}

} // namespace

gpb_https_filesets::DataIndexEntry
ZstdFilesetCompressor::compressFiles(std::unique_ptr<AbstractZstdBufferProvider> provider,
                                     const std::vector<std::uint32_t> &fileIds, std::uint32_t dataSuffix,
                                     const QString &storeRoot)
{
    gpb_https_filesets::DataIndexEntry index;
    index.set_data_suffix(dataSuffix);
    std::vector<std::string> paths;
    // Leads from a path back to its entry's position and its fork, since the callback gets only
    // the path. The ids have to be distinct for each entry to get its own sizes.
    std::map<std::string, std::pair<int, char>> owners;
    for (const std::uint32_t id : fileIds) {
        gpb_https_filesets::FileIndexEntry *entry = index.add_entries();
        entry->set_file_id(id);
        // The data fork comes first: ZstdFilesetExtractor finds the frames by this order and the
        // sizes alone.
        for (const char fork : {'D', 'R'}) {
            const std::string path = VT::filesetForkFilePath(qint32(id), fork, storeRoot).toStdString();
            paths.push_back(path);
            owners.emplace(path, std::make_pair(index.entries_size() - 1, fork));
        }
    }
    compressPaths(std::move(provider), paths, [&](const std::string &path, std::uint64_t size) {
        const auto owner = owners.find(path);
        if (owner == owners.end())
            return;
        gpb_https_filesets::FileIndexEntry *entry = index.mutable_entries(owner->second.first);
        if (owner->second.second == 'D')
            entry->set_compressed_data_size(size);
        else
            entry->set_compressed_resource_size(size);
    });
    return index;
}

void ZstdFilesetCompressor::compressPaths(std::unique_ptr<AbstractZstdBufferProvider> provider,
                                          const std::vector<std::string> &paths, const SizeCallback &callback)
{
    std::unique_ptr<ZSTD_CCtx, CCtxDeleter> context(ZSTD_createCCtx());
    check(ZSTD_initCStream(context.get(), kLevel));
    // Fails, and so throws, when the zstd library was built without multithreading.
    check(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_nbWorkers, kWorkers));

    AbstractZstdBufferProvider::Buffer buffer = provider->acquireBuffer();
    ZSTD_outBuffer out{buffer.data(), buffer.size(), 0};
    std::vector<char> streamBuffer(kReadBufferBytes, 0);
    std::vector<char> chunk(ZSTD_CStreamInSize());
    // Counts compressed bytes over all files. A frame's size is the difference across it, right
    // even when it spans several buffers: from 1000 to 1600 is 600.
    std::uint64_t produced = 0;

    auto compress = [&](ZSTD_inBuffer &in, ZSTD_EndDirective mode) {
        for (;;) {
            const size_t before = out.pos;
            const size_t left = ZSTD_compressStream2(context.get(), &out, &in, mode);
            check(left);
            produced += out.pos - before;
            if (out.pos == out.size) {
                buffer.resize(out.pos);
                provider->releaseBuffer(buffer, true);
                // The output descriptor holds a raw pointer into the buffer, so it is set up again
                // before zstd writes any more.
                out = ZSTD_outBuffer{buffer.data(), buffer.size(), 0};
            }
            // Ending a frame takes until zstd reports 0 bytes left to flush. In continue mode
            // taking all the input is enough, as zstd keeps what it has not written yet.
            const bool done = mode == ZSTD_e_end ? left == 0 : in.pos == in.size;
            if (done)
                return;
        }
    };

    for (const std::string &path : paths) {
        std::ifstream file;
        file.rdbuf()->pubsetbuf(streamBuffer.data(), std::streamsize(streamBuffer.size()));
        file.open(path, std::ios::binary | std::ios::ate);
        // Passed over without a callback, so the index entry keeps its default size of 0.
        if (!file.is_open())
            continue;
        std::uint64_t size = std::uint64_t(file.tellg());
        file.seekg(0);
        // Puts the content size into the frame header, where ZstdExtractor reads it as the frame's
        // limit. It holds for one frame and has to come before its first bytes.
        check(ZSTD_CCtx_setPledgedSrcSize(context.get(), size));
        const std::uint64_t start = produced;
        while (size > 0) {
            const std::size_t want = std::size_t(std::min<std::uint64_t>(size, chunk.size()));
            file.read(chunk.data(), std::streamsize(want));
            if (std::size_t(file.gcount()) != want)
                throw std::runtime_error("Error during compression:the input file " + path + " ended early");
            size -= want;
            ZSTD_inBuffer in{chunk.data(), want, 0};
            // The size is already reduced here, so 0 marks the last chunk. With chunks of 100, a
            // file of 250 goes as 100 and 100 to continue, then 50 to end.
            compress(in, size == 0 ? ZSTD_e_end : ZSTD_e_continue);
        }
        if (callback)
            callback(path, produced - start);
    }
    // Cut to the bytes in use, because ZstdFileBufferProvider writes the buffer's whole size.
    buffer.resize(out.pos);
    provider->releaseBuffer(buffer, false);
    provider->finish();
}

void readMessageOrThrow(QIODevice *device, google::protobuf::Message &message)
{
    const int status =
        VT::readLengthPrefixedMessage(device, message, true, kReadMessageWaitMs, VT::kMaxFramePayloadBytes);
    if (status != VT::FrameRead)
        throw std::runtime_error("Reading of protobuf msg failed: status=" + std::to_string(status));
}
