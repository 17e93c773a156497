#pragma once

#include <QtGlobal>

namespace VT {

// Whether a fileset's sub-type code is 41, the kind whose files and folders
// profile activation and verification treat apart. The server gives the code
// its meaning.
constexpr bool isFilesetSubType41(quint32 subType)
{
    return subType == 41;
}

} // namespace VT
