#pragma once

#include <archive.h>

#include <memory>

// Owning handles of libarchive readers and writers; freeing a reader also
// closes it.
namespace VT::detail {

struct ArchiveReadDeleter
{
    void operator()(struct archive *a) const { archive_read_free(a); }
};
struct ArchiveWriteDeleter
{
    void operator()(struct archive *a) const { archive_write_free(a); }
};
using ArchiveReader = std::unique_ptr<struct archive, ArchiveReadDeleter>;
using ArchiveWriter = std::unique_ptr<struct archive, ArchiveWriteDeleter>;

} // namespace VT::detail
