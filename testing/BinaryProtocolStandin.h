#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace vttest {

// One request header (and its payload) as the stand-in received it.
struct BinaryRequestRecord
{
    int connection = 0;
    QString code;       // the four letters
    QByteArray header;  // the 32 bytes
    QByteArray payload; // as long as the header's code says
    bool complete = false;
    QJsonObject fields; // magic, userId, platform, fork, param1..param4
};

// The management server or a Tornel server over the binary request
// protocol: a python3 program (testing/binary_protocol_standin.py) written
// from the byte layouts, independently of the client's codec, serving TLS
// on 127.0.0.1 at a free port. It answers each request from a script,
// records every connection and request, and injects faults that the script
// names (dropped connections, delays, a byte at a time, cuts after N bytes,
// any header field, huge length prefixes). The script format is described
// in the program. The child ends with the object or with the test process.
class BinaryProtocolStandin
{
public:
    BinaryProtocolStandin(const QString &certificatePath, const QString &keyPath);
    ~BinaryProtocolStandin();
    BinaryProtocolStandin(const BinaryProtocolStandin &) = delete;
    BinaryProtocolStandin &operator=(const BinaryProtocolStandin &) = delete;

    // Replaces the script; the next connection or request sees the new one
    // (and its answer counters start again).
    void setScript(const QJsonObject &script);
    // The script {"replies": {code: answers}}.
    void setReplies(const QString &code, const QJsonArray &answers);

    // The first start takes a free port; a start after stop() takes the
    // same one again.
    bool start();
    void stop();
    QString error() const { return m_error; }
    quint16 port() const { return m_port; }

    QList<BinaryRequestRecord> requests() const;
    // Events of one kind: "connection", "handshake", "handshake_failed",
    // "dropped", "request", "closed".
    QList<QJsonObject> events(const QString &kind) const;
    int eventCount(const QString &kind) const { return int(events(kind).size()); }
    // Waits (no event loop) until at least `count` events of the kind exist.
    bool waitForEvents(const QString &kind, int count, int timeoutMs = 20000) const;

    // A scripted answer that sends one serialised message.
    static QJsonObject messageAnswer(const QByteArray &serializedMessage);
    // A scripted answer that sends a reply header of the given version
    // announcing the payload's length, then the payload.
    static QJsonObject replyAnswer(const QString &code, int version, const QByteArray &payload);
    // A scripted answer that sends the 56-byte fixed reply (the magic, the
    // code, then the words from the third on) and, when given, raw bytes
    // after it.
    static QJsonObject serverReplyAnswer(const QString &code, const QJsonArray &words = {},
                                         const QByteArray &payload = {});

    // The stand-in's own encoding of records (see the program): one byte
    // array per record; fails the current test when the program fails.
    static QList<QByteArray> encode(const QJsonArray &records);
    static QString programPath();

private:
    QList<QJsonObject> allEvents() const;

    QString m_certificatePath;
    QString m_keyPath;
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
    int m_scriptVersion = 0;
};

} // namespace vttest
