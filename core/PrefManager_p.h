#pragma once

// Keys of the Tornel slots, shared by the sources of the preference manager.
#include "core/ClientConstants.h"
#include "core/PrefManager.h"

#include <QString>

#include <iterator>

namespace VT {

struct TornelSlotKeys
{
    const QString *host;
    const QString *port;
};

inline constexpr TornelSlotKeys kTornelSlotKeys[] = {
    {&PrefKey::kTornel1, &PrefKey::kTornel1Port}, {&PrefKey::kTornel2, &PrefKey::kTornel2Port},
    {&PrefKey::kTornel3, &PrefKey::kTornel3Port}, {&PrefKey::kTornel4, &PrefKey::kTornel4Port},
    {&PrefKey::kTornel5, &PrefKey::kTornel5Port},
};
static_assert(std::size(kTornelSlotKeys) == PrefManager::kTornelCount);

// n counts from 1 to PrefManager::kTornelCount.
inline const QString &tornelKey(int n)
{
    return *kTornelSlotKeys[n - 1].host;
}
inline const QString &tornelPortKey(int n)
{
    return *kTornelSlotKeys[n - 1].port;
}
// The older name of "tornel<n>", moved to it when read.
inline QString tornelLegacyKey(int n)
{
    return QStringLiteral("tornel%1IP").arg(n);
}

} // namespace VT
