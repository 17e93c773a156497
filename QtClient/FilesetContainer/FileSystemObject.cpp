/*
 * Keeps the flags word as given; the header's accessors mask it on demand.
 */
#include "QtClient/FilesetContainer/FileSystemObject.h"

namespace VT {

FileSystemObject::FileSystemObject(quint32 verificationFlags)
    : m_verificationFlags(verificationFlags)
{ }

FileSystemObject::~FileSystemObject() = default;

} // namespace VT
