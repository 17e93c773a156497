#pragma once

#include "network/NetworkReply.h"
#include "network/SharedHttpData.h"

#include <QElapsedTimer>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QSslError>

#include <memory>

class QIODevice;
class QNetworkReply;
template<typename T>
class QFutureWatcher;

namespace NetworkPrivate {

// Carries one HTTP exchange from its creation to the delivery of its result:
// streams 2xx bodies into the caller's download sink (checking that a resumed
// download continues where the sink stops), retries transient network errors
// up to three times one second apart, follows redirects (at most ten, never
// from HTTPS to plain HTTP, dropping "Authorization" when the host changes),
// judges TLS errors, parses JSON bodies on the global thread pool and emits
// `finished` exactly once, after which it deletes itself.
//
// Created in the caller's thread and moved to the network thread before its
// first attempt; every slot then runs on the network thread.
class NetworkReplyWrapper : public QObject
{
    Q_OBJECT
public:
    NetworkReplyWrapper(const SharedHttpData &body, std::shared_ptr<QIODevice> sink);
    ~NetworkReplyWrapper() override;

    const SharedHttpData &requestBody() const { return m_requestBody; }

    // Folder whose CA certificates make a lone host-name mismatch tolerable;
    // set before the wrapper is moved to the network thread.
    void setTrustStoreFolder(const QString &folder) { m_trustStoreFolder = folder; }

    // Attaches the reply of the next attempt.
    void setReply(QNetworkReply *reply);

    // Ends an exchange that could not be handed to the network thread: emits
    // `finished` with a failure carrying `errorText`, in the calling thread.
    void finishUnsent(const QNetworkRequest &request, const QString &errorText);

    // Runs on a thread-pool thread on its own copy of the result.
    static NetworkReply parseJson(const NetworkReply &input);

public slots:
    // Aborts the exchange; its result is still delivered, with the toolkit's
    // operation-cancelled error. Without an attempt the wrapper just goes.
    void cancel();

signals:
    void finished(NetworkReply reply);

private:
    void handleFinished();
    void handleReadyRead();
    bool checkRangeReply();
    bool resetStreamToOrigin();
    bool truncateSink(qint64 offset);
    void resend(const QNetworkRequest &request);
    void finishFrom(QNetworkReply *reply);
    void onReplyDestroyed();
    void handleJsonParsingFinished();
    void onSslErrors(const QList<QSslError> &errors);
    // Why a redirect to `target` must not be followed; empty when it may.
    QString redirectRefusal(const QUrl &from, const QUrl &target, int *networkError) const;

    QNetworkReply *m_currentReply = nullptr;
    SharedHttpData m_requestBody;
    NetworkReply m_result;
    QFutureWatcher<NetworkReply> *m_jsonWatcher = nullptr;
    QElapsedTimer m_elapsedTimer;
    qint64 m_sinkOrigin = -1;
    bool m_sinkEndsAtOrigin = false;
    bool m_rangeChecked = false;
    bool m_rangeDropped = false;
    bool m_sinkRestoreFailed = false;

    QString m_trustStoreFolder;
    int m_redirectCount = 0;
    bool m_completed = false;   // the result has been filled from a final reply
    bool m_jsonPending = false; // a JSON parse of the result is running
    bool m_cancelled = false;
    QString m_sinkWriteError; // set when the sink refused bytes of a 2xx body
    int m_refusedRedirectError = 0;
    QString m_refusedRedirectText;
};

} // namespace NetworkPrivate

Q_DECLARE_METATYPE(NetworkPrivate::NetworkReplyWrapper *)

// True for transient network errors that the engine retries by itself.
bool isRetryableNetworkError(int code);
