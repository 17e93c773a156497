/*
 * Prepares the catalog's fixed records in memory and converts them in place between file order and
 * host order. A record to be written starts with initialize(), is filled in host order and goes
 * through toFileOrder() last, since its fields no longer read as host values afterwards on a
 * little-endian machine. For a record read from the file, toHostOrder() must succeed before its
 * fields are used.
 */
#include "QtClient/Catalog/CatalogRecords.h"

#include <QtEndian>

#include <cstring>

namespace VT {

namespace {

// Swaps on any host, whereas toBigEndianWords changes nothing on a big-endian one.
void swapWords(quint32 *words, int count)
{
    for (int i = 0; i < count; ++i)
        words[i] = qbswap(words[i]);
}

void toBigEndianWords(quint32 *words, int count)
{
    for (int i = 0; i < count; ++i)
        words[i] = qToBigEndian(words[i]);
}

} // namespace

void CatalogHeader::initialize()
{
    // Clears the zero words too, so no leftover memory reaches the file.
    std::memset(this, 0, sizeof(*this));
    magic = endMagic = kMagic;
    length = kSize;
    filesetRecordLength = CatalogInventoryRecord::kSize;
    worklistRecordLength = CatalogActionRecord::kSize;
}

bool CatalogHeader::toHostOrder()
{
    if (hasMagics())
        return true;
    // The loop swaps all 20 words of the header, so the reserved word is put back afterwards.
    const quint32 keep = reserved;
    swapWords(reinterpret_cast<quint32 *>(this), kSize / 4);
    reserved = keep;
    // Fails for data that is no header in either order; the words then stay swapped.
    return hasMagics();
}

void CatalogHeader::toFileOrder()
{
    const quint32 keep = reserved;
    toBigEndianWords(reinterpret_cast<quint32 *>(this), kSize / 4);
    reserved = keep;
}

void CatalogInventoryRecord::initialize()
{
    std::memset(this, 0, sizeof(*this));
    magic = endMagic = kMagic;
    length = kSize;
}

namespace {

// The active byte and its padding form the fifth word, left as it is.
template<typename Convert>
void convertInventory(CatalogInventoryRecord *r, Convert convert)
{
    quint32 *words = reinterpret_cast<quint32 *>(r);
    for (int i = 0; i < int(CatalogInventoryRecord::kSize / 4); ++i)
        if (i != 4)
            words[i] = convert(words[i]);
}

// Word 5 holds the type and its padding. Swapped as 32 bits, the type would land in the padding,
// so it is converted alone as 16 bits.
template<typename Convert16, typename Convert32>
void convertAction(CatalogActionRecord *r, Convert16 convert16, Convert32 convert32)
{
    quint32 *words = reinterpret_cast<quint32 *>(r);
    for (int i = 0; i < int(CatalogActionRecord::kSize / 4); ++i)
        if (i != 5)
            words[i] = convert32(words[i]);
    r->type = convert16(r->type);
}

} // namespace

bool CatalogInventoryRecord::toHostOrder()
{
    if (hasMagics())
        return true;
    convertInventory(this, [](quint32 w) { return qbswap(w); });
    return hasMagics();
}

void CatalogInventoryRecord::toFileOrder()
{
    convertInventory(this, [](quint32 w) { return qToBigEndian(w); });
}

void CatalogActionRecord::initialize()
{
    std::memset(this, 0, sizeof(*this));
    magic = endMagic = kMagic;
    length = kSize;
}

bool CatalogActionRecord::toHostOrder()
{
    if (hasMagics())
        return true;
    convertAction(
        this, [](quint16 w) { return qbswap(w); }, [](quint32 w) { return qbswap(w); });
    return hasMagics();
}

void CatalogActionRecord::toFileOrder()
{
    convertAction(
        this, [](quint16 w) { return qToBigEndian(w); }, [](quint32 w) { return qToBigEndian(w); });
}

} // namespace VT
