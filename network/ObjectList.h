#pragma once

#include <QVariantList>

namespace VT {

// An object list as it travels to the server: a JSON array of the objects'
// field maps, in the order of the sequence. Objects are inventory objects
// (VTIBaseClass and its subclasses).
template<typename Objects>
QVariantList objectListVariant(const Objects &objects)
{
    QVariantList list;
    for (const auto &object : objects)
        list.append(object.data());
    return list;
}

} // namespace VT
