#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

// Tests run with a QCoreApplication so that event loops, timers and queued
// signals behave as in the daemon; the main thread carries the daemon's name.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    QThread::currentThread()->setObjectName(QStringLiteral("main"));
    return RUN_ALL_TESTS();
}
