# The host's frame cycle: the first read-out of a large chip against a later one.
add_executable(bench_host_frames ${CMAKE_CURRENT_SOURCE_DIR}/bench_host_frames.cpp)
target_link_libraries(bench_host_frames PRIVATE vantry_host benchmark::benchmark)
# Loaded at run time, like the program loads them.
add_dependencies(bench_host_frames Vantry VantrySimulator VantryHostFiles)
