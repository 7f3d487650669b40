// Where the plug-in and the host keep their per-slot settings, as the tests
// check them (under HKEY_CURRENT_USER).
#pragma once

namespace settings_test {

inline constexpr char kPluginKey[] = "Software\\Software Bisque\\CCDSoft\\Quenby";
inline constexpr char kHostImagerKey[] = "Software\\Software Bisque\\CCDSoft\\ASCOM Camera";
inline constexpr char kHostGuiderKey[] = "Software\\Software Bisque\\CCDSoft\\ASCOM Camera Guider";

}  // namespace settings_test
