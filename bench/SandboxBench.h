#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace vtbench {

// Benchmarks of the real vtcld run it through testing/Sandbox, which finds
// the binary and the scripts through the variables ctest sets; run by hand,
// they point at the tree the benchmark was built from.
inline void pointSandboxAtBuildTree()
{
    if (qEnvironmentVariableIsEmpty("VTCLD_BINARY_DIR"))
        qputenv("VTCLD_BINARY_DIR", QByteArray(VTCLD_BENCH_BINARY_DIR));
    if (qEnvironmentVariableIsEmpty("VTCLD_SOURCE_DIR"))
        qputenv("VTCLD_SOURCE_DIR", QByteArray(VTCLD_BENCH_SOURCE_DIR));
}

} // namespace vtbench
