#pragma once

namespace VT {

// Registers the embedded client key files (":/vtcld_privatekey.der",
// ":/vtcld_symmetrickey.aes"). Harmless to call more than once, from any
// thread.
void registerClientKeyResources();

} // namespace VT
