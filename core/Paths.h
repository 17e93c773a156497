#pragma once

#include <QString>

namespace VT::Paths {

// "trust_store" under the data root; not created here.
QString trustStoreFolder();

} // namespace VT::Paths
