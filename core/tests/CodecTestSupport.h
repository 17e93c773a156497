#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace codectest {

// Collects the log lines written while it lives (into a file of its own).
class LogCapture
{
public:
    explicit LogCapture(int level = 101);
    ~LogCapture();
    // Lines written so far, without the header.
    QStringList lines() const;
    // Messages (the text after the last '|') of the lines of that level name.
    QStringList messages(const QString &levelName) const;

private:
    QTemporaryDir m_dir;
    QString m_path;
};

// Runs python3 with a script on standard input and the given arguments;
// returns its standard output. Fails the current test when it fails.
QByteArray runPython(const QByteArray &script, const QStringList &arguments = {});

// protoc --encode of the text-format message for a type of codec_test.proto.
QByteArray protocEncode(const QString &type, const QByteArray &textFormat);

} // namespace codectest

#include <QVariant>

#include <ostream>

// Readable failure output for Qt values.
void PrintTo(const QString &value, std::ostream *out);
void PrintTo(const QByteArray &value, std::ostream *out);
void PrintTo(const QVariant &value, std::ostream *out);
void PrintTo(const QStringList &value, std::ostream *out);
