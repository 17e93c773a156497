#pragma once

#include <QString>
#include <QStringList>

// Keys of the user-entered inventory fields, in the order the custom-fields
// file lists them: "department", "building", "location", "monitor_id".
QStringList inventoryUserFieldKeys();

// Creates the custom-fields file ("custom.ini") with the user-field keys set
// to null. The file is readable and writable by its owner only from the
// moment it exists; the settings writer then replaces it keeping that mode.
// True when the file was made, or already existed (it is then untouched).
bool createCustomFile(const QString &path);
