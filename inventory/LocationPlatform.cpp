/*
 * Provides the production side of the location seam: one shared, stateless platform that reports
 * no tracking but can still make Qt's default source.
 */
#include "inventory/LocationPlatform.h"

#include <QGeoPositionInfoSource>

namespace {

class RealLocationPlatform : public LocationPlatform
{
public:
    bool supportsTracking() const override { return false; }
    QGeoPositionInfoSource *createPositionSource() const override
    {
        return QGeoPositionInfoSource::createDefaultSource(nullptr);
    }
};

} // namespace

LocationPlatform &LocationPlatform::real()
{
    static RealLocationPlatform platform;
    return platform;
}
