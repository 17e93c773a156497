#pragma once

#include <QStringList>

// Keys of the user-entered inventory fields, in the order the custom-fields
// file lists them: "department", "building", "location", "monitor_id".
QStringList inventoryUserFieldKeys();
