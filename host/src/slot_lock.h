// One host process per camera slot of a registry. Two processes on one slot
// would each link, reconfigure and disconnect the same camera under the
// other's exposure, so the second is refused at once.
//
// The lock is an advisory record lock on a file beside the registry store
// ("<store>.<slot>.lock"): the system releases it when its process ends,
// however it ends, so a killed host never leaves its slot locked.
#pragma once

#include "owners/file_descriptor.h"

namespace host {

class SlotLock {
public:
    // Takes the slot's lock for the life of the object. Throws HostError
    // naming the process that holds it, or the reason it cannot be taken.
    explicit SlotLock(int slot);
    SlotLock(SlotLock &&) = default;
    SlotLock &operator=(SlotLock &&) = default;

private:
    platform::UniqueFd file_;
};

}  // namespace host
