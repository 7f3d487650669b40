# The host's FITS writing against a plain write of the same bytes, and the
# path of a real simulated frame from ImageReady to the file on disk.
add_executable(bench_host ${CMAKE_CURRENT_SOURCE_DIR}/bench_host.cpp)
target_link_libraries(bench_host PRIVATE vantry_host benchmark::benchmark)
# Loaded at run time, like the program loads them.
add_dependencies(bench_host Vantry VantrySimulator VantryHostFiles vantry-host)
