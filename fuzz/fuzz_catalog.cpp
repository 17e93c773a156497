// The catalog file reader and its journal: the first byte says where the
// input splits into a catalog file and a journal applied to it.
#include "QtClient/Catalog/CatalogFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    VT::CatalogFileReader::Result whole = VT::CatalogFileReader::read(bytes, QStringLiteral("fuzz"));
    if (size < 2)
        return 0;
    const qsizetype split = qsizetype(data[0]) * qsizetype(size - 1) / 255 + 1;
    const QByteArray base = bytes.mid(1, split - 1);
    VT::CatalogFileReader::Result result = VT::CatalogFileReader::read(base, QStringLiteral("fuzz"));
    VT::CatalogFileReader::applyJournal(bytes.mid(split), base, result.content);
    // What was read writes and reads back to the same, unless a dependency's
    // fileset ID is the record magic that the old writer's short entries
    // are told by.
    for (const VT::ActionContainerPtr &a : result.content.worklist)
        for (const VT::ActionDependency &d : a->dependencies)
            if (d.filesetId == VT::CatalogActionRecord::kMagic)
                return 0;
    const QByteArray written = VT::CatalogFileWriter::encode(result.content);
    VT::CatalogFileReader::Result again = VT::CatalogFileReader::read(written, QStringLiteral("fuzz"));
    if (again.failure != VT::CatalogFileReader::Failure::None
        || again.content.pendingSoftwareUpdates != result.content.pendingSoftwareUpdates)
        __builtin_trap();
    // The pending list has no order of its own; the rest compares as bytes.
    again.content.pendingSoftwareUpdates.clear();
    result.content.pendingSoftwareUpdates.clear();
    if (VT::CatalogFileWriter::encode(again.content) != VT::CatalogFileWriter::encode(result.content))
        __builtin_trap();
    (void)whole;
    return 0;
}
