# One 1-second exposure of the INDI CCD simulator through the plug-in and
# the INDI bridge, against a bare libindi client taking the same frame.
# Starts its own indiserver inside a network namespace of its own (root).
add_executable(bench_indi ${CMAKE_CURRENT_LIST_DIR}/bench_indi.cpp)
target_link_libraries(bench_indi PRIVATE vantry::plugin vantry::settings_layout indi_test_server vantry_indiclient benchmark::benchmark)
# Loaded at run time, like the host loads it.
add_dependencies(bench_indi VantryIndi)
