/*
 * Checks the reader and writer of stored security records against bytes built independently in
 * Python. The records helper turns arguments of count, entries written and cut length into byte
 * arrays. The first test reads a whole record, looks at its fields and expects the writer to give
 * back the same bytes, while the second feeds in damaged records and checks how many entries
 * survive.
 */
#include "core/SecurityDescriptor.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <iterator>

namespace {

// Stored forms built from the layout by Python's struct module, one line of
// hexadecimal per argument "<entry count field>,<entries written>,<cut to
// bytes or -1>".
const char *const kRecordWriter = R"(
import struct, sys
block = lambda b: struct.pack(">I", len(b)) + b
for argument in sys.argv[1:]:
    count, written, cut = (int(a) for a in argument.split(","))
    first, second = b"\x01\x02\x03", b""
    out = struct.pack(">iiii", len(first), len(second), count, -7) + block(first) + block(second)
    for n in range(written):
        words = [n + 1] * 5 + [-(n + 1)] * 3 + [0xfffffff0 + n] * 23
        out += struct.pack(">5I3i23I", *words) + block(bytes([n]) * (n + 1))
    print((out[:cut] if cut >= 0 else out).hex())
)";

QList<QByteArray> records(const QStringList &arguments)
{
    QList<QByteArray> result;
    const QByteArray output = vttest::outputOrFail(
        QStringLiteral("python3"), QStringList{QStringLiteral("-c"), QString::fromLatin1(kRecordWriter)} + arguments);
    // Blank lines are dropped, including the piece after the last newline. A record cut to no
    // bytes would vanish too, so callers check the count.
    for (const QByteArray &line : output.split('\n'))
        if (!line.isEmpty())
            result.append(QByteArray::fromHex(line));
    return result;
}

TEST(SecurityRecord, ReadsTheStoredFormAndWritesItBack)
{
    const QList<QByteArray> storedForms = records({QStringLiteral("2,2,-1")});
    ASSERT_EQ(storedForms.size(), 1);
    const QByteArray &stored = storedForms[0];
    bool ok = false;
    const VT::SecurityDescriptor descriptor = VT::readSecurityRecord(stored, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(descriptor.control, -7);
    EXPECT_EQ(descriptor.firstBlock, QByteArray("\x01\x02\x03"));
    EXPECT_TRUE(descriptor.secondBlock.isEmpty());
    ASSERT_EQ(descriptor.entries.size(), 2);
    // The second entry is written with n = 1: five words of 2, three of -2, then 23 words of
    // 0xfffffff1. Index 30 is the last of those 31 words.
    EXPECT_EQ(descriptor.entries[1].words[0], 2u);
    EXPECT_EQ(qint32(descriptor.entries[1].words[5]), -2);
    EXPECT_EQ(descriptor.entries[1].words[30], 0xfffffff1u);
    EXPECT_EQ(descriptor.entries[1].data, QByteArray("\x01\x01", 2));
    EXPECT_EQ(VT::writeSecurityRecord(descriptor), stored);

    // An empty descriptor is stored as no bytes at all, and reading no bytes counts as success,
    // not as a cut header.
    EXPECT_TRUE(VT::writeSecurityRecord(VT::SecurityDescriptor()).isEmpty());
    EXPECT_TRUE(VT::readSecurityRecord(QByteArray(), &ok).isEmpty());
    EXPECT_TRUE(ok);
}

TEST(SecurityRecord, CorruptRecordsStopAtTheFirstError)
{
    // The header and both blocks take 27 bytes; an entry 128 and its block.
    const struct
    {
        const char *what;
        const char *argument;
        // Entries still returned after the failure. For the cut at 285, the first entry ends at 27
        // + 129 = 156 and the second's words and length at 284, so one of its two data bytes is
        // left and only the first entry is kept.
        int entries;
    } cases[] = {
        {"more entries than bytes", "1000000,1,-1", 0},
        {"negative entry count", "-1,0,-1", 0},
        {"cut inside the second entry's block", "2,2,285", 1},
        {"cut inside the header", "0,0,10", 0},
    };
    QStringList arguments;
    for (const auto &c : cases)
        arguments.append(QString::fromLatin1(c.argument));
    const QList<QByteArray> bytes = records(arguments);
    ASSERT_EQ(bytes.size(), qsizetype(std::size(cases)));
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // Starts as true, so that the false expected below can only come from the reader.
        bool ok = true;
        const VT::SecurityDescriptor descriptor = VT::readSecurityRecord(bytes[i], &ok);
        EXPECT_FALSE(ok) << cases[i].what;
        EXPECT_EQ(descriptor.entries.size(), cases[i].entries) << cases[i].what;
    }
}

} // namespace
