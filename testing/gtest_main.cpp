#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

// Tests run with a QCoreApplication so that event loops, timers and queued
// signals behave as in the daemon; the main thread carries the daemon's name.
// The system-wide and the user's settings stores point into folders of this
// run, so that no in-process test writes the machine's own (/etc/xdg,
// ~/.config); tests that need a store in a place of their own still set it
// themselves.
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
    QTemporaryDir userSettings;
    if (!userSettings.isValid())
        qFatal("no temporary folder for the user settings: %s", qPrintable(userSettings.errorString()));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, userSettings.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, userSettings.path());
    // The user-scope store (the status service's last contact time) too.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, systemSettings.path() + QStringLiteral("/user"));
    return RUN_ALL_TESTS();
}
