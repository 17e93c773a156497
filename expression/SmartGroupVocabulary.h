#pragma once

// The smart-group rule vocabulary: ten comparison operators, ten fields and
// two logical operators, registered once per process into the expression
// registries. It happens while the program is loaded; the registries also
// ask for it on their first look-up, so they are full whatever the order in
// which translation units start and whether the linker kept this unit for
// its own sake.
void ensureSmartGroupVocabulary();
