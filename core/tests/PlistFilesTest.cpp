/*
 * Writes small property lists to a temporary folder and reads them back. A plain file must be
 * reported as unsigned and still give its values, while an absent file or key must end in an empty
 * result.
 */
#include "core/PlistFiles.h"

#include "testing/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QByteArray kProfile =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\"><dict>"
    "<key>PayloadIdentifier</key><string>com.example.wifi</string>"
    "<key>PayloadType</key><string>Configuration</string>"
    "</dict></plist>\n";

TEST(PlistFilesTest, ProfileIdentifierFromAnUnsignedFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("wifi.mobileconfig"));
    ASSERT_TRUE(vttest::writeFile(path, kProfile));
    // Starts as true so that the check below proves the call wrote false into it.
    bool wasSigned = true;
    const VT::PlistDocument document = VT::readSignedPlistFile(path, &wasSigned);
    EXPECT_FALSE(wasSigned);
    EXPECT_EQ(document.values.value(QStringLiteral("PayloadType")).toString(), QStringLiteral("Configuration"));
    EXPECT_EQ(VT::profileFileIdentifier(path), QStringLiteral("com.example.wifi"));
}

TEST(PlistFilesTest, MissingFileOrKeyGivesNothing)
{
    QTemporaryDir dir;
    EXPECT_TRUE(VT::readSignedPlistFile(dir.filePath(QStringLiteral("missing"))).values.isEmpty());
    EXPECT_EQ(VT::profileFileIdentifier(dir.filePath(QStringLiteral("missing"))), QString());
    const QString path = dir.filePath(QStringLiteral("nokey.plist"));
    QByteArray withoutKey = kProfile;
    // Changes the key's name and nothing else. The list stays well formed, so the empty result
    // comes from the absent key.
    withoutKey.replace("PayloadIdentifier", "SomethingElse");
    ASSERT_TRUE(vttest::writeFile(path, withoutKey));
    EXPECT_EQ(VT::profileFileIdentifier(path), QString());
}

} // namespace
