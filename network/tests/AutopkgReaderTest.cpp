// The recipe catalogue read from the key-value bucket of a real nats-server
// with JetStream, and the packages found in it.
#include "network/AutopkgReader.h"
#include "network/tests/ServerBusFixture.h"
#include "testing/LogCapture.h"

namespace {

using Found = std::pair<std::string, std::string>;

const QByteArray kCatalogue = R"({
  "Beta": {"publisher": "Mozilla", "description": "Browser",
           "versions": [{"name": "Firefox", "version": "1.0", "url": "https://b/ff-1.0"}]},
  "Alpha": {"publisher": "Mozilla Corp", "description": "Same browser",
            "versions": [{"name": "Firefox", "version": "1.0", "url": "https://a/ff-1.0"}]},
  "Zeta": {"publisher": "Google", "description": "Another browser",
           "versions": [{"name": "Chrome", "version": "120", "url": "https://z/c-120", "latest": false,
                         "created_at": "2026-01-02", "revision": "r1", "recipe_url": "https://z/recipe"},
                        {"name": "Chrome", "version": "121", "url": "https://z/c-121", "latest": true}]}
})";

TEST(AutopkgCatalogue, ParsesEachPackageVersion)
{
    const std::vector<AutopkgPackageVersion> entries = AutopkgReader::parseCatalogue(kCatalogue);
    // Three packages give four entries because each version becomes its own: one from Alpha, one
    // from Beta and two from Zeta. Index 2 is therefore Chrome 120 and index 3 is Chrome 121, both
    // with the publisher and description of their package.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries.at(0).url, "https://a/ff-1.0") << "packages in member-name order";
    EXPECT_EQ(entries.at(1).url, "https://b/ff-1.0");
    const AutopkgPackageVersion &chrome = entries.at(2);
    EXPECT_EQ(chrome.name, "Chrome");
    EXPECT_EQ(chrome.version, "120");
    EXPECT_FALSE(chrome.latest);
    EXPECT_EQ(chrome.created_at, "2026-01-02");
    EXPECT_EQ(chrome.publisher, "Google");
    EXPECT_EQ(chrome.description, "Another browser");
    EXPECT_EQ(chrome.revision, "r1");
    EXPECT_EQ(chrome.recipe_url, "https://z/recipe");
    EXPECT_TRUE(entries.at(3).latest);
    // Chrome 121 has no revision member; a missing member becomes an empty string and does not
    // drop the entry.
    EXPECT_TRUE(entries.at(3).revision.empty());

    // An array at the top level, text that is not JSON and empty input each give an empty list.
    for (const QByteArray &other : {QByteArray("[{\"versions\": []}]"), QByteArray("not json"), QByteArray()})
        EXPECT_TRUE(AutopkgReader::parseCatalogue(other).empty()) << other.constData();
}

using AutopkgBucket = ServerBusTest;

TEST_F(AutopkgBucket, PackagesAreFoundInTheServersBucket)
{
    vttest::JetStreamClient &peer = *m_peer;
    msg::MessagingControllerBase &controller = *m_bus.controller;
    AutopkgReader reader;
    const vttest::LogCapture log(VT::Log::Fatal, "CLIENT");

    // No bucket, then no key: logged, and nothing is found.
    EXPECT_EQ(reader.findPackage(controller, "Chrome", "", true), Found());
    EXPECT_EQ(log.count(QStringLiteral("An unexpected error occurred during autopkg the fetch process: ")), 1)
        << qPrintable(log.text());
    // A bucket without the key takes the lookup one step further, to a different message. Both
    // failures return an empty pair, so only the log tells them apart.
    ASSERT_TRUE(peer.createBucket("VantrellServer")) << qPrintable(peer.error());
    EXPECT_EQ(reader.findPackage(controller, "Chrome", "", true), Found());
    EXPECT_EQ(log.count(QStringLiteral("the autopkg data key does not exist: ")), 1) << qPrintable(log.text());

    ASSERT_TRUE(peer.putKey("VantrellServer", "autopkg_data", kCatalogue)) << qPrintable(peer.error());
    struct Case
    {
        std::string name;
        std::string version;
        bool latest;
        Found found;
    };
    // With latest set, the requested version is ignored: asking for 120 returns 121. Otherwise
    // name and version must match exactly, so 122 and the lower-case "chrome" find nothing.
    // Firefox 1.0 exists twice and the entry from Alpha wins, being first. No Firefox entry is
    // marked latest, so the last case is empty.
    const std::vector<Case> cases{
        {"Chrome", "120", true, {"https://z/c-121", "121"}},
        {"Chrome", "120", false, {"https://z/c-120", "120"}},
        {"Chrome", "122", false, {}},
        {"chrome", "120", false, {}},
        {"Firefox", "1.0", false, {"https://a/ff-1.0", "1.0"}},
        {"Firefox", "", true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name + " " + c.version + (c.latest ? " latest" : ""));
        EXPECT_EQ(reader.findPackage(controller, c.name, c.version, c.latest), c.found);
    }
}

} // namespace
