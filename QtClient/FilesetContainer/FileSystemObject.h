#pragma once

#include <QtGlobal>

namespace VT {

// What file and folder records of a container share: the verification flags
// word. Bits 0-2 the verification mode, bit 3 the executable flag, bits 4-7
// the overwrite mode; the other bits are carried.
class FileSystemObject
{
public:
    enum VerificationMode : quint32 {
        kSelfHealing = 0,       // size and modification date are verified and restored
        kDownloadIfMissing = 1, // only presence is required
        kIgnoreAtVerify = 2,    // never verified
    };
    enum OverwriteMode : quint32 {
        kReplaceExisting = 0x00,
        kNoOverwrite = 0x10,    // an existing target not older than the record stays
        kNeverOverwrite = 0x20, // any existing target stays
    };
    static constexpr quint32 kVerificationModeMask = 0x07;
    static constexpr quint32 kExecutableBit = 0x08;
    static constexpr quint32 kOverwriteModeMask = 0xF0;

    explicit FileSystemObject(quint32 verificationFlags);
    virtual ~FileSystemObject();

    quint32 verificationFlags() const { return m_verificationFlags; }
    quint32 verificationMode() const { return m_verificationFlags & kVerificationModeMask; }
    bool isExecutable() const { return (m_verificationFlags & kExecutableBit) != 0; }
    quint32 overwriteMode() const { return m_verificationFlags & kOverwriteModeMask; }

protected:
    quint32 m_verificationFlags;
};

} // namespace VT
