// Unpacks a large fileset with the daemon's zstd readers and with `zstd -d`
// from the same files in the same run: an HTTPS fileset data file (one frame
// per file, as the server publishes them) into the files of the data store,
// and one zstd stream (as containers and indexes travel) into one file. Each
// iteration runs the command and the reader back to back, so both meet the
// same machine load, taking turns at going first. Counters:
//   ratio           zstd -d time / reader time (1 or more: the reader is as fast)
//   reader_MiBps, zstd_MiBps   unpacked bytes per second
// Run by hand:
//     build/bench/zstd_unpack_bench [--benchmark_filter=...]
// VTCLD_BENCH_UNPACK_MIB sets the fileset size (default 512), in files of
// 1 to 8 MiB.

#include "transfer/ZstdFilesetExtractor.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

constexpr qint64 kMiB = 1024 * 1024;

struct Setup
{
    QTemporaryDir dir;
    qint64 unpackedBytes = 0;
    QString dataFile;   // frames of every file, back to back
    QString streamFile; // every file in one stream
    gpb_https_filesets::DataIndexEntry entries;
};

Setup *setup = nullptr;

std::filesystem::path fsPath(const QString &path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// Text-like content: words from a small vocabulary with random numbers, about
// as compressible as the scripts, documents and binaries of a fileset.
QByteArray fileContent(qint64 size, QRandomGenerator &random)
{
    static const char *const words[] = {"fileset",
                                        "install ",
                                        "payload",
                                        "vtcld ",
                                        "\x7f"
                                        "ELF\x02\x01",
                                        "config=",
                                        "/usr/local/",
                                        "0000",
                                        "library",
                                        "\n"};
    QByteArray bytes;
    bytes.reserve(size);
    while (bytes.size() < size) {
        bytes += words[random.bounded(10)];
        bytes += QByteArray::number(random.generate() % 100000);
    }
    bytes.truncate(size);
    return bytes;
}

QByteArray zstd(const QStringList &arguments, const QByteArray &input, bool *ok)
{
    QProcess process;
    process.start(QStringLiteral("zstd"), arguments);
    process.write(input);
    process.closeWriteChannel();
    *ok = process.waitForFinished(600000) && process.exitCode() == 0;
    return process.readAllStandardOutput();
}

// Seconds of `zstd -d` of the input into the output, negative on failure.
double zstdDecompress(const QString &input, const QString &output)
{
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.start(QStringLiteral("zstd"), {QStringLiteral("-q"), QStringLiteral("-d"), QStringLiteral("-f"), input,
                                           QStringLiteral("-o"), output});
    if (!process.waitForFinished(600000) || process.exitCode() != 0)
        return -1;
    return timer.nsecsElapsed() / 1e9;
}

void report(benchmark::State &state, double readerSeconds, double zstdSeconds)
{
    const double mib = double(setup->unpackedBytes) / kMiB * double(state.iterations());
    state.counters["reader_MiBps"] = mib / readerSeconds;
    state.counters["zstd_MiBps"] = mib / zstdSeconds;
    state.counters["ratio"] = zstdSeconds / readerSeconds;
}

// Each iteration runs `zstd -d` of the input and the reader, in turns first;
// both timed.
template<typename Reader>
void runBeside(benchmark::State &state, const QString &input, Reader reader)
{
    const QString single = setup->dir.filePath(QStringLiteral("zstd-out"));
    double readerSeconds = 0;
    double zstdSeconds = 0;
    bool readerFirst = false;
    for (auto _ : state) {
        // The one that runs second meets the write-back of the first one's
        // output: taking turns shares that cost evenly.
        auto runReader = [&] {
            QElapsedTimer timer;
            timer.start();
            try {
                reader();
            } catch (const std::exception &e) {
                state.SkipWithError(e.what());
                return false;
            }
            readerSeconds += timer.nsecsElapsed() / 1e9;
            return true;
        };
        if (readerFirst && !runReader())
            return;
        const double command = zstdDecompress(input, single);
        if (command < 0) {
            state.SkipWithError("zstd -d failed");
            return;
        }
        zstdSeconds += command;
        if (!readerFirst && !runReader())
            return;
        readerFirst = !readerFirst;
    }
    report(state, readerSeconds, zstdSeconds);
}

void BM_UnpackDataFileIntoStore(benchmark::State &state)
{
    const QString store = setup->dir.filePath(QStringLiteral("store"));
    QDir().mkpath(store);
    runBeside(state, setup->dataFile, [&store] {
        ZstdFilesetExtractor(fsPath(setup->dataFile), setup->entries)
            .extractFiles([&store](const gpb_https_filesets::FileIndexEntry &entry) {
                return fsPath(store + QStringLiteral("/VT%1").arg(entry.file_id()));
            });
    });
}

void BM_UnpackOneStream(benchmark::State &state)
{
    const QString ours = setup->dir.filePath(QStringLiteral("reader-out"));
    runBeside(state, setup->streamFile, [&ours] { ZstdExtractor(fsPath(setup->streamFile)).extract(fsPath(ours)); });
}

BENCHMARK(BM_UnpackDataFileIntoStore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);
BENCHMARK(BM_UnpackOneStream)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

bool prepare(Setup &local, qint64 totalBytes)
{
    QRandomGenerator random(30);
    QFile data(local.dir.filePath(QStringLiteral("data.zst")));
    QFile whole(local.dir.filePath(QStringLiteral("whole.bin")));
    if (!data.open(QIODevice::WriteOnly) || !whole.open(QIODevice::WriteOnly))
        return false;
    for (quint64 id = 1; local.unpackedBytes < totalBytes; ++id) {
        const QByteArray content =
            fileContent(std::min<qint64>(totalBytes - local.unpackedBytes, kMiB + random.bounded(7 * kMiB)), random);
        bool ok = false;
        const QByteArray frame = zstd({QStringLiteral("-3"), QStringLiteral("-c")}, content, &ok);
        if (!ok)
            return false;
        data.write(frame);
        whole.write(content);
        auto *entry = local.entries.add_entries();
        entry->set_file_id(id);
        entry->set_compressed_data_size(quint64(frame.size()));
        local.unpackedBytes += content.size();
    }
    data.close();
    whole.close();
    local.dataFile = data.fileName();
    local.streamFile = local.dir.filePath(QStringLiteral("whole.zst"));
    QProcess process;
    process.start(QStringLiteral("zstd"), {QStringLiteral("-q"), QStringLiteral("-3"), QStringLiteral("-f"),
                                           whole.fileName(), QStringLiteral("-o"), local.streamFile});
    return process.waitForFinished(600000) && process.exitCode() == 0;
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    Setup local;
    setup = &local;
    bool ok = false;
    const qint64 mib = qEnvironmentVariableIntValue("VTCLD_BENCH_UNPACK_MIB", &ok);
    if (!prepare(local, (ok && mib > 0 ? mib : 512) * kMiB)) {
        std::fprintf(stderr, "cannot prepare the fileset with zstd\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
