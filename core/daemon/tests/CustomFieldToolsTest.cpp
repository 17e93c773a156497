/*
 * Runs the bodies of the write and delete tools in this process against a custom.ini in a
 * temporary folder and checks exit code, both output streams, the stored value and the file mode.
 * Each call goes through run(), which builds an argument vector and captures the output; stored()
 * and mode() then look at what is on disk. Each test gets a fresh folder, but calls within one
 * test share the file, so later steps build on earlier writes.
 */
#include "core/daemon/CustomFieldTools.h"

#include "testing/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <vector>

namespace {

// The code starts at -1, which neither tool is expected to return, so a run that never happened
// cannot pass for a success.
struct ToolRun
{
    int code = -1;
    std::string out;
    std::string err;
};

// Runs a tool body on an argument vector as main would receive it.
using Tool = int (*)(const QString &, int, char **);

// The words are taken by value because argv needs writable characters, and the caller's lists stay
// as they were.
ToolRun run(Tool tool, const QString &file, std::vector<std::string> words)
{
    words.insert(words.begin(), "vtcld");
    // Filled only after the program name was inserted, since the insertion moves the strings and
    // would leave earlier pointers dangling.
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    ToolRun r;
    // Both captures have to be ended before the next run, as gtest allows one capture per stream
    // at a time.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    r.code = tool(file, int(argv.size()), argv.data());
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

class CustomFieldToolsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        file = dir.filePath(QStringLiteral("custom.ini"));
    }
    // Tells two cases apart: a key stored as null comes back as an invalid QVariant, a key that is
    // not in the file as the text "<absent>".
    QVariant stored(const QString &key) const
    {
        QSettings s(file, QSettings::IniFormat);
        return s.value(key, QStringLiteral("<absent>"));
    }
    // Permission bits without the file type, so a regular file of mode 0100600 gives 0600. The
    // result is 0 when the file does not exist, which matches no mode expected here.
    mode_t mode() const
    {
        struct stat st
        { };
        return stat(QFile::encodeName(file).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }
    QTemporaryDir dir;
    QString file;
};

TEST_F(CustomFieldToolsTest, WriteCreatesTheFileWithUserFieldsAndMode0600)
{
    // With an empty umask a file created with default permissions would be open to everybody
    // (0666), so finding 0600 shows that the tool itself restricts it. The umask belongs to the
    // whole process and is put back right after the run.
    const mode_t saved = umask(0);
    const ToolRun r = run(VT::runWriteCustomFieldTool, file,
                          {"-writecustomfield", "-key", "custom_string_16", "-value", "my_new_value"});
    umask(saved);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "set key 'custom_string_16' to value 'my_new_value'\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(mode(), mode_t(0600));
    EXPECT_EQ(stored(QStringLiteral("custom_string_16")).toString(), QStringLiteral("my_new_value"));
    // The raw text is read because QSettings writes a null value as "@Invalid()". The first write
    // has to add the user fields in this form besides the key it was asked for.
    const QByteArray content = vttest::readFile(file);
    for (const char *field :
         {"department=@Invalid()", "building=@Invalid()", "location=@Invalid()", "monitor_id=@Invalid()"})
        EXPECT_TRUE(content.contains(field)) << content.constData();
    EXPECT_LT(content.indexOf("department"), content.indexOf("monitor_id"));

    // A second write keeps the file's mode and the other keys.
    const ToolRun again =
        run(VT::runWriteCustomFieldTool, file, {"-custom_write", "-key", "building", "-value", "B7", "-silent"});
    // "-silent" drops the announcement and nothing else: the exit code and the stored value are
    // the same as without it.
    EXPECT_EQ(again.code, 0);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(mode(), mode_t(0600));
    EXPECT_EQ(stored(QStringLiteral("building")).toString(), QStringLiteral("B7"));
    EXPECT_EQ(stored(QStringLiteral("custom_string_16")).toString(), QStringLiteral("my_new_value"));
}

TEST_F(CustomFieldToolsTest, ValueForms)
{
    // The rows share one file and end on the same key, so each overwrites the one before. In the
    // last row "x" gives way to "k" and "a" to "b".
    const struct
    {
        std::vector<std::string> words;
        const char *out;
    } cases[] = {
        // "-value" last: an empty value, stored as null.
        {{"-writecustomfield", "-key", "k", "-value"}, "set key 'k' to value ''\n"},
        // No "-value": NULL.
        {{"-writecustomfield", "-key", "k"}, "set key 'k' to value 'NULL'\n"},
        // Later options replace earlier ones; "-value" may come first.
        {{"-writecustomfield", "-value", "a", "-key", "x", "-key", "k", "-value", "b"}, "set key 'k' to value 'b'\n"},
    };
    for (const auto &c : cases) {
        const ToolRun r = run(VT::runWriteCustomFieldTool, file, c.words);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, c.out);
    }
    // The empty value of the first case was stored as null, like a missing one.
    run(VT::runWriteCustomFieldTool, file, {"-writecustomfield", "-key", "e", "-value"});
    // Invalid, not "<absent>": the key is in the file, with null as its value.
    EXPECT_FALSE(stored(QStringLiteral("e")).isValid());
    run(VT::runWriteCustomFieldTool, file, {"-writecustomfield", "-key", "n"});
    EXPECT_FALSE(stored(QStringLiteral("n")).isValid());
}

TEST_F(CustomFieldToolsTest, MissingOrEmptyKeyFails)
{
    // Three ways to have no key: no "-key" at all, "-key" as the last word with nothing after it,
    // and an empty word after it. All end in the same message and exit code 1.
    for (const std::vector<std::string> &words :
         std::vector<std::vector<std::string>>{{"-writecustomfield", "-value", "v"},
                                               {"-writecustomfield", "-value", "v", "-key"},
                                               {"-writecustomfield", "-key", "", "-value", "v"}}) {
        const ToolRun r = run(VT::runWriteCustomFieldTool, file, words);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "the value of the -key parameter must be specified, and it must not be empty\n");
    }
    const ToolRun r = run(VT::runDeleteCustomFieldTool, file, {"-deletecustomfield"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "the value of the -key parameter must be specified, and it must not be empty\n");
}

TEST_F(CustomFieldToolsTest, KeyWithAGroupSeparatorIsRefused)
{
    // The settings file would turn either character into a group.
    for (const std::string key : {"dept/floor", "dept\\floor"}) {
        // The extra "-value" does no harm to the delete tool, so both tools can be given the same
        // words.
        const std::pair<const char *, Tool> tools[] = {{"-writecustomfield", VT::runWriteCustomFieldTool},
                                                       {"-deletecustomfield", VT::runDeleteCustomFieldTool}};
        for (const auto &[word, tool] : tools) {
            const ToolRun r = run(tool, file, {word, "-key", key, "-value", "v"});
            EXPECT_EQ(r.code, 1) << key;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "the value of the -key parameter must not contain '/' or '\\': '" + key + "'\n");
        }
    }
    // Searches the raw file instead of asking for the key, so a group named "dept" would be
    // noticed as well.
    EXPECT_FALSE(vttest::readFile(file).contains("dept")) << vttest::readFile(file).toStdString();
}

TEST_F(CustomFieldToolsTest, DeleteRemovesTheKey)
{
    // The first write also creates the user fields, which gives the silent deletion of
    // "department" below something to remove.
    run(VT::runWriteCustomFieldTool, file, {"-writecustomfield", "-key", "asset", "-value", "A-1"});
    const ToolRun r =
        run(VT::runDeleteCustomFieldTool, file, {"-deletecustomfield", "-key", "asset", "-value", "ignored"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "remove key 'asset'\n");
    EXPECT_EQ(stored(QStringLiteral("asset")).toString(), QStringLiteral("<absent>"));
    EXPECT_EQ(mode(), mode_t(0600));

    const ToolRun silent =
        run(VT::runDeleteCustomFieldTool, file, {"-deletecustomfield", "-silent", "-key", "department"});
    EXPECT_EQ(silent.code, 0);
    EXPECT_EQ(silent.out, "");
    // "<absent>" and not an invalid value: the delete tool does not put the empty user field back
    // after removing it.
    EXPECT_EQ(stored(QStringLiteral("department")).toString(), QStringLiteral("<absent>"));
}

TEST_F(CustomFieldToolsTest, UnwritableFileFails)
{
    // The parent folders do not exist, and the last check makes sure that the tool did not create
    // them.
    const QString missingFolder = dir.filePath(QStringLiteral("no/such/custom.ini"));
    const ToolRun r =
        run(VT::runWriteCustomFieldTool, missingFolder, {"-writecustomfield", "-key", "k", "-value", "v"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "the custom.ini file at '" + missingFolder.toStdString() + "'' cannot be written to.\n");
    EXPECT_FALSE(QFile::exists(missingFolder));
}

TEST_F(CustomFieldToolsTest, FailedWriteIsReportedNotAnnounced)
{
    // A folder in place of the file passes the writability test but cannot be
    // replaced by the settings writer.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("custom.ini")));
    const ToolRun w = run(VT::runWriteCustomFieldTool, file, {"-writecustomfield", "-key", "k", "-value", "v"});
    EXPECT_EQ(w.code, 1);
    EXPECT_EQ(w.out, "");
    EXPECT_EQ(w.err, "the custom.ini file at '" + file.toStdString() + "'' cannot be written to.\n");
    const ToolRun d = run(VT::runDeleteCustomFieldTool, file, {"-deletecustomfield", "-key", "k"});
    EXPECT_EQ(d.code, 1);
    EXPECT_EQ(d.out, "");
}

} // namespace
