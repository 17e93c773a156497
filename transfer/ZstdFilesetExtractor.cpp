/*
 * Walks the index entries in list order and unpacks the data forks the resolver wants. The input
 * position has to keep step with the listed sizes: unpacked or skipped, an entry moves it by its
 * data size plus its resource size.
 */
#include "transfer/ZstdFilesetExtractor.h"

ZstdFilesetExtractor::ZstdFilesetExtractor(const std::filesystem::path &input,
                                           gpb_https_filesets::DataIndexEntry entries)
    : ZstdExtractor(input)
    , m_entries(std::move(entries))
{ }

ZstdFilesetExtractor::~ZstdFilesetExtractor() = default;

void ZstdFilesetExtractor::extractFiles(const PathResolver &resolve, const SizeLimit &limit)
{
    if (!resolve)
        return;
    rewindInput();
    for (const gpb_https_filesets::FileIndexEntry &entry : m_entries.entries()) {
        const std::filesystem::path path = resolve(entry);
        if (path.empty()) {
            // Skipped whole, so the entries after it are read from their own
            // offsets.
            skipInput(entry.compressed_data_size() + entry.compressed_resource_size());
            continue;
        }
        // A data size of 0 means there is no frame, so no output file is made.
        if (entry.compressed_data_size() != 0)
            decompressTo(path, entry.compressed_data_size(), limit ? limit(entry) : kNoLimit);
        if (entry.compressed_resource_size() != 0)
            skipInput(entry.compressed_resource_size());
    }
}
