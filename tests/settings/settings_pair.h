// What step i of the settings kill test's child stores for the imager slot:
// known to the child and to the test that checks what survived.
#pragma once

#include <string>

namespace settings_test {

inline std::string pairDriver(long i) { return "Pair.Camera" + std::to_string(i); }
inline bool pairColor(long i) { return i % 2 == 1; }

}  // namespace settings_test
