#pragma once

#include "transfer/ZstdExtractor.h"
#include "vantrell/vt_gpb/HttpsFilesets.pb.h"

#include <functional>

// Unpacks the data forks of the files that one slice of an HTTPS fileset
// data file holds: the slice's entries lie back to back, each its data
// fork's frame then its resource fork's frame, either absent when its size
// is 0. Resource forks are skipped, never written.
class ZstdFilesetExtractor : public ZstdExtractor
{
public:
    // Where an entry's data fork goes. An empty path skips the entry.
    using PathResolver = std::function<std::filesystem::path(const gpb_https_filesets::FileIndexEntry &)>;
    // The most an entry's data fork may expand to (its size in the
    // container record); without it each frame's declared size bounds it.
    using SizeLimit = std::function<std::uint64_t(const gpb_https_filesets::FileIndexEntry &)>;

    ZstdFilesetExtractor(const std::filesystem::path &input, gpb_https_filesets::DataIndexEntry entries);
    ~ZstdFilesetExtractor() override;

    // Every listed entry from the start of the input, in list order. Files
    // written by earlier entries stay when a later one fails.
    void extractFiles(const PathResolver &resolve, const SizeLimit &limit = {});

private:
    gpb_https_filesets::DataIndexEntry m_entries;
};
