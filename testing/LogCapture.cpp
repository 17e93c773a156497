/*
 * Redirects the process-wide log into a temporary file and reads that file afresh for each query,
 * so results include whatever was written up to then. Nested captures must end in reverse order,
 * since each puts back the settings it found.
 */
#include "testing/LogCapture.h"

#include "testing/TestSupport.h"

namespace vttest {

// The old settings are read here, before the body closes that log. m_dir must stay declared before
// m_path, which is built from it.
LogCapture::LogCapture(int level, const QByteArray &component)
    : m_path(m_dir.filePath(QStringLiteral("capture.log")))
    , m_previousPath(VT::Log::filePath())
    , m_previousLevel(VT::Log::level())
    , m_previousComponent(VT::Log::component())
    , m_previousEcho(VT::Log::echoes())
{
    VT::Log::close();
    VT::Log::initialize(m_path, level, false, component);
}

LogCapture::~LogCapture()
{
    VT::Log::close();
    VT::Log::initialize(m_previousPath, m_previousLevel, m_previousEcho, m_previousComponent);
}

QString LogCapture::text(qsizetype fromByte) const
{
    // Cuts bytes before decoding, so an earlier size() fits as the start even after non-ASCII
    // text.
    return QString::fromUtf8(readFile(m_path).mid(fromByte));
}

qsizetype LogCapture::size() const
{
    return readFile(m_path).size();
}

QStringList LogCapture::lines() const
{
    QStringList out;
    const QList<QByteArray> all = readFile(m_path).split('\n');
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
        if (levelName.isEmpty() || parts.value(2) == levelName)
            out.append(parts.mid(4).join(QLatin1Char('|')));
    }
    return out;
}

} // namespace vttest
