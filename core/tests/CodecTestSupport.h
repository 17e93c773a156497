#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace codectest {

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
