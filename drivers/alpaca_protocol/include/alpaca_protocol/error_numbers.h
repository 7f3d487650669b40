// The protocol's error numbers, carried in every response's ErrorNumber
// (JSON) or in the image header's error field. 0 means success; a device
// answers what it cannot do with one of these, never with a made-up value.
#pragma once

#include <cstdint>

namespace alpaca {

namespace error {
inline constexpr int32_t none = 0;
inline constexpr int32_t not_implemented = 0x400;
inline constexpr int32_t invalid_value = 0x401;
inline constexpr int32_t value_not_set = 0x402;
inline constexpr int32_t not_connected = 0x407;
inline constexpr int32_t invalid_while_parked = 0x408;
inline constexpr int32_t invalid_while_slaved = 0x409;
inline constexpr int32_t invalid_operation = 0x40B;
inline constexpr int32_t action_not_implemented = 0x40C;
// Errors of the driver itself, with no number of their own above.
inline constexpr int32_t driver_first = 0x500;
inline constexpr int32_t driver_last = 0xFFF;
}  // namespace error

// The number a driver's failure carries on the wire: the automation error
// codes of the COM world map onto the protocol's numbers by their low 12
// bits (0x80040400 is 0x400, "not implemented"), anything else is a driver
// error.
constexpr int32_t error_number_from_hresult(uint32_t hresult) {
    constexpr uint32_t kAutomationBase = 0x80040000u;
    const uint32_t low = hresult & 0xFFFFu;
    if ((hresult & 0xFFFF0000u) == kAutomationBase && low >= 0x400 && low <= 0xFFF) return static_cast<int32_t>(low);
    return error::driver_first;
}

}  // namespace alpaca
