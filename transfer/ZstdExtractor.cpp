/*
 * Streams zstd frames from one input file into output files. extract() works out how many bytes
 * are left and passes that count to decompressTo(), which reads, decodes, checks the limits and
 * writes piece by piece before it renames the result. The input position, the buffers and the
 * decoder live in State and are shared by all calls, so stretches of the input have to be unpacked
 * or skipped in the order they lie in the file.
 */
#include "transfer/ZstdExtractor.h"

#include <zstd.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace {

// Input is read and output written in pieces of this size.
constexpr std::size_t kChunkBytes = 1 << 20;

struct DStreamDeleter
{
    void operator()(ZSTD_DStream *stream) const { ZSTD_freeDStream(stream); }
};

// The suffix is appended to the file name, so "a/b" becomes "a/b.unpacking". Staying in the same
// directory lets the final rename work without copying between file systems.
std::filesystem::path unpackingPath(const std::filesystem::path &output)
{
    std::filesystem::path path = output;
    path += ".unpacking";
    return path;
}

// Thrown inside one unpacking to end it; turned into the caller's error
// after the partial file is gone.
struct Broken
{
    std::string text;
};

} // namespace

struct ZstdExtractor::State
{
    explicit State(const std::filesystem::path &path)
        : inputBuffer(kChunkBytes)
        , inputPath(path)
        , streamBuffer(kStreamBufferBytes)
        , stream(ZSTD_createDStream())
        , outputBuffer(kChunkBytes)
    {
        // Set before open(), because a buffer given to an already open file stream may be ignored.
        input.rdbuf()->pubsetbuf(streamBuffer.data(), std::streamsize(streamBuffer.size()));
        input.open(inputPath, std::ios::binary);
    }

    std::vector<char> inputBuffer;
    std::filesystem::path inputPath;
    // Declared before the input stream and so destroyed after it: the stream uses this memory
    // until it closes.
    std::vector<char> streamBuffer;
    std::ifstream input;
    std::unique_ptr<ZSTD_DStream, DStreamDeleter> stream;
    std::vector<char> outputBuffer;
};

ZstdExtractor::ZstdExtractor(const std::filesystem::path &input)
    : d(std::make_unique<State>(input))
{ }

ZstdExtractor::~ZstdExtractor() = default;

void ZstdExtractor::rewindInput()
{
    // A read that ran short leaves the fail bit set, and seekg() does nothing while it is set.
    d->input.clear();
    d->input.seekg(0, std::ios::beg);
}

void ZstdExtractor::skipInput(std::uint64_t count)
{
    d->input.seekg(std::streamoff(count), std::ios::cur);
}

void ZstdExtractor::extract(const std::filesystem::path &output, std::uint64_t maxOutputBytes)
{
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(d->inputPath, error);
    const std::streamoff position = d->input.tellg();
    // An input of 1000 bytes at position 300 gives 700. The position is compared with the size
    // first, because the unsigned subtraction would otherwise wrap to a huge count.
    const std::uint64_t count =
        error || position < 0 || std::uintmax_t(position) > size ? 0 : std::uint64_t(size - std::uintmax_t(position));
    decompressTo(output, count, maxOutputBytes);
}

void ZstdExtractor::decompressTo(const std::filesystem::path &output, std::uint64_t count, std::uint64_t maxOutputBytes)
{
    if (output.empty()) {
        skipInput(count);
        return;
    }
    const std::filesystem::path partial = unpackingPath(output);
    // Decoded bytes go to the file straight from the output buffer, in
    // chunks as large as the stream buffer would write: a second buffer
    // would only copy them once more.
    std::ofstream out;
    out.rdbuf()->pubsetbuf(nullptr, 0);
    out.open(partial, std::ios::binary | std::ios::trunc);
    if (out.fail() && !out.is_open())
        throw std::runtime_error("Unable to open output file");
    // Switched on only after the open, which reports its failure with its own text. From here a
    // failed write or close throws ios_base::failure.
    out.exceptions(std::ios::failbit | std::ios::badbit);

    // Exceptions are switched off before closing, so the cleanup cannot replace the error being
    // reported. The file is closed before it is removed because some platforms refuse to delete an
    // open file.
    auto discard = [&] {
        try {
            out.exceptions(std::ios::goodbit);
            out.close();
        } catch (...) { }
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
    };

    ZSTD_DStream *stream = d->stream.get();
    // Starts a new session, so nothing of a frame that failed in an earlier call is carried over.
    ZSTD_initDStream(stream);
    std::uint64_t written = 0;
    std::uint64_t frameWritten = 0;
    std::uint64_t frameLimit = 0;
    bool frameStart = true;
    size_t last = 0;
    try {
        // The inner try turns stream failures into Broken, which leaves the outer one as the
        // single place that removes the partial file for both kinds of error.
        try {
            auto drain = [&](ZSTD_inBuffer &in) {
                for (;;) {
                    // When a frame ends exactly at the end of a chunk, the next header is not
                    // there yet, so the flag stays set until the next chunk arrives.
                    if (frameStart && in.pos < in.size) {
                        const unsigned long long declared =
                            ZSTD_getFrameContentSize(static_cast<const char *>(in.src) + in.pos, in.size - in.pos);
                        frameLimit = declared == ZSTD_CONTENTSIZE_UNKNOWN || declared == ZSTD_CONTENTSIZE_ERROR
                                         ? kUndeclaredFrameCapBytes
                                         : std::uint64_t(declared);
                        frameWritten = 0;
                        frameStart = false;
                    }
                    ZSTD_outBuffer outBuffer{d->outputBuffer.data(), d->outputBuffer.size(), 0};
                    last = ZSTD_decompressStream(stream, &outBuffer, &in);
                    if (ZSTD_isError(last))
                        throw Broken{std::string("Error during decompression:") + ZSTD_getErrorName(last)};
                    frameWritten += outBuffer.pos;
                    written += outBuffer.pos;
                    // Checked before the write, so excess bytes never reach the file. A frame that
                    // declares 100 bytes fails as soon as its count passes 100; the total runs on
                    // across frames.
                    if (frameWritten > frameLimit || written > maxOutputBytes)
                        throw Broken{"Decompression of files broke: the data expands beyond its expected size"};
                    out.write(d->outputBuffer.data(), std::streamsize(outBuffer.pos));
                    if (last == 0)
                        frameStart = true;
                    // A full output buffer may leave decoded bytes behind even
                    // when every input byte was taken, unless the frame just
                    // ended (0 means decoded and flushed): another call would
                    // start reading a next frame that is not there.
                    if (in.pos >= in.size && (outBuffer.pos < outBuffer.size || last == 0))
                        return;
                }
            };
            std::uint64_t remaining = count;
            while (remaining > 0) {
                if (!d->input.good())
                    break;
                // Never reads past the count, so the input position ends right after this stretch,
                // where the next call goes on.
                const std::size_t want = std::size_t(std::min<std::uint64_t>(remaining, d->inputBuffer.size()));
                d->input.read(d->inputBuffer.data(), std::streamsize(want));
                const std::size_t n = std::size_t(d->input.gcount());
                if (n == 0)
                    break;
                ZSTD_inBuffer in{d->inputBuffer.data(), n, 0};
                drain(in);
                remaining -= n;
            }
            // Bytes still missing mean the input ended early; a nonzero last result means it
            // stopped inside a frame. As the result starts at 0, a count of 0 passes.
            if (remaining > 0 || last != 0)
                throw Broken{"Decompression of files broke."};
            out.close();
        } catch (const std::ios_base::failure &failure) {
            throw Broken{std::string("Decompression of files broke:") + failure.what()};
        }
    } catch (const Broken &broken) {
        discard();
        throw std::runtime_error(broken.text);
    }
    std::error_code error;
    // Done only after the close succeeded, so a late write error cannot put a bad file in place.
    std::filesystem::rename(partial, output, error);
    if (error) {
        discard();
        throw std::runtime_error("Decompression of files broke:" + error.message());
    }
}
