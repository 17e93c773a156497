#pragma once

#include "core/Seam.h"

class QGeoPositionInfoSource;

// Whether this platform tracks the device's location, and its position
// source, as a seam: on this platform tracking is never supported, so the
// position source is never asked for; tests put a platform with tracking in
// its place to reach the rest of the geolocation scanner.
class LocationPlatform : public VT::Seam<LocationPlatform>
{
public:
    virtual bool supportsTracking() const = 0;
    // A new default position source without parent, owned by the caller;
    // null when the platform has none. Called on the scanning thread, where
    // the source lives and dies.
    virtual QGeoPositionInfoSource *createPositionSource() const = 0;

    static LocationPlatform &real();
};
