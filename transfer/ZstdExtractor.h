#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

// Reads zstd-compressed fileset data (a container, an index, the forks of a
// data file) from one input file into output files, sequentially: the input
// through a 256 KiB stream buffer, the output written straight from the
// decoder's 1 MiB buffer.
//
// Every output is written to "<output>.unpacking" beside it and renamed onto
// the output only when its frames ended exactly where they should, so a
// failed unpacking never leaves a half-written file under the real name (it
// leaves an earlier file of that name alone). Output is bounded: a frame may
// not expand beyond the content size its header declares (a frame that
// declares none, beyond kUndeclaredFrameCapBytes), nor the whole output
// beyond the limit the caller gives.
//
// Made for one input and one call; one thread at a time. Failures are
// std::runtime_error.
class ZstdExtractor
{
public:
    static constexpr std::uint64_t kNoLimit = UINT64_MAX;
    // The most a frame without a declared content size may produce.
    static constexpr std::uint64_t kUndeclaredFrameCapBytes = std::uint64_t(4) << 30; // 4 GiB
    static constexpr std::size_t kStreamBufferBytes = 262144;

    // Does not test whether the input opened: the first read tells.
    explicit ZstdExtractor(const std::filesystem::path &input);
    virtual ~ZstdExtractor();
    ZstdExtractor(const ZstdExtractor &) = delete;
    ZstdExtractor &operator=(const ZstdExtractor &) = delete;

    // Everything from the current input position to the end of the input;
    // the frames must end exactly at the end of the file.
    void extract(const std::filesystem::path &output, std::uint64_t maxOutputBytes = kNoLimit);
    // The next `count` input bytes, which must hold whole frames, into a new
    // output file; an empty path only skips them. A count of 0 makes an
    // empty file.
    void decompressTo(const std::filesystem::path &output, std::uint64_t count,
                      std::uint64_t maxOutputBytes = kNoLimit);

protected:
    void rewindInput();
    void skipInput(std::uint64_t count);

private:
    struct State;
    std::unique_ptr<State> d;
};
