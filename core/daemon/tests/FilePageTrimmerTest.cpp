/*
 * Tests the trimmer in two ways. The first hands it made-up smaps text and a recording callback,
 * so the choice of mappings and the totals can be checked without touching memory. The second maps
 * a real file twice, lets the trimmer work on the test process and compares memory contents and
 * resident sizes before and after. The rule behind both is that a page may be given back only if
 * the file can supply the same bytes again.
 */
#include "core/daemon/FilePageTrimmer.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// The smaps entry of the mapping that starts at address, its Rss and
// Anonymous sizes in kB (-1 when absent).
std::pair<qint64, qint64> residentOf(const void *address)
{
    QFile file(QStringLiteral("/proc/self/smaps"));
    if (!file.open(QIODevice::ReadOnly))
        return {-1, -1};
    // smaps headers start with the address range in hexadecimal without a prefix, as in
    // "7f00-8f00", so start plus '-' identifies the mapping.
    const QByteArray start = QByteArray::number(quintptr(address), 16);
    bool inside = false;
    qint64 rss = -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        // A header's first word is an address range; a field's first word ends in a colon, as in
        // "Rss:". The flag is set anew at each header, so sizes of other mappings are passed over.
        const QByteArray first = line.left(line.indexOf(' '));
        if (first.contains('-') && !first.endsWith(':'))
            inside = first.startsWith(start + '-');
        else if (inside && line.startsWith("Rss:"))
            rss = line.mid(4).trimmed().split(' ').value(0).toLongLong();
        else if (inside && line.startsWith("Anonymous:"))
            return {rss, line.mid(10).trimmed().split(' ').value(0).toLongLong()};
    }
    return {rss, -1};
}

TEST(FilePageTrimmer, GivesBackOnlyReadOnlyPrivateFileMappingsWithoutPagesOfTheirOwn)
{
    // Besides the plain cases, the rows cover one reason each for leaving a mapping alone: pages
    // of its own, write access, a shared mapping, no file behind it, a deleted file, nothing
    // resident and no read access. The last row has a space in its path and must still be
    // released.
    struct Row
    {
        const char *header;
        int rssKb;
        int anonymousKb;
        bool released;
    } const rows[] = {
        {"1000-3000 r-xp 00001000 fd:01 11 /usr/lib/libtext.so", 8, 0, true},
        {"3000-4000 r--p 00003000 fd:01 11 /usr/lib/libtext.so", 4, 0, true},
        {"4000-5000 r--p 00004000 fd:01 11 /usr/lib/libtext.so", 4, 4, false}, // relocated, then read-only
        {"5000-6000 rw-p 00005000 fd:01 11 /usr/lib/libtext.so", 4, 0, false},
        {"6000-7000 r--s 00000000 fd:01 12 /var/cache/shared.db", 4, 0, false},
        {"7000-8000 r-xp 00000000 00:00 0 [vdso]", 4, 0, false},
        {"8000-9000 r--p 00000000 00:00 0 ", 4, 0, false},
        {"9000-a000 r-xp 00000000 fd:01 13 /usr/lib/libgone.so (deleted)", 4, 0, false},
        {"a000-b000 r-xp 00000000 fd:01 14 /usr/lib/libcold.so", 0, 0, false},
        {"b000-c000 ---p 00000000 fd:01 14 /usr/lib/libcold.so", 4, 0, false},
        {"c000-e000 r-xp 00000000 fd:01 15 /usr/bin/with space", 8, 0, true},
    };
    QByteArray smaps;
    qint64 expectedKb = 0;
    int expectedMappings = 0;
    for (const Row &row : rows) {
        // Imitates a kernel entry, with fields the trimmer has no use for in between.
        smaps += QByteArray(row.header) + "\nSize:                  8 kB\nRss:            "
                 + QByteArray::number(row.rssKb) + " kB\nPss:                   1 kB\nAnonymous:      "
                 + QByteArray::number(row.anonymousKb) + " kB\nVmFlags: rd ex mr mw me\n";
        if (row.released) {
            expectedKb += row.rssKb;
            ++expectedMappings;
        }
    }
    // The two neighbouring mappings of libtext.so go in one call.
    const std::set<std::pair<quintptr, quintptr>> expected{{0x1000, 0x3000}, {0xc000, 0x2000}};
    // 1000-3000 and 3000-4000 join into start 0x1000, length 0x3000. The totals still count per
    // mapping: three mappings with 8 + 4 + 8 = 20 kB, released in two calls.
    std::set<std::pair<quintptr, quintptr>> released;
    const VT::FilePageTrimmer::Result result = VT::FilePageTrimmer::trim(smaps, [&](quintptr start, quintptr length) {
        released.insert({start, length});
        return true;
    });
    EXPECT_EQ(released, expected);
    EXPECT_EQ(result.mappings, expectedMappings);
    EXPECT_EQ(result.residentKb, expectedKb);

    // A release that fails is not counted.
    EXPECT_EQ(VT::FilePageTrimmer::trim(smaps, [](quintptr, quintptr) { return false; }).mappings, 0);
}

// On the process itself: a read-only file mapping is given back and reads
// the same afterwards; one whose pages were written before it was made
// read-only keeps what was written.
TEST(FilePageTrimmer, ReadOnlyFilePagesComeBackFromTheFileAndWrittenPagesStay)
{
    const long page = sysconf(_SC_PAGESIZE);
    const qsizetype size = 16 * page;
    QByteArray content(size, '\0');
    // 23 does not divide the page size, so neighbouring pages differ: with 4096-byte pages the
    // second one starts with 'c', not 'a'. A page restored from the wrong offset would fail the
    // comparison.
    for (qsizetype i = 0; i < size; ++i)
        content[i] = char('a' + i % 23);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("pages.bin")));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_EQ(file.write(content), size);
    // The mappings see the file, not QFile's buffer, so the content has to be written out first.
    ASSERT_TRUE(file.flush());

    void *clean = mmap(nullptr, size_t(size), PROT_READ, MAP_PRIVATE, file.handle(), 0);
    void *written = mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_PRIVATE, file.handle(), 0);
    ASSERT_NE(clean, MAP_FAILED);
    ASSERT_NE(written, MAP_FAILED);
    ASSERT_EQ(std::memcmp(clean, content.constData(), size_t(size)), 0); // touches every page
    // Writing to a private mapping gives each page a copy that exists only in memory. Once it is
    // read-only again, its access flags equal those of the other mapping and only the Anonymous
    // size tells them apart.
    std::memset(written, 'W', size_t(size));
    ASSERT_EQ(mprotect(written, size_t(size), PROT_READ), 0);
    ASSERT_GT(residentOf(clean).first, 0);
    ASSERT_GT(residentOf(written).second, 0);

    const VT::FilePageTrimmer::Result result = VT::FilePageTrimmer::trimSelf();
    EXPECT_GT(result.mappings, 0);
    // A lower bound, because the program's own libraries may be trimmed in the same call.
    EXPECT_GE(result.residentKb, size / 1024);
    // Has to come before the comparison, which reads the pages and so brings them back into
    // memory.
    EXPECT_EQ(residentOf(clean).first, 0);
    EXPECT_EQ(std::memcmp(clean, content.constData(), size_t(size)), 0);
    // Had these pages been dropped, the letters of the file would show here instead of 'W'.
    EXPECT_EQ(std::memcmp(written, QByteArray(size, 'W').constData(), size_t(size)), 0);

    munmap(clean, size_t(size));
    munmap(written, size_t(size));
}

} // namespace
