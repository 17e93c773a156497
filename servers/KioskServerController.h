#pragma once

#include "vt_gpb/KioskMetaTypes.h"

#include <QList>
#include <QObject>
#include <QString>

#include <exception>
#include <memory>

// Thrown by KioskServerController::findFileset when the state lacks the
// revision.
class NoFilesetException : public std::exception
{
public:
    const char *what() const noexcept override;
};

// The output of the request analysis: the kiosk's filesets with the status
// the user asked for.
using KioskFilesetList = QList<gpb_kiosk::KioskFileset>;

// A controller state handed to the kiosk thread: shared, never changed once
// published, so the thread prints it without a copy.
using KioskStatePtr = std::shared_ptr<const gpb_kiosk::ControllerState>;

// The model behind the kiosk: the state the kiosk shows and the queue of
// install, uninstall and reinstall requests it sent. Main thread only;
// requests arrive as queued calls of submitRequest from the kiosk thread and
// stateChanged is delivered queued to it. The state is copied on write: a
// change after a publication leaves the published state as it was.
//
// Status codes are the catalog's fileset status values (qint32).
class KioskServerController : public QObject
{
    Q_OBJECT
public:
    KioskServerController();
    ~KioskServerController() override;

    // The kiosk status a catalog status shows as; codes without a mapping
    // show as NOT_INSTALLED.
    static gpb_kiosk::KioskFileset::Status toKioskFilesetStatus(qint32 status);
    // The catalog status that a kiosk status stands for; 11 (error) for
    // values without one.
    static qint32 fromKioskFilesetStatus(int kioskStatus);

    virtual void clearRequests();
    // Replaces the state unless it equals the current one (protobuf message
    // equality); pass an rvalue to hand the state over without a copy.
    virtual void setCurrentControllerState(gpb_kiosk::ControllerState state);
    // A copy of the first fileset with that revision id; throws
    // NoFilesetException when there is none.
    virtual gpb_kiosk::KioskFileset findFileset(unsigned int revisionId) const;
    virtual void updateFileset(const gpb_kiosk::KioskFileset &fileset);

    void setInstallingSoftwareStatus();
    void setRebootFsInstallationStarted();

    // Sorts the queued requests into the five lists (appending to them) and
    // may set the logged-out flag. Neither the queue nor the stored state
    // change.
    void analyzeRequestsAndDetermineActions(const gpb_kiosk::ControllerState &state, KioskFilesetList &install,
                                            KioskFilesetList &uninstall, KioskFilesetList &reinstall,
                                            KioskFilesetList &failedInstall, KioskFilesetList &kioskHandled);

    // Protobuf message equality (presence and values; a NaN equals
    // nothing), field by field without reflection over the filesets, whose
    // icons make up most of a state.
    static bool sameState(const gpb_kiosk::ControllerState &a, const gpb_kiosk::ControllerState &b);
    static bool sameFileset(const gpb_kiosk::KioskFileset &a, const gpb_kiosk::KioskFileset &b);
    // Whether a with its status set to status would equal b.
    static bool sameFilesetShownAs(const gpb_kiosk::KioskFileset &a, gpb_kiosk::KioskFileset::Status status,
                                   const gpb_kiosk::KioskFileset &b);
    // The same for everything but the filesets.
    static bool sameApartFromFilesets(const gpb_kiosk::ControllerState &a, const gpb_kiosk::ControllerState &b);

    bool loggedOut() const { return m_loggedOut; }
    // Valid until the state next changes.
    const gpb_kiosk::ControllerState &state() const { return *m_state; }
    // A copy of the state without its filesets, for a caller that builds
    // them anew.
    gpb_kiosk::ControllerState stateWithoutFilesets() const;
    const QList<gpb_kiosk::Request> &requests() const { return m_requests; }

public slots:
    // Queues a request that carries filesets or a logout; drops others.
    virtual void submitRequest(const gpb_kiosk::Request &req);

    void setProgressStatusForFileset(unsigned int fsid, qint32 status, unsigned int time, float progress);
    void setRebootMessage(const QString &message, const QString &detail);
    void setCurrentStatusText(const QString &statusText);
    void setCurrentProgress(double progress);
    void setCategoryResponse(const gpb_kiosk::KioskCategoryResponse &resp);
    // Stored without a state change: the kiosk sees it with the next one.
    void setInviteUrl(const QString &url, const QString &vppOrganizationName);

signals:
    void requestAdded(const gpb_kiosk::Request &request);
    void statusUpdated(const gpb_kiosk::KioskFileset &fileset);
    void stateChanged(const KioskStatePtr &state);

private:
    // The state to change in place, copied first when it was published.
    gpb_kiosk::ControllerState &mutableState();

    QList<gpb_kiosk::Request> m_requests;
    bool m_loggedOut = false;
    std::shared_ptr<gpb_kiosk::ControllerState> m_state;
};
