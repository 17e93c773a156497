#pragma once

#include "testing/QtPrinters.h"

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
