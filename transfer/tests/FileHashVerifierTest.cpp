/*
 * Checks that a file is trusted only if its MD5 is in a list fetched through a callback, and that
 * a refusal leaves its exact reasons in the log. The callback is the verifier's only way to the
 * list here, so a test can give a canned reply and record what was asked for. The second test
 * checks the hash itself on a larger file.
 */
#include "testing/LogCapture.h"
#include "transfer/FileHashVerifier.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QVariantMap>

#include <gtest/gtest.h>

namespace {

// An invalid QVariant leaves the "hashes" key out altogether, which is how the table tells a reply
// without the key from one with an empty list.
NetworkReply hashesReply(const QVariant &hashes)
{
    NetworkReply reply;
    QVariantMap object;
    if (hashes.isValid())
        object.insert(QStringLiteral("hashes"), hashes);
    reply.json = object;
    return reply;
}

TEST(FileHashVerifier, AFileIsTrustedOnlyWhenItsExactMd5IsListed)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("app.bin"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("the build");
    // QFile buffers its writes, and the verifier opens the file by its path. Without the close it
    // could read an empty file.
    file.close();
    const QString md5 = QString::fromLatin1(QCryptographicHash::hash("the build", QCryptographicHash::Md5).toHex());
    const QString missing = dir.filePath(QStringLiteral("absent"));

    NetworkReply failed;
    failed.statusCode = 500;
    failed.errorString = QStringLiteral("Internal Server Error");
    failed.errorDetail = QStringLiteral("boom");

    struct Row
    {
        const char *name;
        QString path;
        NetworkReply reply;
        bool trusted;
        bool fetched;
        // The FATAL messages in the order they are logged; a failure to fetch gives two, the cause
        // first and then the refusal.
        QStringList fatal;
    };
    // The two-argument arg() fills %1 and %2 and leaves %3, the length of the list, for the row to
    // fill in.
    const QString notListed =
        QStringLiteral("MD5 %1 of file %2 is not among the %3 trusted hashes for Kiosk App/LIN").arg(md5, path);
    const QString noHashes =
        QStringLiteral("Failed to retrieve trusted MD5 hash for file verification. Aborting verification.");
    // The comparison is case-sensitive: the right MD5 in upper case is refused just like a foreign
    // one. For the missing file the callback is not called at all, since the hash is calculated
    // before the list is fetched.
    const Row rows[] = {
        {"listed", path, hashesReply(QVariantList{QStringLiteral("00ff"), md5}), true, true, {}},
        {"upper case", path, hashesReply(QVariantList{md5.toUpper()}), false, true, {notListed.arg(1)}},
        {"others only", path, hashesReply(QVariantList{QStringLiteral("a"), QStringLiteral("b")}), false, true,
         {notListed.arg(2)}},
        {"no hashes key", path, hashesReply(QVariant()), false, true, {noHashes}},
        {"empty list", path, hashesReply(QVariantList{}), false, true, {noHashes}},
        {"request failed", path, failed, false, true,
         {QStringLiteral("Failed to fetch hashes from trusted url: Internal Server Error: boom"), noHashes}},
        {"missing file", missing, hashesReply(QVariantList{md5}), false, false,
         {QStringLiteral("Failed to open file %1 for MD5 calculation: No such file or directory").arg(missing),
          QStringLiteral("Failed to calculate MD5 for file %1. Aborting verification.").arg(missing)}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A new capture for each row, so that the messages of one row don't show up in the next.
        vttest::LogCapture log;
        QStringList asked;
        FileHashVerifier verifier(QStringLiteral("Kiosk App"),
                                  [&](const QString &platform, const QString &application) {
                                      asked << platform + QLatin1Char('/') + application;
                                      return row.reply;
                                  });
        EXPECT_EQ(verifier.verifyFile(row.path), row.trusted);
        EXPECT_EQ(asked, row.fetched ? QStringList{QStringLiteral("LIN/Kiosk App")} : QStringList());
        EXPECT_EQ(log.messages(QStringLiteral("FATAL")), row.fatal);
    }
}

TEST(FileHashVerifier, Md5IsLowerCaseHexOfTheWholeFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big"));
    // 3145733 bytes, an odd number, so reading in blocks of any even size ends with a short block.
    // Losing that tail would change the hash.
    QByteArray bytes(3 * 1024 * 1024 + 5, 'x');
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    vttest::LogCapture log;
    const QString md5 = FileHashVerifier::calculateMd5(path);
    EXPECT_EQ(md5, QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()));
    EXPECT_EQ(md5, md5.toLower());
    EXPECT_TRUE(log.contains(QStringLiteral("Calculated MD5 for file %1: %2").arg(path, md5)));
}

} // namespace
