#include "servers/KioskServer.h"

#include "core/AnalyticsManager.h"

namespace {
struct AppRequestCounter
{
    KioskServer::AppRequest request;
    const char *counter;
};
constexpr AppRequestCounter kAppRequestCounters[] = {
    {KioskServer::AppRequest::Install, "kiosk2_install_app_requests"},
    {KioskServer::AppRequest::Uninstall, "kiosk2_uninstall_app_requests"},
    {KioskServer::AppRequest::Reinstall, "kiosk2_reinstall_app_requests"},
};
} // namespace

KioskServer::KioskServer(QObject *parent)
    : QObject(parent)
{ }

KioskServer::~KioskServer() = default;

void KioskServer::countAppRequest(AppRequest request)
{
    for (const auto &row : kAppRequestCounters)
        if (row.request == request)
            VT::AnalyticsManager::instance()->increment(QLatin1String(row.counter), 1);
}

void KioskServer::sendUserNotifications(int clientId, const QString &requestId,
                                        const QList<notifications::UserNotification> &notifications)
{
    m_sent.append({clientId, requestId, notifications});
}

void KioskServer::sendNewUserNotifications()
{
    ++m_newNotificationSignals;
}
