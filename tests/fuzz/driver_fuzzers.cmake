# What a driver hands the plug-in and what an INDI server hands the bridge:
# the image conversion from any safe array, and the bridge's decoding of the
# images and numbers a server sends.
add_subdirectory(${VANTRY_ROOT}/automation automation EXCLUDE_FROM_ALL)
vantry_add_fuzzer(image_conversion_fuzzer SOURCES image_conversion_fuzzer.cpp LIBS vantry::automation)

# The bridge's decoding sources alone: the session and libindi are not needed
# to read an image or check a frame.
pkg_check_modules(FUZZ_CFITSIO REQUIRED IMPORTED_TARGET cfitsio)
set(INDI_SRC ${VANTRY_ROOT}/drivers/indi/src)
vantry_add_fuzzer(indi_decoding_fuzzer
                  SOURCES indi_decoding_fuzzer.cpp ${INDI_SRC}/fits_image.cpp ${INDI_SRC}/frame_geometry.cpp
                          ${INDI_SRC}/snapshot.cpp
                  LIBS platform PkgConfig::FUZZ_CFITSIO)
target_include_directories(indi_decoding_fuzzer PRIVATE ${INDI_SRC})
