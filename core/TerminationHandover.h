#pragma once

#include <QObject>

class QSocketNotifier;

namespace VT {

// Receives on the main thread what onTerminationSignal hands over: for every
// signal it logs "Received signal (%1): triggering process termination." at
// FATAL and posts a quit event to the application object. The application
// object owns one as its child; while none exists, termination signals are
// not acted upon. Create it on the main thread, at most one at a time.
class TerminationHandover : public QObject
{
    Q_OBJECT
public:
    explicit TerminationHandover(QObject *parent);
    ~TerminationHandover() override;

private:
    void readSignals();

    QSocketNotifier *m_notifier = nullptr;
};

} // namespace VT
