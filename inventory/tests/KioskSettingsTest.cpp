// The kiosk payload written as the desktop kiosk's settings file and images,
// in a temporary kiosk folder that VTCLD_KIOSK_SETTINGS_PATH names.
#include "inventory/FixedFolder.h"
#include "inventory/Policy.h"
#include "inventory/PolicyManager.h"
#include "inventory/PolicyPayloads.h"
#include "testing/EnvironmentOverride.h"
#include "testing/LogCapture.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace {

// Whole seconds in UTC, so that the date read back from disk can be compared for equality; a file
// rewritten during the test gets the present time and no longer matches.
const QDateTime kLongAgo = QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);

// Gives each test its own temporary folder and a manager whose kiosk path points into it. Tests
// put files in place with plant(), run apply() or call the manager directly, then read the result
// through settings(), the image paths and untouched().
class KioskSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, so no test runs against an invalid
        // folder.
        ASSERT_TRUE(dir.isValid());
        // Only the fixed folder is made in advance. The kiosk folder stays absent, because one
        // test checks that applying a payload creates it.
        QDir().mkpath(dir.filePath(QStringLiteral("fixed")));
        // Built here, after the member initialisers have put both overrides in place. As the last
        // member it is also destroyed before them.
        manager = std::make_unique<PolicyManager>();
    }

    QString folder() const { return dir.filePath(QStringLiteral("kiosk")); }
    QString settingsPath() const { return dir.filePath(QStringLiteral("kiosk/settings.json")); }
    QString logoPath() const { return dir.filePath(QStringLiteral("kiosk/logo_image")); }
    QString shortcutPath() const { return dir.filePath(QStringLiteral("kiosk/shortcut.ico")); }
    // Text that does not parse, or whose top level is an array, gives an empty object. A check
    // that a key is absent would therefore also pass on a broken file.
    QJsonObject settings() const { return QJsonDocument::fromJson(vttest::readFile(settingsPath())).object(); }

    // The payload lives on this function's stack, so the pointer is good only until
    // applyKioskPolicy returns.
    void apply(const QVariantMap &map)
    {
        const KioskPayload payload(map);
        manager->applyKioskPolicy(&payload);
    }
    // Writes the file and dates it back, so that a rewrite shows.
    void plant(const QString &path, const QByteArray &bytes)
    {
        // The kiosk folder may not exist yet when a test plants its first file.
        QDir().mkpath(QFileInfo(path).path());
        ASSERT_TRUE(vttest::writeFile(path, bytes));
        // ReadWrite opens the file without truncating it, so the bytes just written survive. The
        // date has to be set last, since writing would move it to the present.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(kLongAgo, QFileDevice::FileModificationTime));
    }
    // A missing file has no valid modification time and so counts as touched; a rewrite with
    // identical bytes does too.
    static bool untouched(const QString &path) { return QFileInfo(path).lastModified() == kLongAgo; }

    // Must stay ahead of the members below: their initialisers take paths from it, and the reverse
    // order of destruction keeps the folder until they are gone.
    QTemporaryDir dir;
    vttest::EnvironmentOverride variable{PolicyManager::kKioskSettingsVariable,
                                         QFile::encodeName(dir.filePath(QStringLiteral("kiosk/settings.json")))};
    FixedFolder::Override fixed{dir.filePath(QStringLiteral("fixed"))};
    std::unique_ptr<PolicyManager> manager;
};

TEST_F(KioskSettingsTest, EachSettingFollowsItsPayloadKeyAndForeignKeysStay)
{
    // A case whose "after" is none must have a "before", because the unchanged branch dereferences
    // it to compare the bytes.
    struct Case
    {
        const char *what;
        std::optional<QByteArray> before; // the settings file's text; none: no file
        QVariantMap payload;
        std::optional<QJsonObject> after; // none: the file is left untouched
    };
    // Two keys are renamed on the way in, app_name to kiosk_app_name and theme_color to
    // primary_color, while fsId is not carried over. Comparison follows the setting's type: a
    // stored number 5 equals the name "5", and a stored "true" equals true, so neither causes a
    // rewrite. In the last case an array read as empty already matches an empty payload, so the
    // text [1, 2] stays on disk.
    const Case cases[] = {
        {"a new file",
         std::nullopt,
         {{"app_name", "Store"},
          {"app_logo_filename", "logo.png"},
          {"theme_color", "#336699"},
          {"use_color_tray_icon", true},
          {"win_shortcut_icon_filename", "store.ico"},
          {"fsId", 4}},
         QJsonObject{{"kiosk_app_name", "Store"},
                     {"kiosk_app_logo_filename", "logo.png"},
                     {"primary_color", "#336699"},
                     {"use_color_tray_icon", true},
                     {"win_shortcut_icon_filename", "store.ico"}}},
        {"the same values",
         R"({"kiosk_app_name": "Store", "use_color_tray_icon": false, "x": 1})",
         {{"app_name", "Store"}, {"use_color_tray_icon", false}},
         std::nullopt},
        {"values compared as the setting's type",
         R"({"kiosk_app_name": 5, "use_color_tray_icon": "true"})",
         {{"app_name", "5"}, {"use_color_tray_icon", true}},
         std::nullopt},
        {"an empty colour",
         R"({"primary_color": "#ffffff"})",
         {{"theme_color", ""}},
         QJsonObject{{"primary_color", ""}}},
        {"a key the payload lacks goes, foreign keys stay",
         R"({"kiosk_app_logo_filename": "a.png", "kiosk_app_name": "Old", "foreign": [1, {"deep": true}]})",
         {{"app_name", "New"}, {"use_color_tray_icon", false}},
         QJsonObject{{"kiosk_app_name", "New"},
                     {"use_color_tray_icon", false},
                     {"foreign", QJsonArray{1, QJsonObject{{"deep", true}}}}}},
        {"a malformed file counts as empty",
         "{not json",
         {{"app_name", "Store"}},
         QJsonObject{{"kiosk_app_name", "Store"}}},
        {"a top level that is no object counts as empty", "[1, 2]", {}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case left, so that a case without "before" really starts with
        // no file. The result is ignored, as there may be nothing to remove.
        QFile::remove(settingsPath());
        if (c.before)
            plant(settingsPath(), *c.before);
        const vttest::LogCapture log;
        apply(c.payload);
        if (c.after) {
            // Compares parsed objects, so key order and spacing in the file do not matter; the raw
            // text is printed only on failure.
            EXPECT_EQ(settings(), *c.after) << vttest::readFile(settingsPath()).toStdString();
            EXPECT_TRUE(log.contains(QStringLiteral("[updateSettingsFile] Kiosk settings were updated from policy and "
                                                    "will be applied at next logon")));
        } else {
            EXPECT_TRUE(untouched(settingsPath()));
            EXPECT_EQ(vttest::readFile(settingsPath()), *c.before);
            EXPECT_FALSE(log.contains(QStringLiteral("Kiosk settings were updated")));
        }
    }
}

TEST_F(KioskSettingsTest, ImagesAreWrittenOnEveryApplicationWhileTheirFileIsNamed)
{
    // The lengths are given because both literals contain null bytes, at which the constructor
    // would otherwise stop. Here 8 signature bytes, one null and the 4 letters of "logo" make 13.
    const QByteArray logo("\x89PNG\r\n\x1a\n\0logo", 13);
    const QByteArray icon("\0\0\1\0icon", 8);
    const QVariantMap payload{{"app_name", "Store"},
                              {"app_logo", QString::fromLatin1(logo.toBase64())},
                              {"app_logo_filename", "logo.png"},
                              {"win_shortcut_icon", QString::fromLatin1(icon.toBase64())},
                              {"win_shortcut_icon_filename", "store.ico"}};
    ASSERT_FALSE(QFileInfo::exists(folder()));
    apply(payload);
    EXPECT_EQ(vttest::readFile(logoPath()), logo);
    EXPECT_EQ(vttest::readFile(shortcutPath()), icon);
    EXPECT_EQ(settings().value("kiosk_app_logo_filename").toString(), QStringLiteral("logo.png"));

    // Again: the settings stay as they are, the images are written anew.
    const QByteArray text = vttest::readFile(settingsPath());
    // Planting the same text only dates the file back, while the images get other bytes. The next
    // application must thus leave the settings alone and still replace both images, which shows
    // that image writing does not hang on a settings change.
    plant(settingsPath(), text);
    plant(logoPath(), "stale");
    plant(shortcutPath(), "stale");
    apply(payload);
    EXPECT_TRUE(untouched(settingsPath()));
    EXPECT_EQ(vttest::readFile(logoPath()), logo);
    EXPECT_EQ(vttest::readFile(shortcutPath()), icon);

    // A logo without its file name: the image and the name's setting go.
    QVariantMap unnamed = payload;
    // Only the name is removed; the image data stays in the payload. The missing name alone must
    // be enough to delete the logo, without affecting the shortcut icon.
    unnamed.remove("app_logo_filename");
    apply(unnamed);
    EXPECT_FALSE(QFileInfo::exists(logoPath()));
    EXPECT_FALSE(settings().contains("kiosk_app_logo_filename"));
    EXPECT_EQ(vttest::readFile(shortcutPath()), icon);

    // A policy without a kiosk payload deletes only the settings file.
    const vttest::LogCapture log;
    // A default Policy goes through the whole policy path, and the log line checked below shows
    // that it ends in applyKioskPolicy.
    manager->newPolicy(Policy());
    EXPECT_FALSE(QFileInfo::exists(settingsPath()));
    EXPECT_TRUE(QFileInfo::exists(shortcutPath()));
    EXPECT_TRUE(
        log.contains(QStringLiteral("[applyKioskPolicy] No Kiosk policy associated. Deleting %1").arg(settingsPath())));
    // Nothing left to delete: nothing said.
    const vttest::LogCapture quiet;
    // Needs its own capture, since the earlier one already holds the deletion message.
    manager->applyKioskPolicy(nullptr);
    EXPECT_FALSE(quiet.contains(QStringLiteral("No Kiosk policy associated")));
}

TEST_F(KioskSettingsTest, WithoutTheVariableNothingIsWrittenOrDeleted)
{
    plant(settingsPath(), R"({"kiosk_app_name": "Old"})");
    // Both states of the variable share the same assertions, and the planted file has to survive
    // both rounds.
    for (const std::optional<QByteArray> &value : {std::optional<QByteArray>(), std::optional<QByteArray>("")}) {
        variable.set(value);
        const vttest::LogCapture log;
        apply({{"app_name", "New"}, {"app_logo", "AAAA"}, {"app_logo_filename", "l.png"}});
        manager->applyKioskPolicy(nullptr);
        // One message for the call with a payload and one for the call with null, hence the same
        // text twice.
        EXPECT_EQ(log.messages(QStringLiteral("FATAL")),
                  QStringList(2, QStringLiteral("[applyKioskPolicy] Platform not supported")));
        EXPECT_TRUE(untouched(settingsPath()));
        // The payload names a logo, so a stray image would show up in this listing.
        EXPECT_EQ(QDir(folder()).entryList(QDir::Files), QStringList{QStringLiteral("settings.json")});
    }
}

TEST_F(KioskSettingsTest, FilesThatCannotBeWrittenAreReportedAndTheOtherStepsRun)
{
    // The settings folder's parent is missing: only one folder is made.
    const QString path = dir.filePath(QStringLiteral("missing/kiosk/settings.json"));
    // The manager was built in SetUp under the other path. The new one takes effect because the
    // variable is consulted when a policy is applied.
    variable.set(QFile::encodeName(path));
    const vttest::LogCapture log;
    // "AAAA" is valid Base64 for three bytes, so the image steps get as far as opening their
    // files.
    apply({{"app_name", "Store"},
           {"app_logo", "AAAA"},
           {"app_logo_filename", "l.png"},
           {"win_shortcut_icon", "AAAA"},
           {"win_shortcut_icon_filename", "s.ico"}});
    const QString kioskFolder = dir.filePath(QStringLiteral("missing/kiosk"));
    // The whole list is compared, which fixes the order as settings, logo, shortcut and rules out
    // further FATAL lines. The parentheses around the list keep the macro from splitting it at its
    // commas.
    EXPECT_EQ(
        log.messages(QStringLiteral("FATAL")),
        (QStringList{
            QStringLiteral("[updateSettingsFile] Cannot open file for writing: %1").arg(path),
            QStringLiteral("[updateLogoFile] Cannot open file for writing: %1/logo_image").arg(kioskFolder),
            QStringLiteral("[updateShortcutFile] Cannot open file for writing: %1/shortcut.ico").arg(kioskFolder)}));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("missing"))));
}

} // namespace
