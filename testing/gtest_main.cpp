#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

// Tests run with a QCoreApplication so that event loops, timers and queued
// signals behave as in the daemon; the main thread carries the daemon's name.
// The system-wide settings store points into a folder of this run, so that no
// in-process test writes the machine's own (/etc/xdg); tests that need that
// store in a place of their own still set it themselves.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    QThread::currentThread()->setObjectName(QStringLiteral("main"));
    QTemporaryDir systemSettings;
    if (!systemSettings.isValid())
        qFatal("no temporary folder for the system-wide settings: %s", qPrintable(systemSettings.errorString()));
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, systemSettings.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, systemSettings.path());
    // The user-scope store (the status service's last contact time) too.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, systemSettings.path() + QStringLiteral("/user"));
    return RUN_ALL_TESTS();
}
