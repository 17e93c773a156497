#pragma once

#include <QVariant>

namespace VT {

// The value with every U+0000 removed from its strings and map keys, lists
// and maps walked recursively. A map in which one of its own keys or string
// values lost a NUL this way drops its "unique_hash" entry, which no longer
// matches its content (a change deeper down does not count for the outer
// map). Other values are returned as they are.
QVariant removeNulCharacters(const QVariant &value);

} // namespace VT
