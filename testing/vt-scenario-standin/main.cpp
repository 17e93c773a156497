// The scenario's management side as a program of its own (ScenarioStandin):
// prepares a sandbox root for the client, serves, and tells on standard
// output what the client does as the server sees it. Once the client has
// converged on the first manifest it switches to the second (one fileset
// updated, one withdrawn); once that has converged too and the inventory has
// come again, it prints the summary and ends with 0 (1 after the time-out).
//
// The servers listen on the client's fixed ports: run it in a network
// namespace of its own (testing/with-private-network.sh).
//
// usage: vt-scenario-standin --folder DIR --client-root R [--timeout SECONDS]
#include "testing/ScenarioStandin.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <csignal>
#include <cstdio>

namespace {

constexpr int kPollMs = 250;
volatile std::sig_atomic_t g_stop = 0;

void onSignal(int)
{
    g_stop = 1;
}

void say(const QString &line)
{
    std::printf("[server] %s\n", qPrintable(line));
    std::fflush(stdout);
}

// Prints what is new in the record since the last call.
class Narrator
{
public:
    explicit Narrator(const vttest::ScenarioStandin &standin)
        : m_standin(standin)
    {
    }

    void tell()
    {
        const vttest::ScenarioRecord now = m_standin.record();
        if (now.enrolments > m_seen.enrolments)
            say(QStringLiteral("enrolment request received"));
        if (now.logons > m_seen.logons)
            say(QStringLiteral("client logged on (%1)").arg(now.logons));
        for (auto it = now.statuses.cbegin(); it != now.statuses.cend(); ++it) {
            const QList<qint32> before = m_seen.statuses.value(it.key());
            for (qsizetype i = before.size(); i < it.value().size(); ++i)
                say(QStringLiteral("%1 (revision %2): %3").arg(nameOf(it.key())).arg(it.key()).arg(vttest::ScenarioStandin::statusName(it.value().at(i))));
        }
        for (auto it = now.scriptCodes.cbegin(); it != now.scriptCodes.cend(); ++it) {
            // Every later report of the revision carries the same run again.
            if (!it.value().isEmpty() && m_seen.scriptCodes.value(it.key()).isEmpty())
                say(QStringLiteral("script of revision %1 exited with %2").arg(it.key()).arg(it.value().last()));
        }
        if (now.fullStatuses > m_seen.fullStatuses)
            say(QStringLiteral("full status report received (%1)").arg(now.fullStatuses));
        if (now.remoteAnswers.size() > m_seen.remoteAnswers.size())
            say(QStringLiteral("the client answered the remote command get_status over the bus (%1 bytes)")
                    .arg(now.remoteAnswers.last().size()));
        if (now.inventoryUploads > m_seen.inventoryUploads)
            say(QStringLiteral("inventory uploaded (%1)").arg(now.inventoryUploads));
        m_seen = now;
    }

private:
    QString nameOf(quint32 revisionId) const
    {
        for (int state : {1, 2}) {
            for (const vttest::ScenarioStandin::Fileset &f : m_standin.filesets(state)) {
                if (f.revisionId == revisionId)
                    return f.name;
            }
        }
        return QStringLiteral("fileset");
    }

    const vttest::ScenarioStandin &m_standin;
    vttest::ScenarioRecord m_seen;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{QStringLiteral("folder"), QStringLiteral("work folder of the servers"), QStringLiteral("path")},
                       {QStringLiteral("client-root"), QStringLiteral("sandbox root to prepare"), QStringLiteral("path")},
                       {QStringLiteral("timeout"), QStringLiteral("seconds to wait for the client"),
                        QStringLiteral("seconds"), QStringLiteral("300")}});
    parser.process(app);
    if (!parser.isSet(QStringLiteral("folder")) || !parser.isSet(QStringLiteral("client-root"))) {
        std::fprintf(stderr, "usage: vt-scenario-standin --folder DIR --client-root R [--timeout SECONDS]\n");
        return 2;
    }
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);

    vttest::ScenarioStandin standin(parser.value(QStringLiteral("folder")), true);
    if (!standin.start()) {
        std::fprintf(stderr, "vt-scenario-standin: %s\n", qPrintable(standin.error()));
        return 2;
    }
    if (!standin.prepareClient(parser.value(QStringLiteral("client-root")))) {
        std::fprintf(stderr, "vt-scenario-standin: cannot prepare the client's files\n");
        return 2;
    }
    say(QStringLiteral("serving on 127.0.0.1: binary requests on port %1, REST on port %2")
            .arg(standin.binary().port())
            .arg(standin.rest().port()));
    std::printf("READY\n");
    std::fflush(stdout);

    Narrator narrator(standin);
    const QDeadlineTimer deadline(parser.value(QStringLiteral("timeout")).toInt() * 1000);
    int uploadsAtSwitch = -1;
    bool done = false;
    while (!g_stop && !deadline.hasExpired() && !done) {
        QCoreApplication::processEvents();
        QThread::msleep(kPollMs);
        narrator.tell();
        const vttest::ScenarioRecord now = standin.record();
        if (standin.manifestState() == 1 && standin.converged() && now.inventoryUploads > 0
            && now.remoteAnswers.isEmpty()) {
            // The bus connection may still be coming up: asked again next round.
            standin.askStatus(kPollMs * 4);
        } else if (standin.manifestState() == 1 && standin.converged() && now.inventoryUploads > 0) {
            say(QStringLiteral("first manifest installed; publishing the second: Config updated, Setup withdrawn"));
            uploadsAtSwitch = now.inventoryUploads;
            if (!standin.setManifestState(2)) {
                std::fprintf(stderr, "vt-scenario-standin: %s\n", qPrintable(standin.error()));
                return 2;
            }
        } else if (standin.manifestState() == 2 && standin.converged() && now.inventoryUploads > uploadsAtSwitch) {
            done = true;
        }
    }
    std::printf("\n%s\n", qPrintable(standin.summary()));
    std::fflush(stdout);
    return done ? 0 : 1;
}
