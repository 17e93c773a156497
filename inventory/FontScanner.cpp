/*
 * Sets an explicitly empty font list in a fresh record.
 */
#include "inventory/FontScanner.h"

#include "model/VTIFont.h"

VTIPlatformClient FontScanner::runScanner()
{
    VTIPlatformClient record;
    record.setFonts({});
    return record;
}
