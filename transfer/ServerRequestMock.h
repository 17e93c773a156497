#pragma once

#include "transfer/TornelRequest.h"

#include <QByteArray>
#include <QList>
#include <QObject>

namespace VT {

// A canned answer to server requests for QA runs: while any mock exists the
// server connection answers every request from the mocks and touches no
// network. Mocks register themselves in the process-wide registry when made
// and leave it when destroyed; the first one made switches QA mode on for
// the rest of the process. The daemon itself never makes one.
class ServerRequestAbstractMock : public QObject
{
    Q_OBJECT
public:
    explicit ServerRequestAbstractMock(QObject *parent = nullptr);
    ~ServerRequestAbstractMock() override;

    int hitCount() const { return m_hitCount; }

public slots:
    // Counts the hit and logs it.
    virtual void onMatched(const TornelRequest &header, const QByteArray &answer);

public:
    virtual bool matches(const TornelRequest &header, const QByteArray &payload) const = 0;
    virtual QByteArray answer(const TornelRequest &header) = 0;

private:
    int m_hitCount = 0;
};

// The live mocks, oldest first.
QList<ServerRequestAbstractMock *> qaMockRegistry();
// Whether a mock was ever made in this process.
bool qaMockModeEnabled();
// Switches QA mode on for the rest of the process; every kind of mock calls
// it when made.
void switchQaModeOn();
// Requests that no mock answered in QA mode.
int unmatchedMockRequests();
void countUnmatchedMockRequest();

} // namespace VT
