#pragma once

#include "vantrell/vt_gpb/KioskProtocol.pb.h"

#include <QString>

// Kiosk category names and the default category list.
namespace VT {

// Kiosk category names, in declaration order.
inline constexpr const char *kKioskCategoryNames[] = {
    "Utilities", "Scripts",      "Policies",        "Profiles",  "OS Updates",
    "Media",     "Applications", "Package Updates", "Documents",
};

// The id of the first category named exactly name (case-sensitive), or 0.
quint32 kioskCategoryIdByName(const QString &name, const gpb_kiosk::KioskCategoryResponse &categories);

// Eight categories, ids 1001 to 1008, parent 0: every name above except
// "Package Updates".
gpb_kiosk::KioskCategoryResponse defaultKioskCategories();

} // namespace VT
