#pragma once

#include <QFuture>
#include <QString>
#include <QStringList>

// Marks an event on the server's dashboard: createSingleAnnotation opens an
// annotation (tags, description, start time) and updateAnnotation closes the
// newest one with an end time. Both requests run on Qt's global thread pool
// against VT::DjangoService::instance(), so the caller never waits; the
// update waits on its pool thread for the creation and reuses the id the
// server gave.
//
// Not locked: call both operations from one thread. The tasks copy what
// they need, so the handler may go away while they run.
class DashboardAnnotationHandler
{
public:
    void createSingleAnnotation(const QStringList &tags, const QString &description);
    void updateAnnotation(const QStringList &tags, const QString &description);

    // The newest creation: its result is the annotation's id, 0 when none
    // was created. A new handler's future counts as canceled.
    QFuture<long long> pendingCreation() const { return m_pendingCreation; }

private:
    QFuture<long long> m_pendingCreation;
};
