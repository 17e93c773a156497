#pragma once

#include <QtGlobal>

namespace VT {

// The fixed records of the catalog file. Each is a run of 32-bit words with
// a four-character magic as first and last word and its own length in bytes
// as second word. The file is big-endian; a record whose magics read
// correctly in host order is taken as it is (files of little-endian
// writers), otherwise every word is swapped except those marked below.

constexpr quint32 fourCharacterCode(const char (&code)[5])
{
    return quint32(quint8(code[0])) << 24 | quint32(quint8(code[1])) << 16 | quint32(quint8(code[2])) << 8
           | quint32(quint8(code[3]));
}

struct CatalogHeader
{
    static constexpr quint32 kMagic = fourCharacterCode("VTCH");
    static constexpr quint32 kSize = 80;

    quint32 magic;
    quint32 length;
    quint32 modelNumber;
    quint32 userIdLow;
    quint32 reserved; // never swapped, never read
    quint32 reservedModelValue;
    quint32 inventoryCount;
    quint32 filesetRecordLength;
    quint32 worklistCount;
    quint32 worklistRecordLength;
    quint32 deferredInventoryCount;
    quint32 failedRequirementsCount;
    quint32 userIdHigh;
    quint32 zero[6];
    quint32 endMagic;

    // Magics and lengths set, everything else 0.
    void initialize();
    // Whether both magics read correctly, after swapping when needed.
    bool toHostOrder();
    void toFileOrder();
    bool hasMagics() const { return magic == kMagic && endMagic == kMagic; }
};

struct CatalogInventoryRecord
{
    static constexpr quint32 kMagic = fourCharacterCode("VTiH");
    static constexpr quint32 kSize = 52;

    quint32 magic;
    quint32 length;
    quint32 revisionId;
    quint32 version;
    quint8 active; // with the three bytes after it never swapped
    quint8 activePadding[3];
    qint32 status;
    quint32 statusTime;
    quint32 rebootDeadline;
    quint32 filesetId;
    quint32 zero[3];
    quint32 endMagic;

    void initialize();
    bool toHostOrder();
    void toFileOrder();
    bool hasMagics() const { return magic == kMagic && endMagic == kMagic; }
};

struct CatalogActionRecord
{
    static constexpr quint32 kMagic = fourCharacterCode("VTAL");
    static constexpr quint32 kSize = 56;
    static constexpr quint32 kDependencySize = 12; // three big-endian words, whatever the record's order

    quint32 magic;
    quint32 length;
    quint32 time;
    quint32 revisionId;
    quint32 version;
    quint16 type;        // swapped as 16 bits
    quint16 typePadding; // never swapped
    quint32 rebootDeadline;
    quint32 dependencyCount;
    quint32 filesetId;
    quint32 timeslotLength;
    quint32 associationId;
    quint32 zero[2];
    quint32 endMagic;

    void initialize();
    bool toHostOrder();
    void toFileOrder();
    bool hasMagics() const { return magic == kMagic && endMagic == kMagic; }
};

static_assert(sizeof(CatalogHeader) == CatalogHeader::kSize);
static_assert(sizeof(CatalogInventoryRecord) == CatalogInventoryRecord::kSize);
static_assert(sizeof(CatalogActionRecord) == CatalogActionRecord::kSize);

} // namespace VT
