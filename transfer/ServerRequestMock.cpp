/*
 * Keeps the process-wide list of live mocks, the QA mode flag and the count of unanswered
 * requests. Mocks add and remove themselves under the registry's mutex, while the flag and the
 * counter are atomics that need no lock.
 */
#include "transfer/ServerRequestMock.h"

#include "core/Log.h"
#include "core/TextHelpers.h"

#include <QMutex>

#include <atomic>

namespace VT {

namespace {

struct Registry
{
    QMutex mutex;
    QList<ServerRequestAbstractMock *> mocks;
};

// Built on first use, so a mock created during static initialisation of another source file
// already finds a working registry.
Registry &registry()
{
    static Registry r;
    return r;
}

std::atomic<bool> s_mockMode{false};
std::atomic<int> s_unmatched{0};

} // namespace

ServerRequestAbstractMock::ServerRequestAbstractMock(QObject *parent)
    : QObject(parent)
{
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    r.mocks.append(this);
    switchQaModeOn();
}

ServerRequestAbstractMock::~ServerRequestAbstractMock()
{
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    r.mocks.removeOne(this);
}

void ServerRequestAbstractMock::onMatched(const TornelRequest &header, const QByteArray &answer)
{
    ++m_hitCount;
    VT_LOG(Log::Debug, QStringLiteral("Found QA mock for request %1. Returning mocked answer with length = %2")
                           .arg(fourCharCode(quint32(header.requestType)))
                           .arg(answer.size()));
}

QList<ServerRequestAbstractMock *> qaMockRegistry()
{
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    // Callers get their own list and can walk it without holding the mutex; the mocks in it are
    // not owned.
    return r.mocks;
}

bool qaMockModeEnabled()
{
    return s_mockMode;
}

void switchQaModeOn()
{
    s_mockMode = true;
}

int unmatchedMockRequests()
{
    return s_unmatched;
}

void countUnmatchedMockRequest()
{
    ++s_unmatched;
}

} // namespace VT
