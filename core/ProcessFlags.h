#pragma once

namespace VT {

// Imaging mode: set once by main before the service (or the certificate
// tool) starts; changes the fingerprint, the inventory and the main
// controller. Read from any thread after that.
bool imagingMode();
void setImagingMode(bool on);

// Load mode ("-load"): the main controller copies it at set-up and then
// cycles with a 0 ms interval.
bool loadMode();
void setLoadMode(bool on);

} // namespace VT
