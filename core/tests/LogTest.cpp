/*
 * Drives the process-wide log through its static functions and reads the resulting files back. The
 * tests cover how a configured level becomes a threshold, the layout of header and lines, rotation
 * into numbered files and the empty path. Since level, limits and open file are shared by the
 * whole process, the fixture resets them before each test and restores them afterwards.
 */
#include "core/Log.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

class LogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Closes whatever log was open, so the test's own initialize() starts with a new file in
        // the temporary folder.
        VT::Log::close();
        VT::Log::setMaxFileSize(VT::Log::kDefaultMaxFileSize);
        VT::Log::setMaxFileCount(VT::Log::kDefaultMaxFileCount);
    }
    void TearDown() override
    {
        VT::Log::close();
        VT::Log::setMaxFileSize(VT::Log::kDefaultMaxFileSize);
        VT::Log::setMaxFileCount(VT::Log::kDefaultMaxFileCount);
        // The saved values were read when the fixture was constructed, before SetUp() and the test
        // body. The empty path means no file is opened again.
        VT::Log::initialize(QString(), m_level, m_echo, m_component);
    }
    QString path(const QString &name) const { return dir.filePath(name); }
    QTemporaryDir dir;

private:
    // The log's own tests set it up themselves; what they change is put back.
    const int m_level = VT::Log::level();
    const bool m_echo = VT::Log::echoes();
    const QByteArray m_component = VT::Log::component();
};

TEST_F(LogTest, ConfiguredLevelMapsOntoThreshold)
{
    // A configured level drops to the nearest threshold at or below it: 98 becomes 10 and 100
    // becomes 99. Below 5 it becomes 0, and values above 101 stay at 101.
    const struct
    {
        int configured, threshold;
    } cases[] = {{-3, 0},  {4, 0},   {5, 5},   {6, 5},    {7, 7},     {9, 7},     {10, 10},
                 {50, 10}, {98, 10}, {99, 99}, {100, 99}, {101, 101}, {5000, 101}};
    for (const auto &c : cases) {
        VT::Log::setLevel(c.configured);
        EXPECT_EQ(VT::Log::level(), c.threshold) << c.configured;
    }
    VT::Log::setLevel(4);
    // Level 4 turns into threshold 0, which silences even fatal messages.
    EXPECT_FALSE(VT::Log::isEnabled(VT::Log::Fatal));
    VT::Log::setLevel(6);
    EXPECT_TRUE(VT::Log::isEnabled(VT::Log::Fatal));
    EXPECT_FALSE(VT::Log::isEnabled(VT::Log::Warn));
}

TEST_F(LogTest, LineFormatHeaderAndUnnamedThreads)
{
    const QString file = path(QStringLiteral("sub/folder/vtcld.log")); // folder made on first open
    VT::Log::initialize(file, 101, false, "CLIENT");
    VT::Log::write(VT::Log::Info, QStringLiteral("[test] hello"));
    // No name belongs to level 6, so its field in the line stays empty.
    VT::Log::write(6, QStringLiteral("odd level"));
    VT::Log::write(VT::Log::Trace, QStringLiteral("trace"));
    QThread *t = QThread::create([] { VT::Log::write(VT::Log::Warn, QStringLiteral("from thread")); });
    t->start();
    // Waiting makes sure the thread's line is written before the level changes and the file is
    // read, and a QThread must have finished before it is deleted.
    t->wait();
    delete t;
    VT::Log::setLevel(10);
    VT::Log::write(VT::Log::Debug, QStringLiteral("suppressed"));

    // Nothing is flushed or closed first, so each line must have reached the file by the time
    // write() returns.
    const QList<QByteArray> lines = vttest::readFile(file).split('\n');
    ASSERT_GE(lines.size(), 5);
    EXPECT_EQ(lines[0], "============= HEADER =============");
    const QRegularExpression time(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d{1,2}:\\d\\d:\\d\\d\\.\\d{3}\\|"));
    EXPECT_TRUE(time.match(QString::fromUtf8(lines[1])).hasMatch()) << lines[1].constData();
    EXPECT_TRUE(lines[1].endsWith("|main|INFO|CLIENT|[test] hello"));
    EXPECT_TRUE(lines[2].endsWith("|main||CLIENT|odd level"));
    EXPECT_TRUE(lines[3].endsWith("|main|TRACE|CLIENT|trace"));
    EXPECT_TRUE(lines[4].endsWith("|WARN|CLIENT|from thread"));
    EXPECT_TRUE(lines[4].contains(".") && lines[4].contains("||WARN|")) << lines[4].constData();
    EXPECT_FALSE(vttest::readFile(file).contains("suppressed"));
}

TEST_F(LogTest, RotationShiftsNumberedFilesAndKeepsGaps)
{
    const QString base = path(QStringLiteral("vtcld.log"));
    auto name = [&](int k) { return base + QLatin1Char('.') + QString::number(k); };
    // Each old file holds its own number, so its content shows where it ended up. Leaving out .3
    // creates the gap.
    for (int k = 1; k <= 10; ++k) {
        if (k == 3)
            continue;
        QFile f(name(k));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::number(k));
    }
    VT::Log::setMaxFileSize(200);
    VT::Log::initialize(base, 99, false, "CLIENT");
    // Writes until .1 no longer holds the old "1", which stops right after the first rotation. One
    // more line would break the header-only check on the new base file.
    while (!QFile::exists(name(1)) || vttest::readFile(name(1)).startsWith('1'))
        VT::Log::write(VT::Log::Info, QStringLiteral("x").repeated(40));

    EXPECT_EQ(vttest::readFile(base), "============= HEADER =============\n");
    EXPECT_TRUE(vttest::readFile(name(1)).startsWith("============= HEADER ============="));
    EXPECT_GT(vttest::readFile(name(1)).size(), 200); // the line that crossed the limit stays in the rotated file
    EXPECT_EQ(vttest::readFile(name(2)), "1");
    EXPECT_EQ(vttest::readFile(name(3)), "2");
    EXPECT_FALSE(QFile::exists(name(4))); // the gap moves up by one
    EXPECT_EQ(vttest::readFile(name(5)), "4");
    EXPECT_EQ(vttest::readFile(name(10)), "9"); // the former .10 is gone
    EXPECT_FALSE(QFile::exists(name(11)));
}

TEST_F(LogTest, EmptyPathOpensNothing)
{
    VT::Log::initialize(QString(), 99, false, "CLIENT");
    VT::Log::write(VT::Log::Info, QStringLiteral("nowhere"));
    EXPECT_TRUE(VT::Log::filePath().isEmpty());
}

} // namespace
