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

# What vantry-alpaca decodes from a client (the request before any camera
# sees it) and the image form both Alpaca ends read: the sources alone, without
# HTTP, JSON or a driver.
set(ALPACA_ROOT ${VANTRY_ROOT}/drivers)
vantry_add_fuzzer(alpaca_request_fuzzer
                  SOURCES alpaca_request_fuzzer.cpp ${ALPACA_ROOT}/alpaca_server/src/camera_api.cpp
                          ${ALPACA_ROOT}/alpaca_protocol/src/image_bytes.cpp)
target_include_directories(alpaca_request_fuzzer PRIVATE ${ALPACA_ROOT}/alpaca_server/src
                           ${ALPACA_ROOT}/alpaca_protocol/include)

# What the Alpaca camera driver decodes from a server's image answer, in both
# forms: its decoding source with the protocol library's checked header.
find_package(nlohmann_json 3 REQUIRED)
vantry_add_fuzzer(alpaca_image_fuzzer
                  SOURCES alpaca_image_fuzzer.cpp ${ALPACA_ROOT}/alpaca/src/image_decoding.cpp
                          ${ALPACA_ROOT}/alpaca_protocol/src/image_bytes.cpp
                  LIBS nlohmann_json::nlohmann_json)
target_include_directories(alpaca_image_fuzzer PRIVATE ${ALPACA_ROOT}/alpaca/src ${ALPACA_ROOT}/alpaca_protocol/include)
