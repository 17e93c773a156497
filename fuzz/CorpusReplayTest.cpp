// Every committed input of one fuzz target (its corpus, and the inputs kept
// from crashes once they were mended) goes through the target's own entry
// point in the ordinary build, so that a codec change that breaks on one of
// them fails ctest, not only a fuzzing run.
#include "testing/TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

#define VT_TEXT(name) #name
#define VT_TEXT_OF(name) VT_TEXT(name)

// Named after the target (VTCLD_FUZZ_TARGET, a bare word): every committed
// input is read to its end without a fault.
TEST(FuzzCorpus, VTCLD_FUZZ_TARGET)
{
    const QString target = QStringLiteral(VT_TEXT_OF(VTCLD_FUZZ_TARGET));
    QStringList files;
    for (const char *kind : {"corpus", "crashes"}) {
        const QDir dir(vttest::sourceDir() + QStringLiteral("/fuzz/%1/%2").arg(QLatin1String(kind), target));
        for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden, QDir::Name))
            files << dir.filePath(name);
    }
    ASSERT_FALSE(files.isEmpty()) << "no corpus for " << target.toStdString();

    int argc = 0;
    char **argv = nullptr;
    LLVMFuzzerInitialize(&argc, &argv);
    for (const QString &file : files) {
        SCOPED_TRACE(file.toStdString());
        const QByteArray data = vttest::readFile(file);
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(data.constData()), size_t(data.size())), 0);
    }
}

} // namespace
