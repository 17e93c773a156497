#pragma once

#include "network/NetworkReply.h"
#include "network/SharedHttpData.h"

#include <QByteArray>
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
// streams 2xx bodies into the caller's download sink as they arrive (checking
// that a resumed download continues where the sink stops), retries transient
// network errors and stalled transfers up to three times one second apart,
// follows redirects (at most ten, never from HTTPS to plain HTTP, dropping
// "Authorization" when the host changes), judges TLS errors, parses JSON
// bodies on the global thread pool and emits `finished` exactly once, after
// which it deletes itself.
//
// Memory: a download into a sink holds at most kSinkReadBufferBytes of body in
// the toolkit, whatever the body's size; the toolkit stops reading the socket
// until the wrapper has passed them on.
//
// Created in the caller's thread and moved to the network thread before its
// first attempt; every slot then runs on the network thread.
class NetworkReplyWrapper : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kSinkReadBufferBytes = 2 * 1024 * 1024;
    static constexpr qint64 kSinkChunkBytes = 256 * 1024;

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
    // operation-cancelled error, and it is not retried. Without an attempt
    // the wrapper just goes.
    void cancel();

signals:
    void finished(NetworkReply reply);

private:
    // Where the exchange stands.
    enum class Phase {
        Waiting,   // no attempt sent yet
        Receiving, // an attempt runs; nothing of its body has gone into the sink
        Streaming, // an attempt runs; its 2xx body goes into the sink
        Pausing,   // an attempt failed; its retry is due
        Parsing,   // the result is filled; its JSON body is parsed on the pool
        Finished,  // the result is complete; it goes out when the reply is gone
    };

    // Why the wrapper itself ended the current attempt (None: it did not).
    enum class Stop {
        None,
        Cancelled,         // the caller cancelled the exchange
        TimedOut,          // no data moved for the request's transfer time-out
        RangeRefused,      // the reply does not continue where the sink stops
        SinkUnwritable,    // the sink refused bytes of the body
        HeadersUnreadable, // the toolkit could not read the response's header section
        RedirectRefused,   // an endless redirect, or one to an unsafe address
    };

    // Where the data of this exchange goes in the download sink.
    struct SinkCursor
    {
        qint64 origin = -1; // sink position where the exchange's data begins; -1 while undetermined
        // At the first attempt the sink ended at `origin`: cutting it back to
        // the origin destroys nothing that was there before.
        bool endsAtOrigin = false;
        // The server ignored "Range" and the data now starts at the resource's
        // start; later attempts are sent without "Range".
        bool rangeDropped = false;
        // Rewinding the sink for another attempt failed; the exchange ends.
        bool restoreFailed = false;
        QByteArray chunk; // reused for every read from the reply
    };

    void handleMetaDataChanged();
    void handleFinished();
    void handleReadyRead();
    void streamIntoSink(QNetworkReply *reply);
    bool checkRangeReply();
    bool resetStreamToOrigin();
    bool truncateSink(qint64 offset);
    void resend(const QNetworkRequest &request);
    void stopAttempt(Stop reason, const QString &text = QString());
    int attemptError(QNetworkReply *reply) const;
    QString attemptErrorText(QNetworkReply *reply) const;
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
    Phase m_phase = Phase::Waiting;
    Stop m_stop = Stop::None;
    QString m_stopText;      // what went wrong, for the stops that say more than their error code
    int m_redirectError = 0; // the network error of a refused redirect
    SinkCursor m_sink;
    int m_redirectCount = 0;
    QString m_trustStoreFolder;
};

} // namespace NetworkPrivate

Q_DECLARE_METATYPE(NetworkPrivate::NetworkReplyWrapper *)

// True for transient network errors that the engine retries by itself.
bool isRetryableNetworkError(int code);
