# What both architectures' toolchains share: Debian's mingw-w64 with the
# posix thread model (for std::mutex and std::thread), libraries and headers
# from its own root only, programs run under Wine. The including file sets
# VANTRY_MINGW_TRIPLET, CMAKE_SYSTEM_PROCESSOR and the emulator.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${VANTRY_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VANTRY_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VANTRY_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${VANTRY_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
