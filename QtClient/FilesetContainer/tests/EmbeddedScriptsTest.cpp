/*
 * Runs scripts whose texts travel inside the fileset properties and checks exit codes, status
 * records, logs and what is left on disk. The fixture builds property maps that hold an options
 * array for one kind and a map of texts keyed by file ID; the container joins the two by ID and
 * runs the result. Scripts leave their traces in a journal file under the data root, while the
 * recording catalog collects the statuses. Comparing the two shows which scripts really ran and
 * which were merely reported. The last test bypasses the container and calls the function that
 * writes and runs a single text.
 */
#include "QtClient/FilesetContainer/EmbeddedScripts.h"
#include "QtClient/FilesetContainer/FilesetScripts.h"
#include "QtClient/FilesetContainer/tests/ContainerTestSupport.h"
#include "core/FilesetPropertyKeys.h"
#include "testing/LogCapture.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace {

using containertest::RecordingCatalog;

// Requirement and preflight scripts as the server sends them: options in
// the kind's array, texts in "embeddedScripts".
class EmbeddedScripts : public containertest::DataRootTest
{
protected:
    void SetUp() override
    {
        // The data root has to be in place before the container is made. The container gets the
        // address of m_catalog, which is declared before m_container and so outlives it.
        DataRootTest::SetUp();
        m_container = VT::FilesetContainerPtr::create(&m_catalog, 77, 3, 12, QStringLiteral("Tools"),
                                                      QStringLiteral("r1"), VT::kStatusIdle, 0);
    }
    QString journalPath() const { return dataRoot() + QStringLiteral("/journal"); }
    QByteArray journal() const { return vttest::readFile(journalPath()); }

    // One script per exit code, file IDs from 1, each noting its ID.
    QVariantMap scriptsExiting(quint8 kind, const QList<int> &exitCodes)
    {
        gpb_client::FileToExecuteArray options;
        QVariantMap texts;
        for (int i = 0; i < exitCodes.size(); ++i) {
            gpb_client::FileToExecute *o = options.add_filestoexecute();
            o->set_id(quint32(i + 1));
            gpb_client::EmbeddedScript script;
            // IDs start at 1 while the list index starts at 0: exit code i belongs to ID i + 1 and
            // to check<i + 1>.sh.
            script.set_path(QStringLiteral("/opt/tools/check%1.sh").arg(i + 1).toStdString());
            script.set_contents(("#!/bin/sh\necho " + QByteArray::number(i + 1) + " >> "
                                 + QFile::encodeName(journalPath()) + "\nexit " + QByteArray::number(exitCodes[i])
                                 + "\n")
                                    .toStdString());
            // The map key is the ID in decimal text, and the value is a serialized message rather
            // than the bare script.
            texts.insert(QString::number(i + 1), QByteArray::fromStdString(script.SerializeAsString()));
        }
        // The options go under the key of the given kind alone, so a run of another kind finds no
        // array here.
        return {{VT::FilesetProperty::scriptTypeKey(kind), QByteArray::fromStdString(options.SerializeAsString())},
                {QStringLiteral("embeddedScripts"), texts}};
    }

    QList<std::pair<QString, int>> records() const
    {
        // Drops the revision ID, which leaves path and exit code for tests where the revision is
        // not in question.
        QList<std::pair<QString, int>> seen;
        for (const auto &[revisionId, status] : m_catalog.m_scriptStatuses)
            seen.append({QString::fromStdString(status.script_path()), status.exit_code()});
        return seen;
    }

    RecordingCatalog m_catalog;
    VT::FilesetContainerPtr m_container;
    containertest::ScriptLogFolder m_logs;
};

TEST_F(EmbeddedScripts, ExitCodesDecideTheResultAndWhetherLaterScriptsRun)
{
    // 210 lets later scripts run and is kept as the result even when they return 0. 220 also
    // becomes the result but ends the run, so {210, 220, 0} gives 220 after two scripts. Another
    // nonzero code ends the run with 22 in place of the script's own code: {0, 210, 7} runs three
    // scripts and the 7 turns the earlier 210 into 22.
    const struct
    {
        QList<int> exitCodes;
        int result;
        QByteArray ran;
    } cases[] = {
        {{0, 0}, 0, "1\n2\n"}, {{210, 0}, 210, "1\n2\n"},      {{210, 220, 0}, 220, "1\n2\n"},
        {{5, 0}, 22, "1\n"},   {{0, 210, 7}, 22, "1\n2\n3\n"},
    };
    for (quint8 kind : {1, 2}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.exitCodes.size());
            // Scripts append to the journal and the catalog appends its records, so both must be
            // emptied or the previous case would be counted again.
            QFile::remove(journalPath());
            m_catalog.m_scriptStatuses.clear();
            EXPECT_EQ(m_container->executeScriptFromProperties(81, scriptsExiting(kind, c.exitCodes), kind), c.result);
            EXPECT_EQ(journal(), c.ran);
            // One journal line stands for one script that ran. The ASSERT on the record count
            // guards the indexing below.
            const qsizetype ran = c.ran.count('\n');
            ASSERT_EQ(m_catalog.m_scriptStatuses.size(), ran);
            for (qsizetype i = 0; i < ran; ++i) {
                const auto &[revisionId, status] = m_catalog.m_scriptStatuses[i];
                // Records carry the revision passed to the call, 81, and not the container's own
                // 77.
                EXPECT_EQ(revisionId, 81u);
                // The record keeps the script's own exit code, even where the call as a whole
                // returned 22.
                EXPECT_EQ(status.exit_code(), c.exitCodes[i]);
                EXPECT_EQ(status.activation_state(), kind);
                EXPECT_EQ(status.script_path(), QStringLiteral("/opt/tools/check%1.sh").arg(i + 1).toStdString());
            }
        }
    }
    EXPECT_TRUE(m_logs.log(81, QStringLiteral("check1.sh")).contains("Exit code: (0)"));
}

TEST_F(EmbeddedScripts, ScriptsThatCannotRunStopTheKind)
{
    // Kind 3 is refused with 11, while a kind that is accepted but has no array counts as success
    // with 0.
    EXPECT_EQ(m_container->executeScriptFromProperties(77, scriptsExiting(1, {0}), 3), 11);
    EXPECT_EQ(m_container->executeScriptFromProperties(77, scriptsExiting(2, {0}), 1), 0) << "no scripts of the kind";
    // The options are intact here, but the texts are not a map. The call ends with 11 before any
    // script is tried, so no status is recorded.
    QVariantMap noTexts = scriptsExiting(1, {0});
    noTexts.insert(QStringLiteral("embeddedScripts"), QByteArray("not a map"));
    EXPECT_EQ(m_container->executeScriptFromProperties(77, noTexts, 1), 11);
    EXPECT_TRUE(m_catalog.m_scriptStatuses.isEmpty());

    // Two scripts that would both exit with 0; the first then gets a relative path. It is recorded
    // with exit code -1, the call returns 22, and the empty journal shows that the second script
    // was not started either.
    QVariantMap relative = scriptsExiting(1, {0, 0});
    gpb_client::EmbeddedScript script;
    script.set_path("opt/check1.sh");
    script.set_contents("#!/bin/sh\nexit 0\n");
    QVariantMap texts = relative.value(QStringLiteral("embeddedScripts")).toMap();
    texts.insert(QStringLiteral("1"), QByteArray::fromStdString(script.SerializeAsString()));
    relative.insert(QStringLiteral("embeddedScripts"), texts);
    EXPECT_EQ(m_container->executeScriptFromProperties(77, relative, 1), 22);
    EXPECT_EQ(records(), (QList<std::pair<QString, int>>{{QStringLiteral("opt/check1.sh"), -1}}));
    EXPECT_TRUE(journal().isEmpty());

    // Unreadable entries are skipped, so the script of ID 1 is missing.
    m_catalog.m_scriptStatuses.clear();
    QVariantMap unreadable = scriptsExiting(1, {0});
    texts = unreadable.value(QStringLiteral("embeddedScripts")).toMap();
    texts.insert(QStringLiteral("1"), QByteArray("\xff\xff\xff"));
    texts.insert(QStringLiteral("one"), texts.value(QStringLiteral("1")));
    unreadable.insert(QStringLiteral("embeddedScripts"), texts);
    QMap<quint32, gpb_client::EmbeddedScript> read;
    // Entries that cannot be read do not make the reader fail: it returns true with an empty map.
    // The failure comes later, when the run looks for ID 1.
    EXPECT_TRUE(VT::readEmbeddedScripts(unreadable, read));
    EXPECT_TRUE(read.isEmpty());
    EXPECT_EQ(m_container->executeScriptFromProperties(77, unreadable, 1), 22);
    // The path is stored with the text, so without the text the record has "?" as its path.
    EXPECT_EQ(records(), (QList<std::pair<QString, int>>{{QStringLiteral("?"), -1}}));
}

TEST_F(EmbeddedScripts, TheServersPathOnlyNamesTheScript)
{
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    // A file already stands at the server's path, outside the data root. Its content would change
    // if the script were written there.
    const QString serverPath = elsewhere.filePath(QStringLiteral("setup.sh"));
    ASSERT_TRUE(vttest::writeFile(serverPath, "keep me"));
    QFile::setPermissions(serverPath, QFile::ReadOwner | QFile::WriteOwner);

    gpb_client::FileToExecuteArray options;
    gpb_client::FileToExecute *o = options.add_filestoexecute();
    o->set_id(5);
    o->set_wait(false); // requirement scripts always run to their end
    gpb_client::EmbeddedScript script;
    script.set_path(serverPath.toStdString());
    // The script sleeps before it writes, so the journal would still be empty if the call returned
    // early. It then reports its working folder, that folder's mode and its own mode, one per
    // line.
    script.set_contents(
        ("#!/bin/sh\nsleep 1\n{ pwd; stat -c %a .; stat -c %a \"$0\"; } > " + QFile::encodeName(journalPath()) + "\n")
            .toStdString());
    const QVariantMap properties{
        {QStringLiteral("requirementScripts"), QByteArray::fromStdString(options.SerializeAsString())},
        {QStringLiteral("embeddedScripts"),
         QVariantMap{{QStringLiteral("5"), QByteArray::fromStdString(script.SerializeAsString())}}}};
    vttest::LogCapture log;
    EXPECT_EQ(m_container->executeScriptFromProperties(77, properties, 1), 0);
    EXPECT_TRUE(
        log.contains(QStringLiteral("Warning: The script \"%1\" does not have the wait flag enabled. Enforcing it.")
                         .arg(serverPath)));

    EXPECT_EQ(vttest::readFile(serverPath), "keep me");
    const QList<QByteArray> seen = journal().split('\n');
    // The output's final newline adds an empty fourth part to the split, hence a minimum and not
    // an exact count. The ASSERT protects the three indexed reads below.
    ASSERT_GE(seen.size(), 3) << journal().toStdString();
    const QString folder = QString::fromLocal8Bit(seen[0]);
    EXPECT_TRUE(folder.startsWith(dataRoot() + QStringLiteral("/script-"))) << folder.toStdString();
    // The folder is open to its owner alone, while the script inside it is readable and executable
    // for everyone.
    EXPECT_EQ(seen[1], "700");
    EXPECT_EQ(seen[2], "755");
    EXPECT_FALSE(QFileInfo::exists(folder)) << "the script's folder is removed after the run";
    // The last component of the server's path still names the log.
    EXPECT_TRUE(m_logs.log(77, QStringLiteral("setup.sh")).contains("Exit code: (0)"));
}

TEST_F(EmbeddedScripts, AScriptTextRunsWithItsOutputForTheCaller)
{
    gpb_client::FileToExecute options;
    options.set_id(1);
    options.set_wait_seconds(120);
    const QByteArray text = "#!/bin/sh\necho value; echo note >&2; exit 3\n";
    QByteArray out;
    QByteArray err;
    // Called directly, the function returns the script's own exit code 3; the mapping to 22
    // belongs to the container's run. Standard output and standard error arrive in separate
    // buffers.
    EXPECT_EQ(VT::writeScriptFileAndExecute(QStringLiteral("/usr/local/bin/field.sh"), 1, options, text.constData(),
                                            text.size(), {}, &out, &err),
              3);
    EXPECT_EQ(out, "value\n");
    EXPECT_EQ(err, "note\n");
    // Hidden entries are listed too, so a leftover script folder could not be missed because of
    // its attributes.
    EXPECT_TRUE(QDir(dataRoot()).entryList({QStringLiteral("script-*")}, QDir::AllEntries | QDir::Hidden).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/usr/local/bin/field.sh")));

    // A path that ends in a slash leaves no file name for the script, which is reported by an
    // exception and not by a return value.
    EXPECT_THROW(VT::writeScriptFileAndExecute(QStringLiteral("/opt/"), 1, options, text.constData(), text.size(), {}),
                 VT::ScriptException);
}

} // namespace
