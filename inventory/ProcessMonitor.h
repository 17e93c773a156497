#pragma once

#include <QObject>

// Watches which applications run, so that application records may carry
// their usage. This platform records nothing: the monitor's existence only
// says that the server allows usage to be collected.
class ProcessMonitor : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~ProcessMonitor() override;
};
