#pragma once

#include <QString>

namespace VT {

class Catalog;

// The "-s" report: builds a catalog of its own from the catalog file (no
// kiosk server), prints the report to standard output in the local 8-bit
// encoding and returns it.
QString printClientStatus();
// The report's text for a catalog.
QString clientStatusReport(const Catalog &catalog);

} // namespace VT
