#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

// Text and value helpers: command lines, readable variants, the version
// code. No state; any thread.
namespace VT {

// Splits a command line into arguments at white space outside double
// quotes. Quotes stay part of their argument and a closing quote ends it.
// Without keepBackslashes a backslash takes the next character literally
// (a trailing backslash is kept as it is); with it, backslashes are
// ordinary characters.
QStringList splitCommandLine(const QString &command, bool keepBackslashes);

// Maps as describeVariantMap, lists (not strings) as their elements joined
// by ", ", anything else as toString().
QString describeVariant(const QVariant &value);
// "{[key]: value,\n [key]: value}" in key order.
QString describeVariantMap(const QVariantMap &map);

// The program's major and minor version packed as major << 24 | minor << 16,
// plus 3.
quint32 versionCode();

} // namespace VT
