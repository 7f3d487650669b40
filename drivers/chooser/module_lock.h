// Counts what keeps this library in use (live objects, class factories and
// server locks), so that DllCanUnloadNow only lets it go when nothing of it
// can still be called.
#pragma once

namespace chooser {

void moduleLock();
void moduleUnlock();
bool moduleInUse();

// Holds one count for the lifetime of the object it is a member of.
class ModuleReference {
public:
    ModuleReference() { moduleLock(); }
    ModuleReference(const ModuleReference &) { moduleLock(); }
    ModuleReference &operator=(const ModuleReference &) = default;
    ~ModuleReference() { moduleUnlock(); }
};

}  // namespace chooser
