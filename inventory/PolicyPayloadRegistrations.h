#pragma once

// Registers the built-in policy payload kinds once per process. It runs by
// itself while the program is loaded and before the factory's first
// look-up; programs call it only to make sure the linker keeps the
// registrations although nothing else uses the factory.
void registerBuiltInPolicyPayloads();
