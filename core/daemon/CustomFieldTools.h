#pragma once

#include <QString>
#include <QVariant>

// The one-shot tools that write and remove a key of the custom-fields file
// ("custom.ini" in the data folder), which the inventory reports to the
// server. They print to standard output and standard error; no log is open.
namespace VT {

// Reads "-key <key>", "-value <value>" and "-silent" from the whole argument
// vector, after making sure the custom-fields file exists (created with mode
// 0600 and the user-field keys set to null) and is writable. A later "-key"
// or "-value" replaces an earlier one; an option given last takes an empty
// text. False, with a message on standard error, when the file cannot be
// written or the key is empty.
bool parseCustomFieldArguments(int argc, char **argv, QString *key, QVariant *value, bool *silent);
// The same on a given file instead of the data folder's.
bool parseCustomFieldArguments(const QString &customFile, int argc, char **argv, QString *key, QVariant *value,
                               bool *silent);

// "-custom_write" / "-writecustomfield": stores the value (null when empty or
// not given) under the key. Returns the exit code: 0, or 1 when the arguments
// or the file fail.
int runWriteCustomFieldTool(int argc, char **argv);
int runWriteCustomFieldTool(const QString &customFile, int argc, char **argv);

// "-deletecustomfield": removes the key. Exit code as above.
int runDeleteCustomFieldTool(int argc, char **argv);
int runDeleteCustomFieldTool(const QString &customFile, int argc, char **argv);

} // namespace VT
