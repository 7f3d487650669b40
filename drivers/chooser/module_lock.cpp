#include "module_lock.h"

#include <atomic>

namespace chooser {
namespace {
std::atomic<long> locks{0};
}

void moduleLock() { ++locks; }
void moduleUnlock() { --locks; }
bool moduleInUse() { return locks.load() > 0; }

}  // namespace chooser
