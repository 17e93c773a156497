#pragma once

#include <QCoreApplication>

// The service's application object. Lives on main's stack for the whole
// service run; argc is kept by reference and must outlive it.
class VTClientApplication : public QCoreApplication
{
    Q_OBJECT

public:
    VTClientApplication(int &argc, char **argv);
    ~VTClientApplication() override;

    // A std::exception thrown while an event is handled is logged at FATAL
    // ("Caught exception: %1") and the event counts as not handled; the event
    // loop goes on. Other exceptions pass.
    bool notify(QObject *receiver, QEvent *event) override;
};
