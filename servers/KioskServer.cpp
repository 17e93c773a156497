/*
 * Connects the kiosk thread with the controller and the rest of the program, and keeps the list of
 * user logins. The constructor loads the list from the system settings; start then creates the
 * thread, whose login and logout signals update the list through slotUserLogin and slotUserLogout.
 * The list and the permission to collect it share m_loginsMutex. Without that permission the list
 * is neither stored nor handed out, and saveUserLogins removes what was stored before.
 */
#include "servers/KioskServer.h"

#include "core/AnalyticsManager.h"
#include "core/JsonHelpers.h"
#include "core/Log.h"
#include "servers/KioskServerController.h"
#include "servers/KioskServerThread.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>

#include <algorithm>
#include <memory>

namespace {
struct AppRequestCounter
{
    KioskServer::AppRequest request;
    const char *counter;
};
// A request without a row here is not counted by countAppRequest, and no error is reported.
constexpr AppRequestCounter kAppRequestCounters[] = {
    {KioskServer::AppRequest::Install, "kiosk2_install_app_requests"},
    {KioskServer::AppRequest::Uninstall, "kiosk2_uninstall_app_requests"},
    {KioskServer::AppRequest::Reinstall, "kiosk2_reinstall_app_requests"},
};
const QString kUserLoginsKey = QStringLiteral("KioskServerUserLogins");

// The system-scope settings of the organisation, without an application.
std::unique_ptr<QSettings> userLoginSettings()
{
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::SystemScope, QStringLiteral("Vantrell"));
}

// Null when no login has the name, which must match exactly, case included. The pointer leads into
// the vector, so the caller keeps m_loginsMutex locked while using it and does not add to the
// vector meanwhile.
VTIUserLogin *findLogin(std::vector<VTIUserLogin> &logins, const QString &name)
{
    for (VTIUserLogin &login : logins)
        if (login.username() == name)
            return &login;
    return nullptr;
}

} // namespace

// Drops the codes 0 to 31 and 127, tabs and line breaks among them, and keeps everything else:
// "kim" followed by a tab becomes "kim". Logins are stored and looked up under names cleaned this
// way, so both sides must use it.
QString deleteControlCodes(const QString &s)
{
    QString result;
    result.reserve(s.size());
    for (const QChar c : s)
        if (c.unicode() > 31 && c.unicode() != 127)
            result.append(c);
    if (result != s)
        VT_LOG(VT::Log::Debug, QStringLiteral("[%1] stripped control codes, result string: %2")
                                   .arg(QStringLiteral("deleteControlCodes"), result));
    return result;
}

KioskServer::KioskServer(QObject *parent)
    : QObject(parent)
    , m_controller(new KioskServerController)
{
    // Queued signals between the kiosk thread and this object carry their arguments as meta types,
    // so these are registered before start makes any connection.
    qRegisterMetaType<QGeoPositionInfoSource::Error>("QGeoPositionInfoSource::Error");
    qRegisterMetaType<QGeoPositionInfo>("QGeoPositionInfo");
    qRegisterMetaType<gpb_kiosk::Request>("gpb_kiosk::Request");
    qRegisterMetaType<gpb_kiosk::ControllerState>("gpb_kiosk::ControllerState");
    qRegisterMetaType<KioskStatePtr>("KioskStatePtr");
    qRegisterMetaType<notifications::Message>("notifications::Message");
    qRegisterMetaType<std::vector<notifications::Message>>("std::vector<notifications::Message>");
    loadUserLogins();
}

KioskServer::~KioskServer()
{
    // The thread first: its sockets' last logouts arrive queued and are
    // dropped with this object, so the list is saved as it stands.
    saveUserLogins();
    delete m_thread;
    delete m_controller;
}

void KioskServer::start()
{
    // A second call keeps the running thread and does not double the connections below.
    if (m_thread)
        return;
    m_thread = new KioskServerThread;
    m_thread->start(QThread::InheritPriority);
    VT_LOG(VT::Log::Debug, QStringLiteral("KioskServerThread started"));
    connect(m_thread, &KioskServerThread::userLogin, this, &KioskServer::slotUserLogin);
    connect(m_thread, &KioskServerThread::userLogout, this, &KioskServer::slotUserLogout);
    connect(m_thread, &KioskServerThread::requestReceived, m_controller, &KioskServerController::submitRequest);
    connect(m_controller, &KioskServerController::stateChanged, m_thread, &KioskServerThread::slotUpdateState);
    connect(m_thread, &KioskServerThread::geoLocationError, this, &KioskServer::geoLocationError);
    connect(m_thread, &KioskServerThread::geoLocationUpdated, this, &KioskServer::geoLocationUpdated);
    connect(this, &KioskServer::tvSessionRequested, m_thread, &KioskServerThread::startTVSession);
    connect(this, &KioskServer::sendNewUserNotificationsToKiosks, m_thread,
            &KioskServerThread::sendNewUserNotifications);
    connect(m_thread, &KioskServerThread::userNotificationsRequested, this, &KioskServer::userNotificationsRequested);
    connect(m_thread, &KioskServerThread::userNotificationAcknowledged, this,
            &KioskServer::userNotificationAcknowledged);
    connect(this, &KioskServer::sendUserNotifications, m_thread, &KioskServerThread::sendUserNotifications);
}

void KioskServer::countAppRequest(AppRequest request)
{
    for (const auto &row : kAppRequestCounters)
        if (row.request == request)
            VT::AnalyticsManager::instance()->increment(QLatin1String(row.counter), 1);
}

void KioskServer::sendNewUserNotifications()
{
    emit sendNewUserNotificationsToKiosks();
}

void KioskServer::setUserDataCollectionAllowed(bool allowed)
{
    {
        // The lock ends with this block because saveUserLogins takes the same mutex itself.
        const QMutexLocker lock(&m_loginsMutex);
        m_userDataCollectionAllowed = allowed;
    }
    // Stored logins go as soon as the server forbids collecting them.
    if (!allowed)
        saveUserLogins();
}

void KioskServer::loadUserLogins()
{
    // A missing key gives empty bytes, which parse to a null document and so to an empty list.
    const QByteArray bytes = userLoginSettings()->value(kUserLoginsKey).toByteArray();
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    const QMutexLocker lock(&m_loginsMutex);
    m_userLogins = VTIBaseClass::fromVariantList<VTIUserLogin>(document.array().toVariantList());
    // Cleaned again on loading, so that a stored name with control codes still matches the cleaned
    // name of the next login.
    for (VTIUserLogin &login : m_userLogins)
        login.setUsername(deleteControlCodes(login.username()));
}

void KioskServer::saveUserLogins()
{
    const std::unique_ptr<QSettings> settings = userLoginSettings();
    const QMutexLocker lock(&m_loginsMutex);
    // A permission that was never set counts as refused. In that case, or with an empty list, the
    // key is removed rather than written empty.
    if (m_userLogins.empty() || !m_userDataCollectionAllowed.value_or(false)) {
        settings->remove(kUserLoginsKey);
        return;
    }
    settings->setValue(kUserLoginsKey, VT::variantToJsonBytes(VTIBaseClass::toVariantList(m_userLogins)));
}

// Users now logged in come first, the earliest login leading, then the others, the latest logout
// leading. With A in since 9:00, B in since 8:00, C out at 10:00 and D out at 11:00 the result is
// B, A, D, C. Equal dates keep their order in the list. The result holds copies, so the caller
// needs no lock.
std::vector<VTIUserLogin> KioskServer::sortedUserLogins() const
{
    const QMutexLocker lock(&m_loginsMutex);
    if (!m_userDataCollectionAllowed.value_or(false))
        return {};
    std::vector<VTIUserLogin> in;
    std::vector<VTIUserLogin> out;
    for (const VTIUserLogin &login : m_userLogins)
        (login.currentlyLoggedIn() ? in : out).push_back(login);
    std::stable_sort(in.begin(), in.end(),
                     [](const VTIUserLogin &a, const VTIUserLogin &b) { return a.loginDate() < b.loginDate(); });
    std::stable_sort(out.begin(), out.end(),
                     [](const VTIUserLogin &a, const VTIUserLogin &b) { return a.logoutDate() > b.logoutDate(); });
    in.insert(in.end(), out.begin(), out.end());
    return in;
}

void KioskServer::slotUserLogin(const QString &name)
{
    VT_LOG(VT::Log::Info,
           QStringLiteral("[%1] %2").arg(QStringLiteral("void KioskServer::slotUserLogin(const QString&)"), name));
    const QString clean = deleteControlCodes(name);
    QMutexLocker lock(&m_loginsMutex);
    VTIUserLogin *login = findLogin(m_userLogins, clean);
    if (!login) {
        VTIUserLogin added;
        added.setUsername(clean);
        // Starts at 0 because the common path below adds one for this login too.
        added.setLoginCount(0);
        added.setLogoutDate(QDateTime());
        m_userLogins.push_back(added);
        // Taken after push_back, which may move the elements and leave older pointers dangling.
        login = &m_userLogins.back();
    }
    login->setCurrentlyLoggedIn(true);
    login->setLoginCount(login->loginCount() + 1);
    login->setLoginDate(QDateTime::currentDateTimeUtc());
    // Released before the signal: a directly connected slot may call sortedUserLogins, which locks
    // the same mutex.
    lock.unlock();
    emit loggedInUserDataChanged();
}

void KioskServer::slotUserLogout(const QString &name)
{
    VT_LOG(VT::Log::Info,
           QStringLiteral("[%1] %2").arg(QStringLiteral("void KioskServer::slotUserLogout(const QString&)"), name));
    QMutexLocker lock(&m_loginsMutex);
    VTIUserLogin *login = findLogin(m_userLogins, deleteControlCodes(name));
    // A logout without a known login changes nothing and sends no signal.
    if (!login)
        return;
    // The entry stays in the list with its login count, so the next login of this name continues
    // it.
    login->setCurrentlyLoggedIn(false);
    login->setLogoutDate(QDateTime::currentDateTimeUtc());
    lock.unlock();
    emit loggedInUserDataChanged();
}
