/*
 * Checks that the script results of each fileset revision and the set of revisions installed via
 * the kiosk survive a save and a reload through the settings file. A test fills either a catalog
 * or the settings file itself, then compares what the catalog answers with what QSettings holds.
 * The fixture gives every test its own temporary data root, and a second catalog on the same root
 * picks up the saved state as it is constructed.
 */
#include "QtClient/Catalog/Catalog.h"
#include "QtClient/Catalog/tests/CatalogTestRoot.h"
#include "core/ProtobufFraming.h"
#include "testing/LogCapture.h"

#include <gtest/gtest.h>

namespace {

// The script type, activation state and date are constant, so two calls with the same arguments
// serialize to the same bytes. The comparison with the stored record relies on that.
gpb_client::FilesetScriptStatus result(quint32 file, int exitCode, const char *path = "/s.sh")
{
    gpb_client::FilesetScriptStatus s;
    s.set_file_id(file);
    s.set_script_path(path);
    s.set_activation_state(4);
    s.set_execution_date(1700000000);
    s.set_exit_code(exitCode);
    s.set_script_type(gpb_client::FilesetScriptStatus::Installer);
    return s;
}

// Keeps the order of the list, so the comparisons also check the position of each result.
QList<int> exitCodes(const QList<gpb_client::FilesetScriptStatus> &list)
{
    QList<int> codes;
    for (const auto &s : list)
        codes.append(s.exit_code());
    return codes;
}

class ScriptStatus : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_root.isValid()); }
    // Reads what was written to the settings, not what a catalog has in memory; a missing key
    // gives an invalid QVariant.
    QVariant stored(const QString &key) const
    {
        QSettings settings(m_root.settingsFile(), QSettings::NativeFormat);
        return settings.value(key);
    }
    CatalogTestRoot m_root;
};

TEST_F(ScriptStatus, SetClearSaveAndLoad)
{
    {
        vttest::LogCapture log(VT::Log::Debug);
        VT::Catalog catalog(VT::Catalog::Access::ReadWrite);
        catalog.setFilesetScriptStatus(7, result(1, 3));
        catalog.setFilesetScriptStatus(7, result(2, 0));
        catalog.setFilesetScriptStatus(7, result(1, 5)); // the later result of file 1 replaces the first
        catalog.setFilesetScriptStatus(9, result(1, 1));
        catalog.setFilesetScriptStatus(12, result(4, 4));
        catalog.clearScriptStatuses(12);
        catalog.kioskInstalled() = {30, 4};
        // File 1 keeps its first place although its last result came after that of file 2, hence
        // 5, 0 and not 0, 5.
        EXPECT_EQ(exitCodes(catalog.scriptStatusesOf(7)), (QList<int>{5, 0}));
        EXPECT_TRUE(catalog.scriptStatusesOf(12).isEmpty());
        ASSERT_TRUE(catalog.saveCatalog());
        EXPECT_TRUE(log.messages(QStringLiteral("DEBUG")).contains(QStringLiteral("Save Fileset Script status")));
    }
    const QVariantMap map = stored(QStringLiteral("ScriptStatus")).toMap();
    EXPECT_EQ(map.keys(), (QStringList{QStringLiteral("7"), QStringLiteral("9")}))
        << "a cleared revision is not stored";
    EXPECT_EQ(map.value(QStringLiteral("7")).toList().at(0).toByteArray(), VT::serializeMessage(result(1, 5)));
    // The revisions come from an unordered set, {30, 4}, but are compared as a list, so they have
    // to be stored in ascending order.
    QList<quint32> kiosk;
    for (const QVariant &v : stored(QStringLiteral("FilesetsInstalledViaKiosk")).toList())
        kiosk.append(v.toUInt());
    EXPECT_EQ(kiosk, (QList<quint32>{4, 30}));

    VT::Catalog again(VT::Catalog::Access::ReadWrite);
    EXPECT_EQ(exitCodes(again.scriptStatusesOf(7)), (QList<int>{5, 0}));
    EXPECT_EQ(again.scriptStatusesOf(7).at(0).script_path(), "/s.sh");
    EXPECT_EQ(again.scriptStatusesOf(7).at(0).script_type(), gpb_client::FilesetScriptStatus::Installer);
    EXPECT_EQ(again.kioskInstalled(), (QSet<quint32>{4, 30}));
    // The constructor has loaded the results already. Loading must replace them, as appending
    // would give 5, 0, 5, 0.
    again.loadFilesetScriptStatus();
    again.loadFilesetScriptStatus();
    EXPECT_EQ(exitCodes(again.scriptStatusesOf(7)), (QList<int>{5, 0})) << "loading twice gives the same";
    EXPECT_EQ(exitCodes(again.scriptStatusesOf(9)), (QList<int>{1}));
}

TEST_F(ScriptStatus, OddKeysAndRecords)
{
    {
        QSettings settings(m_root.settingsFile(), QSettings::NativeFormat);
        QVariantMap map;
        map.insert(QStringLiteral("abc"), QVariantList{VT::serializeMessage(result(1, 8))});
        // 4294967296 is 2^32, one more than a quint32 can hold. It ends up under revision 0
        // together with "abc", and both results are kept there.
        map.insert(QStringLiteral("4294967296"), QVariantList{VT::serializeMessage(result(2, 9))});
        map.insert(QStringLiteral("5"), QVariantList{QByteArray(), VT::serializeMessage(result(3, 1))});
        settings.setValue(QStringLiteral("ScriptStatus"), map);
    }
    VT::Catalog catalog;
    EXPECT_EQ(exitCodes(catalog.scriptStatusesOf(0)).size(), 2) << "keys that are no 32-bit number load as 0";
    EXPECT_EQ(exitCodes(catalog.scriptStatusesOf(5)), (QList<int>{1})) << "empty records are skipped";
}

TEST_F(ScriptStatus, WrittenOnlyWhenChanged)
{
    VT::Catalog catalog(VT::Catalog::Access::ReadWrite);
    catalog.setFilesetScriptStatus(7, result(1, 3));
    catalog.kioskInstalled().insert(3);
    ASSERT_TRUE(catalog.saveCatalog());
    {
        // With the keys removed behind the catalog's back, a key that is there after the next save
        // must have been written again.
        QSettings settings(m_root.settingsFile(), QSettings::NativeFormat);
        settings.remove(QStringLiteral("ScriptStatus"));
        settings.remove(QStringLiteral("FilesetsInstalledViaKiosk"));
    }
    catalog.addAction(std::make_shared<VT::ActionContainer>(0, VT::ActionRecord::DownloadFiles, 1, 1, 1, QString(),
                                                            QString(), VT::ActionDependencies{}, true, 0, 0, 0, ""));
    ASSERT_TRUE(catalog.saveCatalog());
    EXPECT_FALSE(stored(QStringLiteral("ScriptStatus")).isValid());
    EXPECT_FALSE(stored(QStringLiteral("FilesetsInstalledViaKiosk")).isValid());

    // Emptying counts as a change too: both keys come back although nothing is left to list in
    // them.
    catalog.clearScriptStatuses(7);
    catalog.kioskInstalled().remove(3);
    ASSERT_TRUE(catalog.saveCatalog());
    EXPECT_TRUE(stored(QStringLiteral("ScriptStatus")).isValid());
    EXPECT_TRUE(stored(QStringLiteral("FilesetsInstalledViaKiosk")).isValid());
}

} // namespace
