#pragma once

#include "transfer/FileDownload.h"
#include "transfer/tests/ServerConnectionFixture.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <zlib.h>

namespace transfertest {

inline quint32 crcOf(const QByteArray &bytes)
{
    return quint32(::crc32(0, reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size())));
}

using vttest::patternBytes;

// The owner, group and other bits of a file's permissions.
inline QFileDevice::Permissions accessBits(const QString &path)
{
    return QFileInfo(path).permissions() & QFileDevice::Permissions(0x7077);
}
inline const QFileDevice::Permissions kPrivateToOwner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

inline QJsonObject serve(const QJsonObject &options = {})
{
    return QJsonObject{{QStringLiteral("serve"), options}};
}

// The 56-byte answer to a status report: the server's model number and the
// client's standing (0 allowed, 2 archived).
inline QJsonObject statusAnswer(qint32 model = 7, qint32 standing = 0, const char *code = "ssV2")
{
    return QJsonObject{{QStringLiteral("parts"),
                        QJsonArray{QJsonObject{{QStringLiteral("kind"), QStringLiteral("server_reply")},
                                               {QStringLiteral("code"), QLatin1String(code)},
                                               {QStringLiteral("words"), QJsonArray{0, 0, 0, model, standing}}}}}};
}

// Downloads from the stand-in's store over real TLS.
class DownloadFixture : public ServerConnectionFixture
{
protected:
    void SetUp() override
    {
        ServerConnectionFixture::SetUp();
        if (HasFatalFailure())
            return;
        useStore(*m_server, {});
    }

    void useStore(BinaryProtocolStandin &server, const QJsonObject &replies)
    {
        server.setScript(QJsonObject{{QStringLiteral("store"), m_store.path()}, {QStringLiteral("replies"), replies}});
    }

    // A fixture fork in the store under its stand-in name.
    QByteArray storeFork(const QString &name, qsizetype size, int seed)
    {
        const QByteArray bytes = patternBytes(size, seed);
        EXPECT_TRUE(vttest::writeFile(m_store.filePath(name), bytes));
        return bytes;
    }

    QString target() const { return m_world.dataRoot() + QStringLiteral("/target"); }

    int fetchOnce(const FileDownloadRequest &request)
    {
        FileDownload download(request, m_routing, &m_connection->connector());
        return download.execute();
    }

    QTemporaryDir m_store;
    RequestRouting m_routing;
};

} // namespace transfertest
