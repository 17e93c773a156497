#include "QtClient/Catalog/tests/CatalogTestRoot.h"
#include "QtClient/Catalog/tests/SaverSteps.h"
#include "testing/TestSupport.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace {

// The last step whose line of the kind the saver printed; 0 for none.
quint32 lastStep(const QByteArray &output, const QByteArray &kind)
{
    quint32 last = 0;
    for (const QByteArray &line : output.split('\n'))
        if (line.startsWith(kind + ' '))
            last = line.mid(kind.size() + 1).toUInt();
    return last;
}

// A process that saves its catalog again and again is killed at random
// points; each next start must find the state of the last save that
// returned true, or of the one under way.
TEST(CatalogCrash, EveryStartFindsTheLastSaveOrTheOneUnderWay)
{
    CatalogTestRoot replayRoot;
    ASSERT_TRUE(replayRoot.isValid());
    VT::Catalog replay; // an empty root: replays the steps in memory
    quint32 replayed = 0;
    auto expectedAt = [&](quint32 step) {
        EXPECT_GE(step, replayed);
        while (replayed < step)
            applySaverStep(replay, ++replayed);
        return canonical(replay.fileContent());
    };

    QTemporaryDir saverRoot;
    ASSERT_TRUE(saverRoot.isValid());
    const QString saver = vttest::binaryDir() + QStringLiteral("/QtClient/Catalog/catalog_saver");
    QRandomGenerator random(20261217);
    quint32 reached = 0;
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        QProcess process;
        process.start(saver, {saverRoot.path(), saverRoot.filePath(QStringLiteral("xdg"))});
        ASSERT_TRUE(process.waitForStarted(30000)) << process.errorString().toStdString();
        const quint32 wanted = reached + 1 + random.bounded(4u);
        QByteArray output;
        QDeadlineTimer deadline(60000);
        while (lastStep(output, "done") < wanted && !deadline.hasExpired() && process.state() == QProcess::Running) {
            process.waitForReadyRead(1000);
            output += process.readAllStandardOutput();
        }
        // Somewhere in the saves that follow.
        QElapsedTimer spin;
        spin.start();
        const qint64 spinNs = qint64(random.bounded(3000u)) * 1000;
        while (spin.nsecsElapsed() < spinNs) { }
        process.kill();
        ASSERT_TRUE(process.waitForFinished(30000));
        output += process.readAllStandardOutput();
        const quint32 done = lastStep(output, "done");
        const quint32 begun = lastStep(output, "begin");
        ASSERT_GE(done, wanted) << process.readAllStandardError().toStdString();

        VT::Paths::Settings settings = VT::Paths::settings();
        settings.dataRoot = saverRoot.path();
        vttest::PathsOverride paths(settings);
        VT::Catalog next(VT::Catalog::Access::ReadWrite);
        const quint32 found = quint32(next.modelNumber());
        ASSERT_TRUE(found == done || (begun > done && found == begun))
            << "found " << found << ", last done " << done << ", last begun " << begun;
        ASSERT_EQ(canonical(next.fileContent()).toHex(), expectedAt(found).toHex());
        reached = found;
    }
}

} // namespace
