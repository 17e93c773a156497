/*
 * Runs the scripted server program as a child process and talks to it through two files in a
 * temporary directory: script.json carries the answers to it, record.jsonl carries what it saw
 * back. The constructor writes a first script, start() launches the program and learns its port
 * from standard output, and stop() ends it. The record accessors all build on allEvents(), which
 * parses the record file afresh on each call, so they show the state at that moment. The static
 * helpers build answers for a script, or run the program separately to encode records, and need no
 * started server.
 */
#include "testing/BinaryProtocolStandin.h"

#include "testing/ServerProcess.h"
#include "testing/TestSupport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

#include <gtest/gtest.h>

namespace vttest {

namespace {
// Used twice in start(), once for launching the process and once for its port line, so a failing
// start can take up to 40 s.
constexpr int kStartTimeoutMs = 20000;
} // namespace

BinaryProtocolStandin::BinaryProtocolStandin(const QString &certificatePath, const QString &keyPath)
    : m_certificatePath(certificatePath)
    , m_keyPath(keyPath)
{
    // Puts a script file in place before start() passes its path to the program.
    setScript(QJsonObject());
}

BinaryProtocolStandin::~BinaryProtocolStandin()
{
    // Ends the child while the directory with its script and record still exists.
    stop();
}

QString BinaryProtocolStandin::programPath()
{
    return sourceDir() + QStringLiteral("/testing/binary_protocol_standin.py");
}

void BinaryProtocolStandin::setScript(const QJsonObject &script)
{
    // A counter in the script makes every new script differ from the last,
    // so the program notices the change even within one timestamp tick.
    QJsonObject versioned = script;
    versioned.insert(QStringLiteral("version"), ++m_scriptVersion);
    // QSaveFile writes to a temporary file and puts it in place on commit(), so the running
    // program never reads half a script. A failure is reported to the current test, but the caller
    // carries on.
    QSaveFile file(m_dir.filePath(QStringLiteral("script.json")));
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(versioned).toJson()) < 0 || !file.commit())
        ADD_FAILURE() << "cannot write the stand-in's script";
}

void BinaryProtocolStandin::setReplies(const QString &code, const QJsonArray &answers)
{
    // Replaces the whole script, so replies set earlier for another code are gone. To answer
    // several codes, pass them together to setScript().
    setScript(QJsonObject{{QStringLiteral("replies"), QJsonObject{{code, answers}}}});
}

bool BinaryProtocolStandin::start()
{
    prepareServerProcess(m_process);
    // Keeps error output out of the lines searched for the port, and available for the error
    // message below.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // A restart keeps the port the first start was given.
    m_process.start(QStringLiteral("python3"),
                    {programPath(), QStringLiteral("serve"), QStringLiteral("--cert"), m_certificatePath,
                     QStringLiteral("--key"), m_keyPath, QStringLiteral("--script"),
                     m_dir.filePath(QStringLiteral("script.json")), QStringLiteral("--record"),
                     m_dir.filePath(QStringLiteral("record.jsonl")), QStringLiteral("--port"),
                     QString::number(m_port)});
    if (!m_process.waitForStarted(kStartTimeoutMs)) {
        m_error = m_process.errorString();
        return false;
    }
    const QDeadlineTimer deadline(kStartTimeoutMs);
    while (!deadline.hasExpired()) {
        // Complete lines are used up before the process state is looked at, so output from a
        // program that has just exited is still read.
        while (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine().trimmed();
            if (line.startsWith("PORT ")) {
                // "PORT 40123" gives 40123, the text after the five leading characters. Text that
                // is no number in range gives 0, which counts as a failed start.
                m_port = quint16(line.mid(5).toUInt());
                return m_port != 0;
            }
        }
        if (m_process.state() != QProcess::Running)
            break;
        m_process.waitForReadyRead(100);
    }
    m_error = QStringLiteral("the stand-in did not start: ") + QString::fromLocal8Bit(m_process.readAllStandardError());
    stop();
    return false;
}

void BinaryProtocolStandin::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Closing the child's standard input comes first and leaves it 5 s to finish by itself;
    // stopServerProcess() steps in only when that time runs out.
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(5000))
        stopServerProcess(m_process);
}

QList<QJsonObject> BinaryProtocolStandin::allEvents() const
{
    QList<QJsonObject> result;
    // The newline after the last record leaves an empty piece at the end, which is no JSON object
    // and is dropped below.
    const QList<QByteArray> lines = readFile(m_dir.filePath(QStringLiteral("record.jsonl"))).split('\n');
    for (const QByteArray &line : lines) {
        // A line still being written has no end yet and does not parse.
        const QJsonDocument document = QJsonDocument::fromJson(line);
        if (document.isObject())
            result.append(document.object());
    }
    return result;
}

QList<QJsonObject> BinaryProtocolStandin::events(const QString &kind) const
{
    QList<QJsonObject> result;
    for (const QJsonObject &event : allEvents()) {
        if (event.value(QStringLiteral("event")).toString() == kind)
            result.append(event);
    }
    return result;
}

QList<BinaryRequestRecord> BinaryProtocolStandin::requests() const
{
    QList<BinaryRequestRecord> result;
    for (const QJsonObject &event : events(QStringLiteral("request"))) {
        BinaryRequestRecord record;
        record.connection = event.value(QStringLiteral("connection")).toInt();
        record.code = event.value(QStringLiteral("code")).toString();
        // The record holds bytes as hex text, since JSON has no byte type. A key missing from the
        // event reads as 0, false or empty rather than failing.
        record.header = QByteArray::fromHex(event.value(QStringLiteral("header")).toString().toLatin1());
        record.payload = QByteArray::fromHex(event.value(QStringLiteral("payload")).toString().toLatin1());
        record.complete = event.value(QStringLiteral("complete")).toBool();
        record.fields = event;
        result.append(record);
    }
    return result;
}

bool BinaryProtocolStandin::waitForEvents(const QString &kind, int count, int timeoutMs) const
{
    // Events recorded before the call count too: with 2 requests already there, waiting for the
    // next one needs a count of 3.
    return waitUntil([&] { return eventCount(kind) >= count; }, timeoutMs, 20);
}

QJsonObject BinaryProtocolStandin::messageAnswer(const QByteArray &serializedMessage)
{
    return QJsonObject{
        {QStringLiteral("parts"),
         QJsonArray{QJsonObject{{QStringLiteral("kind"), QStringLiteral("message")},
                                {QStringLiteral("hex"), QString::fromLatin1(serializedMessage.toHex())}}}}};
}

QJsonObject BinaryProtocolStandin::replyAnswer(const QString &code, int version, const QByteArray &payload)
{
    // The header's "param" is taken from the payload, so 5 bytes announce 5 and the two parts
    // agree. An empty payload still gets its raw part, with empty hex.
    return QJsonObject{{QStringLiteral("parts"),
                        QJsonArray{QJsonObject{{QStringLiteral("kind"), QStringLiteral("reply")},
                                               {QStringLiteral("code"), code},
                                               {QStringLiteral("version"), version},
                                               {QStringLiteral("param"), int(payload.size())}},
                                   QJsonObject{{QStringLiteral("kind"), QStringLiteral("raw")},
                                               {QStringLiteral("hex"), QString::fromLatin1(payload.toHex())}}}}};
}

QJsonObject BinaryProtocolStandin::serverReplyAnswer(const QString &code, const QJsonArray &words,
                                                     const QByteArray &payload)
{
    QJsonArray parts{QJsonObject{{QStringLiteral("kind"), QStringLiteral("server_reply")},
                                 {QStringLiteral("code"), code},
                                 {QStringLiteral("words"), words}}};
    // Unlike replyAnswer(), nothing here announces the payload's length; a caller whose reply
    // needs it has to put it into `words`.
    if (!payload.isEmpty())
        parts.append(QJsonObject{{QStringLiteral("kind"), QStringLiteral("raw")},
                                 {QStringLiteral("hex"), QString::fromLatin1(payload.toHex())}});
    return QJsonObject{{QStringLiteral("parts"), parts}};
}

QList<QByteArray> BinaryProtocolStandin::encode(const QJsonArray &records)
{
    const QByteArray output = outputOrFail(QStringLiteral("python3"), {programPath(), QStringLiteral("encode")},
                                           QJsonDocument(records).toJson());
    QList<QByteArray> result;
    // The program prints one line of hex for each record, in order. Empty lines are skipped, so a
    // record that yields no bytes shows up as a count mismatch below.
    for (const QByteArray &line : output.split('\n')) {
        if (!line.isEmpty())
            result.append(QByteArray::fromHex(line));
    }
    if (result.size() != records.size())
        ADD_FAILURE() << "the stand-in encoded " << result.size() << " of " << records.size() << " records";
    return result;
}

} // namespace vttest
