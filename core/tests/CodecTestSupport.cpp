#include "core/tests/CodecTestSupport.h"

#include "core/Log.h"
#include "testing/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

namespace codectest {

LogCapture::LogCapture(int level)
{
    m_path = m_dir.filePath(QStringLiteral("capture.log"));
    VT::Log::logFile().close();
    VT::Log::initialize(m_path, level, false, "TEST");
}

LogCapture::~LogCapture()
{
    VT::Log::logFile().close();
    VT::Log::setLevel(99);
}

QStringList LogCapture::lines() const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList out;
    const QList<QByteArray> all = file.readAll().split('\n');
    for (const QByteArray &line : all) {
        if (line.count('|') >= 4)
            out.append(QString::fromUtf8(line));
    }
    return out;
}

QStringList LogCapture::messages(const QString &levelName) const
{
    QStringList out;
    for (const QString &line : lines()) {
        const QStringList parts = line.split(QLatin1Char('|'));
        if (parts.value(2) == levelName)
            out.append(parts.mid(4).join(QLatin1Char('|')));
    }
    return out;
}

QByteArray runPython(const QByteArray &script, const QStringList &arguments)
{
    return vttest::outputOrFail(QStringLiteral("python3"), QStringList{QStringLiteral("-")} + arguments, script);
}

QByteArray protocEncode(const QString &type, const QByteArray &textFormat)
{
    return vttest::outputOrFail(QStringLiteral("protoc"),
                                {QStringLiteral("--encode=") + type,
                                 QStringLiteral("-I") + QStringLiteral(VT_CODEC_TEST_PROTO_DIR),
                                 QStringLiteral(VT_CODEC_TEST_PROTO_DIR "/codec_test.proto")},
                                textFormat);
}

} // namespace codectest

void PrintTo(const QString &value, std::ostream *out)
{
    *out << '"' << value.toStdString() << '"';
}

void PrintTo(const QByteArray &value, std::ostream *out)
{
    *out << '"' << QString::fromLatin1(value.toPercentEncoding(" <>/=:{}[],\"'?!.;_-")).toStdString() << '"';
}

void PrintTo(const QVariant &value, std::ostream *out)
{
    *out << value.typeName() << '(' << value.toString().toStdString() << ')';
}

void PrintTo(const QStringList &value, std::ostream *out)
{
    *out << '[';
    for (const QString &s : value)
        *out << '"' << s.toStdString() << "\" ";
    *out << ']';
}
