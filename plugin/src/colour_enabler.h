// The colour enabler, TinctureCCD of the Tincture library, bound on its
// first call by bare library name and export ordinal 50. The library stays
// loaded for the life of the process. A plug-in whose slots are all
// monochrome never loads it.
#pragma once

// Calls TinctureCCD(whichCcd) and returns its status; when the library or
// its entry cannot be found, returns CO_E_DLLNOTFOUND or
// CO_E_ERRORINDLL without calling anything.
int CallColourEnabler(int whichCcd);
