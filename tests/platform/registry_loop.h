// What step i of the kill test's writing loop does, known to the writer and
// to the test that checks what survived. Values are overwritten in turn
// (64 names) with sizes from a few bytes to a few pages, so that a kill
// meets transactions of every size; every tenth step creates a key instead.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vantry_test {

constexpr long kLoopNames = 64;

struct LoopStep {
    bool createsKey = false;
    std::string name;
    std::vector<uint8_t> data;
};

inline LoopStep loopStep(long i) {
    LoopStep step;
    if (i % 10 == 0) {
        step.createsKey = true;
        step.name = "k" + std::to_string(i);
        return step;
    }
    step.name = "v" + std::to_string(i % kLoopNames);
    step.data.assign(static_cast<size_t>(8 + (i * 131) % 9000), static_cast<uint8_t>(i));
    std::memcpy(step.data.data(), &i, sizeof i);
    return step;
}

}  // namespace vantry_test
